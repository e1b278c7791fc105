import { describe, expect, it } from 'vitest';
import { applyRuleFixes, findRuleIssues, matchCase } from './rule-checks';

const found = (text: string, language: string) =>
  findRuleIssues(text, language).map((f) => [f.original, f.replacement]);

describe('English rules', () => {
  it.each([
    ['I dont know', [['dont', "don't"]]],
    ['Dont worry', [['Dont', "Don't"]]],
    [
      'ive seen it, Ive said',
      [
        ['ive', "I've"],
        ['Ive', "I've"],
      ],
    ],
    ['im going home', [['im', "I'm"]]],
    ['Im going home', []],
    ['i think so', [['i', 'I']]],
    ["i'm late", [['i', 'I']]],
    ['i’ll go', [['i', 'I']]],
    ['Hi, i', []],
    ['its not ready', [['its', "it's"]]],
    ['its own', []],
    ['their going', [['their', "they're"]]],
    ['their is a problem', [['their', 'there']]],
    ['their house', []],
    ['your welcome!', [['your', "you're"]]],
    ['your welcome', [['your', "you're"]]],
    ['your welcome message', []],
    ['Lets meet', [['Lets', "Let's"]]],
    ["thanks for you're help", [["you're", 'your']]],
    ['I could of known', [['could of', 'could have']]],
    ['it is to late', [['to', 'too']]],
    ['we was there', [['we was', 'we were']]],
    ['I has a car', [['I has', 'I have']]],
    ['does he have', []],
    ['he have to', []],
    ['he have a car', [['he have', 'he has']]],
    [
      'Me and him was late',
      [
        ['Me and him', 'He and I'],
        ['was', 'were'],
      ],
    ],
    ['So me and Anna met', [['me and Anna', 'Anna and I']]],
    ['Tomorrow her and me will go', [['her and me', 'she and I']]],
    ['more then enough', [['then', 'than']]],
    ['can you sent me the file', [['sent', 'send']]],
    [
      'Recieved alot',
      [
        ['Recieved', 'Received'],
        ['alot', 'a lot'],
      ],
    ],
  ] as const)('%j', (text, expected) => {
    expect(found(text, 'en')).toEqual(expected);
  });

  it('reports offsets in UTF-16 code units, with the finding inside the match', () => {
    const text = '😊😊 it is to late';
    const [finding] = findRuleIssues(text, 'en');
    expect(finding).toMatchObject({ start: 11, end: 13, original: 'to', replacement: 'too' });
    expect(text.slice(finding.start, finding.end)).toBe('to');
    expect(finding.category).toBe('spelling');
    expect(finding.explanation).toEqual({
      en: 'Use "too" (excessively) here.',
      de: 'Hier „too“ (zu sehr) verwenden.',
    });
  });
});

describe('German rules', () => {
  it.each([
    ['Gib mir bescheid', [['bescheid', 'Bescheid']]],
    ['seid gestern', [['seid', 'seit']]],
    ['Seid 2020 hier', [['Seid', 'Seit']]],
    ['ihr seid gestern gekommen', []],
    ['Ich glaube das du recht hast', [['glaube das', 'glaube, dass']]],
    ['Ich hoffe, das wir gewinnen', [['hoffe, das', 'hoffe, dass']]],
    ['Ich weiß nicht ob er kommt', [['nicht ob', 'nicht, ob']]],
    ['und dass er kommt', []],
    ['Könnten sie mir helfen?', [['sie', 'Sie']]],
    ['Gut. Können sie bitte kommen?', [['sie', 'Sie']]],
    ['Danke für ihre Nachricht', []],
    ['bis Morgen.', [['Morgen', 'morgen']]],
    ['bis Morgen früh', [['Morgen', 'morgen']]],
    ['heute morgen', [['morgen', 'Morgen']]],
    ['bis Morgen', []],
    ['ich weis es', [['weis', 'weiß']]],
    ['ich weiss', []],
    [
      'Vieleicht addresse aufjedenfall',
      [
        ['Vieleicht', 'Vielleicht'],
        ['addresse', 'Adresse'],
        ['aufjedenfall', 'auf jeden Fall'],
      ],
    ],
  ] as const)('%j', (text, expected) => {
    expect(found(text, 'de')).toEqual(expected);
  });

  it('capitalises a formal "ihre" only in a text that shows formal address', () => {
    expect(found('Sehr geehrte Frau Meier,\nDanke für ihre Nachricht.', 'de')).toEqual([
      ['ihre', 'Ihre'],
    ]);
    expect(
      found('Hallo Anna, kann ich Ihnen helfen? Danke für ihre schnelle Antwort.', 'de'),
    ).toEqual([['ihre', 'Ihre']]);
    // A "Sie" at a sentence start says nothing about the form of address.
    expect(found('Sie kommt morgen. Danke für ihre Hilfe.', 'de')).toEqual([]);
  });
});

describe('languages and scripts', () => {
  it('only English and German have rules, by any name of the language', () => {
    expect(found('I dont know', 'fr')).toEqual([]);
    expect(found('I dont know', 'en-GB')).toEqual([['dont', "don't"]]);
    expect(found('Gib mir bescheid', 'Deutsch')).toEqual([['bescheid', 'Bescheid']]);
  });

  it.each(['Приветdont', 'dontПривет', '日本dont', 'dont日本', 'كلمةdont', '3dont', "o'dont"])(
    'never fires inside a word of another script: %j',
    (text) => {
      expect(found(text, 'en')).toEqual([]);
    },
  );
});

describe('applyRuleFixes', () => {
  it('replaces every finding and keeps the rest of the text', () => {
    const result = applyRuleFixes('i think its not ready and it is to late. dont worry', 'en');
    expect(result.text).toBe("I think it's not ready and it is too late. don't worry");
    expect(result.findings).toHaveLength(4);
  });

  it('leaves an empty text and a clean text unchanged', () => {
    expect(applyRuleFixes('', 'en')).toEqual({ text: '', findings: [] });
    expect(applyRuleFixes('All good here.', 'en')).toEqual({
      text: 'All good here.',
      findings: [],
    });
  });
});

describe('matchCase', () => {
  it.each([
    ['Dont', "don't", "Don't"],
    ['dont', "don't", "don't"],
    ['Ä', 'x', 'X'],
    ['1a', 'b', 'b'],
    ['A', '', ''],
  ])('matchCase(%j, %j) = %j', (original, replacement, expected) => {
    expect(matchCase(original, replacement)).toBe(expected);
  });
});
