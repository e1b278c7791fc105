import { describe, expect, it } from 'vitest';
import {
  compareActivities,
  extractFacts,
  findActivities,
  findInventedFacts,
  hasTimeReference,
} from './facts';

const keys = (text: string) => extractFacts(text).map((token) => token.key);

describe('extractFacts', () => {
  it.each([
    ['Meet Tue 15:30', ['day:tue', 'n:15', 'n:30']],
    ['1. Call Anna', []],
    ['  2) Send the deck', []],
    ['1.5 hours', ['n:1', 'n:5']],
    ['step 1. then', ['n:1']],
    ['1.\tlist', []],
    ['about 07 people', ['n:7']],
    ['seven or sieben', ['n:7', 'n:7']],
    ['one and eins', []],
    ['Wed or wed', ['day:wed']],
    ['Jan and jan', ['month:1']],
    ['may and mar', []],
    ['Jänner, März, dreißig', ['month:1', 'month:3', 'n:30']],
    ['Guten Morgen und heute Morgen', []],
    ['bis morgen', ['rel:tomorrow']],
    ['übermorgen', ['rel:tomorrow']],
    ['Next   Week and the weekend', ['rel:nextweek', 'rel:weekend']],
    ['nächsten Monat', ['rel:nextmonth']],
    ['', []],
  ])('%j → %j', (text, expected) => {
    expect(keys(text)).toEqual(expected);
  });

  it('keeps the text as written and orders tokens by position', () => {
    expect(extractFacts('Friday 9 tomorrow')).toEqual([
      { key: 'day:fri', text: 'Friday' },
      { key: 'n:9', text: '9' },
      { key: 'rel:tomorrow', text: 'tomorrow' },
    ]);
  });

  it('reads a digit run longer than any float exactly', () => {
    expect(keys('0012345678901234567890123')).toEqual(['n:12345678901234567890123']);
  });
});

describe('findInventedFacts', () => {
  it.each([
    ['call at 15', ['call at 3'], []],
    ['call at 3', ['call at 15'], []],
    ['call at 4', ['call at 3'], ['4']],
    ['see you Friday', ['see you soon'], ['Friday']],
    ['Friday, friday and 4 and 4', [], ['Friday', '4']],
    ['at 12', ['at 24'], ['12']],
    ['tomorrow at 9', ['morgen um 9'], []],
    ['next week', [], ['next week']],
  ])('%j against %j reports %j', (output, inputs, expected) => {
    expect(findInventedFacts(output, inputs)).toEqual(expected);
  });
});

describe('activities', () => {
  it.each([
    ['Lunch tomorrow?', ['lunch']],
    ['Kaffeepause und Frühstücken', ['breakfast', 'coffee']],
    ['ruf mich an wegen der Rechnung', ['call', 'invoice']],
    ['phone call about the slides', ['call', 'deck']],
    ['tea, tee or teatime', ['tea']],
    ['heute abend zu mittag', ['lunch', 'evening']],
    ['nothing here', []],
  ])('findActivities(%j) → %j', (text, expected) => {
    expect(findActivities(text)).toEqual(expected);
  });

  it.each([
    [
      'Dinner tomorrow?',
      { missing: ['lunch'], substituted: [{ from: 'lunch', to: 'dinner', as: 'Dinner' }] },
    ],
    [
      'Brunch tomorrow?',
      { missing: ['lunch'], substituted: [{ from: 'lunch', to: 'brunch', as: 'Brunch' }] },
    ],
    ['Lunch tomorrow, then?', { missing: [], substituted: [] }],
    ['Shall we meet tomorrow?', { missing: ['lunch'], substituted: [] }],
  ])('brief "lunch tomorrow?" and output %j', (output, expected) => {
    expect(compareActivities(output, 'lunch tomorrow?', [])).toEqual(expected);
  });

  it('accepts another activity of the same family that the brief also names', () => {
    expect(compareActivities('Dinner it is', 'lunch or dinner?')).toEqual({
      missing: [],
      substituted: [],
    });
  });

  it('does not call a replacement that the context names a substitution', () => {
    expect(compareActivities('Dinner then', 'lunch?', ['They asked about dinner'])).toEqual({
      missing: ['lunch'],
      substituted: [],
    });
  });
});

describe('hasTimeReference', () => {
  it.each([
    ['after 5', true],
    ['end of the week', true],
    ['später', true],
    ['on Friday', true],
    ['the other room', false],
    ['', false],
  ])('%j → %s', (text, expected) => {
    expect(hasTimeReference(text)).toBe(expected);
  });
});
