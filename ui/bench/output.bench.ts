// Output cleaning, rule checks and kit findings on a 2,000-word answer, and on a
// 200,000-character answer built from the runs that make backtracking patterns
// retry (blanks, exclamation marks, dashes, unclosed tags and markers).
import { bench, describe } from 'vitest';
import { cleanModelOutput, type CleanSpec } from '$engine/output/clean';
import { kitIssues, replaceKitTerms } from '$engine/spec/kit-rules';
import type { Kit } from '$engine/spec/neighbours';
import { findRuleIssues } from '$engine/spec/rule-checks';

const sentences = [
  'i think its to late for the meeting, their is no room left — lets meet tomorow!',
  'Ich glaube das du recht hast, gib mir bescheid ob es bis Morgen klappt.',
  'Please reply ASAP per Mail if you could of sent the file 😊.',
  'Können sie mir <b onclick="x()">bitte</b> helfen? Me and him was late!!',
  'Talk soon. Let me know if that works.',
];

function answerOfWords(words: number): string {
  const parts: string[] = ['Sure! Here is your reply:', ''];
  let count = 0;
  for (let i = 0; count < words; i += 1) {
    const sentence = sentences[i % sentences.length];
    parts.push(i % 4 === 3 ? `${sentence}\n` : sentence);
    count += sentence.split(/\s+/).length;
  }
  parts.push('', 'Let me know if you want changes.');
  return parts.join(' ');
}

const hostile = [
  ' '.repeat(40_000) + 'x',
  '!'.repeat(20_000) + 'x',
  '-'.repeat(20_000),
  '<script '.repeat(5_000),
  '<<<SOURCE_'.repeat(4_000),
  '\n'.repeat(20_000) + 'x',
  '. '.repeat(20_000),
  'Sie '.repeat(5_000),
  'a'.repeat(20_000) + ' ob',
  '😊 '.repeat(5_000),
].join('');

const kit: Kit = {
  name: 'Nordlicht',
  version: 1,
  source: 'imported',
  locked: false,
  voice: '',
  languages: [{ language: 'de', address: 'informal', greeting: null, closing: null }],
  terms: [
    { id: 1, kind: 'avoid', phrase: 'ASAP', replacement: 'as soon as possible' },
    { id: 2, kind: 'prefer', phrase: 'Mail', replacement: 'E-Mail' },
    { id: 3, kind: 'avoid', phrase: 'leider', replacement: null },
  ],
  signatures: [],
  facts: [],
};

const spec: CleanSpec = {
  task: 'grammar',
  instruction: 'Fix the grammar',
  preserve: { keepOriginal: false },
  format: { kind: 'chat', subject: false },
  author: { name: 'Tom Berger', firstName: 'Tom' },
  recipients: [{ name: 'Anna Schmidt', callName: 'Anna' }],
  length: { ceiling: true },
  outputLanguage: { code: 'en' },
  rules: { noDashes: true },
  emoji: { max: 0 },
  learned: { noExclamation: true },
  kit: { kit, rules: [], facts: [], checks: { terms: true, address: true } },
};

// The chat steps (greeting, sign-off, filler) run for short replies only.
const replySpec: CleanSpec = { ...spec, task: 'reply', outputLanguage: { code: 'de' } };

const answer = answerOfWords(2_000);

describe('2,000-word answer', () => {
  bench('cleanModelOutput', () => {
    cleanModelOutput(answer, spec);
  });
  bench('cleanModelOutput, reply', () => {
    cleanModelOutput(answer, replySpec);
  });
  bench('findRuleIssues en + de', () => {
    findRuleIssues(answer, 'en');
    findRuleIssues(answer, 'de');
  });
  bench('kitIssues + replaceKitTerms', () => {
    kitIssues(answer, kit, 'de');
    replaceKitTerms(answer, spec);
  });
});

describe('200,000-character hostile answer', () => {
  bench('cleanModelOutput', () => {
    cleanModelOutput(hostile, spec);
  });
  bench('cleanModelOutput, reply', () => {
    cleanModelOutput(hostile, replySpec);
  });
  bench('findRuleIssues en + de', () => {
    findRuleIssues(hostile, 'en');
    findRuleIssues(hostile, 'de');
  });
  bench('kitIssues', () => {
    kitIssues(hostile, kit, 'de');
  });
});
