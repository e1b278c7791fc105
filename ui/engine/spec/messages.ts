// Readers of a selected message: does it look like a message, which German form
// of address it uses, and who signed it.

import { isReplyInstruction } from './brief';
import { countWords } from './languages';
import { WORD_CHAR, alternation, openingPattern, wordsPattern } from './words';

const greetingOpening = openingPattern(
  'hi, hey, hello, dear, good morning, good afternoon, good evening, hallo, liebe, lieber, liebes, sehr geehrte, sehr geehrter, sehr geehrtes, guten tag, guten morgen, moin, servus, bonjour, salut, hola, estimado, estimada, ciao, buongiorno, olá, oi, merhaba'.split(
    ', ',
  ),
);

const signOffLine = new RegExp(
  `(?:^|[\\r\\n])[^\\S\\r\\n]*(?:${alternation(
    'best, regards, kind regards, cheers, thanks, thank you, sincerely, viele grüße, liebe grüße, mit freundlichen grüßen, beste grüße, lg, vg, mfg, cordialement, saludos, cordiali saluti, atenciosamente'.split(
      ', ',
    ),
  )})(?!${WORD_CHAR})`,
  'iu',
);

const secondPerson = wordsPattern(
  'you, your, yours, du, dich, dir, dein, deine, ihr, euch, euer, sie, ihnen, ihre, tu, toi, vous, votre, tú, usted, te, ti, voi, você, vocês, sen, siz'.split(
    ', ',
  ),
  'iu',
);

export function looksLikeMessage(text: string | null | undefined): boolean {
  const trimmed = (text ?? '').trim();
  if (!trimmed) return false;
  if (greetingOpening.test(trimmed)) return true;
  if (/[?？؟]/.test(trimmed)) return true;
  if (countWords(trimmed) < 4) return false;
  return signOffLine.test(trimmed) || secondPerson.test(trimmed);
}

export function readsLikeReply(
  note: string | null | undefined,
  selectedText: string | null | undefined,
  appCategory: string | null | undefined,
): boolean {
  if (!(note ?? '').trim() || !(selectedText ?? '').trim()) return false;
  if (!isReplyInstruction(note)) return false;
  const category = (appCategory ?? '').toLowerCase();
  if (category === 'email' || category === 'chat') return true;
  return looksLikeMessage(selectedText);
}

const informalWords = wordsPattern(
  'du, dich, dir, dein, deine, deinen, deinem, deiner, euch, euer, eure'.split(', '),
  'giu',
);
// Exact case; a capital at the start of a sentence or line proves nothing.
const formalWords = new RegExp(
  `(?<!${WORD_CHAR})(?<!^)(?<![\\r\\n])(?<![.!?:]\\s)(?:Sie|Ihnen|Ihren|Ihrem|Ihrer|Ihre|Ihr)(?!${WORD_CHAR})`,
  'gu',
);

function countMatches(text: string, pattern: RegExp): number {
  let count = 0;
  for (const _ of text.matchAll(pattern)) count += 1;
  return count;
}

export function detectGermanAddress(
  text: string | null | undefined,
): 'formal' | 'informal' | undefined {
  const unquoted = (text ?? '')
    .split('\n')
    .filter((line) => !line.startsWith('>'))
    .join('\n');
  const informal = countMatches(unquoted, informalWords);
  const formal = countMatches(unquoted, formalWords);
  if (formal > informal) return 'formal';
  if (informal > formal) return 'informal';
  return undefined;
}

const closingLine = new RegExp(
  `^(?:${alternation(
    'best, regards, kind regards, best regards, warm regards, cheers, thanks, thank you, many thanks, sincerely, viele grüße, liebe grüße, beste grüße, mit freundlichen grüßen, freundliche grüße, herzliche grüße, grüße, gruß, lg, vg, mfg, cordialement, saludos, un saludo, cordiali saluti, atenciosamente'.split(
      ', ',
    ),
  )})[\\s,.!]*$`,
  'iu',
);
const NAME_WORD = "\\p{Lu}[\\p{L}\\p{M}'’-]+";
const nameLine = new RegExp(
  `^(?:(?:Dr|Prof|Mr|Mrs|Ms|Frau|Herr)\\.?\\s+)?${NAME_WORD}(?:\\s+${NAME_WORD}){0,2}$`,
  'u',
);
const thanksName = /^(?:thanks|cheers|best|danke|grüße|gruß),?\s+([\p{L}\p{M}'’-]+)$/iu;

export function findSigner(message: string | null | undefined): string | undefined {
  const lines = (message ?? '')
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map((line) => line.trim());
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const n = lines.length;
  if (n === 0) return undefined;

  for (let i = n - 2; i >= Math.max(0, n - 5); i -= 1) {
    if (closingLine.test(lines[i]) && nameLine.test(lines[i + 1])) return lines[i + 1];
  }
  const last = lines[n - 1];
  const thanks = thanksName.exec(last);
  if (thanks) return thanks[1];
  if (n >= 3 && lines[n - 2] === '' && nameLine.test(last) && last.split(/\s+/).length <= 3) {
    return last;
  }
  return undefined;
}
