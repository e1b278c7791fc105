// Fact extractors: the numbers, days, months, relative dates and activities of a
// text, so an output can be held against what its inputs actually say.

import { WORD_CHAR, alternation, wordsPattern } from './words';

export interface FactToken {
  key: string;
  text: string;
}

export type ActivityFamily = 'meal' | 'drink' | 'talk' | 'outing' | 'doc' | 'daypart';

export interface Activity {
  key: string;
  family: ActivityFamily;
  words: readonly string[];
}

export interface ActivityComparison {
  missing: string[];
  substituted: { from: string; to: string; as: string }[];
}

function table(rows: string): Map<string, string> {
  const map = new Map<string, string>();
  for (const row of rows.trim().split('\n')) {
    const [key, words] = row.split(':');
    for (const word of words.trim().split(', ')) map.set(word, key.trim());
  }
  return map;
}

const weekdayWords = table(`
mon: monday, mondays, montag, montags, mon
tue: tuesday, tuesdays, dienstag, dienstags, tue, tues
wed: wednesday, wednesdays, mittwoch, mittwochs, wed
thu: thursday, thursdays, donnerstag, donnerstags, thu, thur, thurs
fri: friday, fridays, freitag, freitags, fri
sat: saturday, saturdays, samstag, samstags, sonnabend
sun: sunday, sundays, sonntag, sonntags
`);

const monthWords = table(`
1: january, januar, jan, jänner
2: february, februar, feb
3: march, märz, maerz
4: april, apr
5: mai
6: june, juni, jun
7: july, juli, jul
8: august, aug
9: september, sept, sep
10: october, oktober, oct, okt
11: november, nov
12: december, dezember, dec, dez
`);

const numberWords = table(`
2: two, zwei
3: three, drei
4: four, vier
5: five, fünf
6: six, sechs
7: seven, sieben
8: eight, acht
9: nine, neun
10: ten, zehn
11: eleven, elf
12: twelve, zwölf
15: fifteen, fünfzehn
20: twenty, zwanzig
30: thirty, dreißig
`);

// Words that are dates only when written with a capital (Wed, Jan).
const capitalOnly = new Set(['wed', 'jan']);

const relativeDates: readonly [string, RegExp][] = [
  [
    'rel:tomorrow',
    new RegExp(
      `(?<!${WORD_CHAR})(?:${alternation(['tomorrow', 'tmrw', 'tmr', 'tomorow', 'übermorgen'])}` +
        `|(?<!(?<!${WORD_CHAR})(?:guten|heute|jeden|am|diesen|den|einen|schönen)\\s+)morgen)(?!${WORD_CHAR})`,
      'giu',
    ),
  ],
  ['rel:yesterday', wordsPattern(['yesterday', 'gestern', 'vorgestern'])],
  [
    'rel:nextweek',
    wordsPattern([
      'next week',
      'nächste woche',
      'nächsten woche',
      'nächster woche',
      'kommende woche',
      'kommenden woche',
      'kommender woche',
      'following week',
    ]),
  ],
  ['rel:thisweek', wordsPattern(['this week', 'diese woche', 'diesen woche', 'dieser woche'])],
  ['rel:weekend', wordsPattern(['weekend', 'wochenende'])],
  [
    'rel:nextmonth',
    wordsPattern(['next month', 'nächste monat', 'nächsten monat', 'nächster monat']),
  ],
];

/** The decimal value of a digit run without its leading zeros (exact for any length). */
function numberKey(digits: string): string {
  const value = digits.replace(/^0+(?=\d)/, '');
  return `n:${value}`;
}

/** True when a digit run at `index` starts a line and numbers a list ("1." or "2)"). */
function isListNumber(text: string, index: number, end: number): boolean {
  let i = index - 1;
  while (i >= 0 && (text[i] === ' ' || text[i] === '\t')) i -= 1;
  if (i >= 0 && text[i] !== '\n' && text[i] !== '\r') return false;
  const mark = text[end];
  const after = text[end + 1];
  return (mark === '.' || mark === ')') && (after === ' ' || after === '\t');
}

export function extractFacts(text: string | null | undefined): FactToken[] {
  const source = text ?? '';
  const found: { index: number; rank: number; token: FactToken }[] = [];

  for (const match of source.matchAll(/[0-9]+/g)) {
    const index = match.index;
    if (isListNumber(source, index, index + match[0].length)) continue;
    found.push({ index, rank: 0, token: { key: numberKey(match[0]), text: match[0] } });
  }

  for (const match of source.matchAll(/\p{L}+/gu)) {
    const word = match[0];
    const lower = word.toLowerCase();
    if (capitalOnly.has(lower) && word[0] === lower[0]) continue;
    const day = weekdayWords.get(lower);
    const month = monthWords.get(lower);
    const number = numberWords.get(lower);
    const key = day ? `day:${day}` : month ? `month:${month}` : number ? `n:${number}` : undefined;
    if (key) found.push({ index: match.index, rank: 1, token: { key, text: word } });
  }

  for (const [key, pattern] of relativeDates) {
    for (const match of source.matchAll(pattern)) {
      found.push({ index: match.index, rank: 2, token: { key, text: match[0] } });
    }
  }

  found.sort((a, b) => a.index - b.index || a.rank - b.rank);
  return found.map((item) => item.token);
}

