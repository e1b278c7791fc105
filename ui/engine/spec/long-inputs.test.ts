// Texts of 200,000 characters shaped to make a backtracking pattern retry long
// runs. These check the answers; the timings live in the benchmarks.
import { describe, expect, it } from 'vitest';
import {
  documentRequest,
  extractSayText,
  frameMessageBrief,
  hasNegation,
  interpretAnswer,
  isDeclineNote,
  isQuestion,
  isReplyInstruction,
  remindSentence,
  stripVocative,
} from './brief';
import { compareActivities, extractFacts, findInventedFacts, hasTimeReference } from './facts';
import { countWords, detectLanguage } from './languages';
import { detectGermanAddress, findSigner, looksLikeMessage } from './messages';

const N = 200_000;
const blanks = ' '.repeat(N);
const letters = 'a'.repeat(N);

describe('long inputs', () => {
  it.each([
    ['isQuestion, blanks then a letter', () => isQuestion(`${blanks}a`), false],
    ['isQuestion, quotes before the end', () => isQuestion(`a?${'"'.repeat(N)}`), true],
    ['isQuestion, blanks inside', () => isQuestion(`is${blanks}you`), true],
    ['extractSayText, blanks after the verb', () => extractSayText(`say${blanks}x`), 'x'],
    [
      'extractSayText, separators only',
      () => extractSayText(`say${',: '.repeat(N / 3)}`),
      undefined,
    ],
    ['extractSayText, blanks before that', () => extractSayText(`say${blanks}thatx`), 'thatx'],
    ['remindSentence, blanks', () => remindSentence(`remind${blanks}x`, 'Ben', ''), undefined],
    [
      'interpretAnswer, blanks between words',
      () => interpretAnswer(`yes${blanks}but${blanks}after 5`, 'Ben'),
      'Ben agrees, but proposes after 5 instead',
    ],
    [
      'interpretAnswer, moving with blanks',
      () => interpretAnswer(`push a${blanks}b${blanks}to${blanks}Friday`, 'Ben'),
      'Ben proposes moving a b to Friday',
    ],
    [
      'interpretAnswer, one long word',
      () => interpretAnswer(`push ${letters} to x`, 'Ben'),
      undefined,
    ],
    [
      'interpretAnswer, trailing marks',
      () => interpretAnswer(`ok but ${'!'.repeat(N)}a`, 'Ben'),
      `Ben agrees, with this condition: ${'!'.repeat(N)}a`,
    ],
    ['isDeclineNote, long decline', () => isDeclineNote(`no${blanks}thanks`), true],
    ['hasNegation, letters', () => hasNegation(`${letters}n${letters}`), false],
    [
      'isReplyInstruction, tell with a long word',
      () => isReplyInstruction(`tell ${letters}${blanks}x`),
      false,
    ],
    ['documentRequest, long first word', () => documentRequest(`${letters} email`), true],
    [
      'stripVocative, long name',
      () => stripVocative(`${letters}${blanks}`, [{ name: letters }]),
      `${letters}${blanks}`,
    ],
    ['extractFacts, list numbers', () => extractFacts(`${' '.repeat(N)}1. x`).length, 0],
    ['extractFacts, a long digit run', () => extractFacts('7'.repeat(N))[0].key.length, N + 2],
    [
      'hasTimeReference, guten before morgen',
      () => hasTimeReference(`guten${blanks}morgen`),
      false,
    ],
    [
      'compareActivities, long open word',
      () => compareActivities(`kaffee${'e'.repeat(N)}1`, 'coffee?').missing,
      ['coffee'],
    ],
    ['findInventedFacts', () => findInventedFacts('9 '.repeat(N / 2), ['at 21']), []],
    [
      'looksLikeMessage, blanks then a line',
      () => looksLikeMessage(`The numbers are in\n${blanks}x`),
      false,
    ],
    [
      'detectGermanAddress, sentence ends',
      () => detectGermanAddress('. Sie'.repeat(N / 5)),
      undefined,
    ],
    [
      'findSigner, a long name line',
      () => findSigner(`Best regards\n${'A'.repeat(N)}!`),
      undefined,
    ],
    ['countWords', () => countWords(`${'word '.repeat(N / 5)}`), N / 5],
    ['detectLanguage, letters', () => detectLanguage(letters).code, 'und'],
  ])('%s', (_, run, expected) => {
    expect(run()).toEqual(expected);
  });

  it('frames nothing for a long brief', () => {
    const spec = {
      task: 'generate' as const,
      instruction: 'word '.repeat(N / 5),
      recipients: [],
      author: {},
      preserve: { keepOriginal: false },
    };
    expect(frameMessageBrief(spec)).toBeUndefined();
  });
});
