// Language detection, word counting and the brief and message readers on a
// 2,000-word and a 50,000-word text, and on a 200,000-character text built to
// make backtracking patterns retry long runs.
import { bench, describe } from 'vitest';
import {
  frameMessageBrief,
  interpretAnswer,
  isDeclineNote,
  isQuestion,
  isReplyInstruction,
  extractSayText,
} from '$engine/spec/brief';
import { compareActivities, extractFacts, findInventedFacts } from '$engine/spec/facts';
import { countWords, detectLanguage } from '$engine/spec/languages';
import { detectGermanAddress, findSigner, looksLikeMessage } from '$engine/spec/messages';
import { defuseMarkers, fenceBlock } from '$engine/prompts/fences';

const sentences = [
  'Hi Anna, can we move the call to Friday at 3?',
  'Ich habe den Bericht gestern geschickt, bitte schau ihn dir bis morgen an.',
  'The deck for the board meeting is almost done; lunch next week works for me.',
  'Können Sie mir die Rechnung vom 12. März noch einmal senden?',
  'Thanks for the update, see you tomorrow morning.',
];

function textOfWords(words: number): string {
  const parts: string[] = [];
  let count = 0;
  for (let i = 0; count < words; i += 1) {
    const sentence = sentences[i % sentences.length];
    parts.push(sentence);
    count += sentence.split(' ').length;
  }
  return `${parts.join('\n')}\n\nBest regards\nAnna Weber`;
}

function readAll(text: string): void {
  detectLanguage(text);
  countWords(text);
  isQuestion(text);
  extractSayText(text);
  interpretAnswer(text, 'Ben');
  isDeclineNote(text);
  isReplyInstruction(text);
  extractFacts(text);
  findInventedFacts(text, [text.slice(0, 200)]);
  compareActivities(text, 'lunch tomorrow?', []);
  looksLikeMessage(text);
  detectGermanAddress(text);
  findSigner(text);
  frameMessageBrief({
    task: 'generate',
    instruction: text,
    recipients: [{ name: 'Anna Weber', callName: 'Anna' }],
    author: { firstName: 'Ben' },
    preserve: { keepOriginal: false },
  });
}

for (const words of [2_000, 50_000]) {
  const text = textOfWords(words);
  describe(`${words} words`, () => {
    bench('detectLanguage', () => {
      detectLanguage(text);
    });
    bench('countWords', () => {
      countWords(text);
    });
    bench('extractFacts', () => {
      extractFacts(text);
    });
    bench('every brief and message reader', () => {
      readAll(text);
    });
    bench('fenceBlock', () => {
      fenceBlock('SOURCE', text, 'abc123');
    });
  });
}

describe('200,000 characters of runs', () => {
  const blanks = ' '.repeat(200_000);
  const inputs = [
    `say${blanks}x`,
    `yes${blanks}but${blanks}after 5`,
    `push a${blanks}b`,
    `${blanks}a`,
    `${'!'.repeat(200_000)}a`,
    `Best regards\n${'A'.repeat(200_000)}!`,
    `guten${blanks}morgen`,
    `<<<${'A'.repeat(200_000)}`,
  ];
  bench('every reader on each input', () => {
    for (const input of inputs) {
      readAll(input);
      defuseMarkers(input);
    }
  });
});