export function findInventedFacts(output: string, inputTexts: readonly string[]): string[] {
  const known = new Set<string>();
  for (const input of inputTexts) for (const token of extractFacts(input)) known.add(token.key);

  const reported = new Set<string>();
  const invented: string[] = [];
  for (const token of extractFacts(output)) {
    if (reported.has(token.key)) continue;
    if (!isKnown(token.key, known)) {
      reported.add(token.key);
      invented.push(token.text);
    }
  }
  return invented;
}

function isKnown(key: string, known: ReadonlySet<string>): boolean {
  if (known.has(key)) return true;
  if (!key.startsWith('n:')) return false;
  // The same hour on a 12- or 24-hour clock: 3 and 15 are one fact.
  const value = key.length <= 4 ? Number(key.slice(2)) : NaN;
  if (value >= 13 && value <= 23) return known.has(`n:${value - 12}`);
  if (value >= 1 && value <= 11) return known.has(`n:${value + 12}`);
  return false;
}

function activity(key: string, family: ActivityFamily, words: string): Activity {
  return { key, family, words: words.split(', ') };
}

export const activities: readonly Activity[] = [
  activity('breakfast', 'meal', 'breakfast, brekkie, frühstück+, frühstücken'),
  activity('brunch', 'meal', 'brunch+'),
  activity(
    'lunch',
    'meal',
    'lunch+, mittagessen, mittagspause, mittagstisch, zu mittag, mittag essen, essen am mittag',
  ),
  activity('dinner', 'meal', 'dinner+, supper, abendessen, abendbrot'),
  activity('coffee', 'drink', 'coffee+, kaffee+, espresso, cappuccino'),
  activity('tea', 'drink', 'tea, tee'),
  activity('beer', 'drink', 'beer, beers, bier+, pint, pints'),
  activity('drinks', 'drink', 'drink, drinks, cocktail, cocktails, wine, wein'),
  activity(
    'call',
    'talk',
    'call, calls, phone call, telefonat+, telefonieren, anruf+, anrufen, ruf+ dich an, ruf+ mich an, ruf+ sie an, ruf+ ihn an',
  ),
  activity('meeting', 'talk', 'meeting, meetings, besprechung+'),
  activity('movie', 'outing', 'movie, movies, film, films, cinema, kino+'),
  activity('party', 'outing', 'party, partys, parties, feier+'),
  activity('gym', 'outing', 'gym, fitnessstudio, workout'),
  activity('deck', 'doc', 'deck, slides, presentation, präsentation+, folien, präsi'),
  activity('report', 'doc', 'report, reports, bericht+'),
  activity('invoice', 'doc', 'invoice, invoices, rechnung+'),
  activity('contract', 'doc', 'contract, contracts, vertrag, verträge, vertrags+'),
  activity(
    'morning',
    'daypart',
    'morning, mornings, vormittag+, morgens, morgen früh, früh am morgen, frühmorgens',
  ),
  activity('afternoon', 'daypart', 'afternoon, nachmittag+'),
  activity('evening', 'daypart', 'evening, tonight, abends, heute abend, am abend'),
];

const activityPatterns: ReadonlyMap<string, RegExp> = new Map(
  activities.map((item) => [item.key, wordsPattern(item.words)]),
);

/** The first matching text of each activity that the text mentions, in table order. */
function activityMatches(text: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const item of activities) {
    const pattern = activityPatterns.get(item.key)!;
    pattern.lastIndex = 0;
    const match = pattern.exec(text);
    pattern.lastIndex = 0;
    if (match) found.set(item.key, match[0]);
  }
  return found;
}

export function findActivities(text: string | null | undefined): string[] {
  return [...activityMatches(text ?? '').keys()];
}

export function compareActivities(
  output: string,
  brief: string,
  contextTexts: readonly string[] = [],
): ActivityComparison {
  const inBrief = new Set(findActivities(brief));
  const inContext = new Set(contextTexts.flatMap((text) => findActivities(text)));
  const inOutput = activityMatches(output);
  const familyOf = new Map(activities.map((item) => [item.key, item.family]));

  const result: ActivityComparison = { missing: [], substituted: [] };
  for (const key of inBrief) {
    if (inOutput.has(key)) continue;
    const family = familyOf.get(key);
    const sameFamily = [...inOutput.keys()].filter((other) => familyOf.get(other) === family);
    if (sameFamily.some((other) => inBrief.has(other))) continue;
    result.missing.push(key);
    const replacement = sameFamily.find((other) => !inBrief.has(other) && !inContext.has(other));
    if (replacement) {
      result.substituted.push({ from: key, to: replacement, as: inOutput.get(replacement)! });
    }
  }
  return result;
}

const timeWords = wordsPattern([
  'morning',
  'afternoon',
  'evening',
  'noon',
  'lunch',
  'later',
  'eod',
  'end of day',
  'end of the day',
  'end of week',
  'end of the week',
  'end of month',
  'end of the month',
  'vormittag',
  'nachmittag',
  'abend',
  'mittag',
  'später',
]);

export function hasTimeReference(text: string | null | undefined): boolean {
  const source = text ?? '';
  if (extractFacts(source).length > 0) return true;
  timeWords.lastIndex = 0;
  const found = timeWords.test(source);
  timeWords.lastIndex = 0;
  return found;
}
