// Deterministic checks for frequent English and German mistakes. Each rule finds
// its mistakes with one pattern and proposes a replacement; proofreading shows the
// findings and output cleaning applies them to grammar answers.
//
// Patterns are flat alternations of literal words between look-arounds. Where a
// look-behind has to step over a run of whitespace, a look-ahead on the first
// letter comes first, so that positions inside a long run are rejected at once and
// matching stays linear in the length of the text.

import { languageCode } from './languages';

export type RuleCategory = 'spelling' | 'grammar' | 'punctuation';

export interface RuleExplanation {
  en: string;
  de: string;
}

export interface TextRule {
  re: RegExp;
  category: RuleCategory;
  explanation: RuleExplanation;
  /** The replacement for one match, or undefined when the match is no finding. */
  fix: (match: RegExpExecArray, text: string) => string | undefined;
  /** Characters at the start of a match that are context, not part of the finding. */
  lead?: (match: RegExpExecArray) => number;
}

export interface RuleFinding {
  start: number;
  end: number;
  original: string;
  replacement: string;
  category: RuleCategory;
  explanation: RuleExplanation;
}

// Letters, marks and digits of every script, and both apostrophes.
const GUARD = "[\\p{L}\\p{M}\\p{N}'\u2019]";
const WORD = '[\\p{L}\\p{M}\\p{N}]';
const NOT_BEFORE = `(?<!${WORD})`;
const NOT_AFTER = `(?!${WORD})`;

/** The pattern, allowed to match only where no letter or apostrophe touches it. */
export function wordPattern(pattern: string, flags = 'gu'): RegExp {
  return new RegExp(`(?<!${GUARD})(?:${pattern})(?!${GUARD})`, flags);
}

export function matchCase(original: string, replacement: string): string {
  const first = original.charAt(0);
  if (replacement !== '' && first !== first.toLowerCase() && first === first.toUpperCase()) {
    return replacement.charAt(0).toUpperCase() + replacement.slice(1);
  }
  return replacement;
}

function words(list: readonly string[]): string {
  return [...list]
    .sort((a, b) => b.length - a.length)
    .map((w) => w.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&').replace(/'/g, "['\u2019]"))
    .join('|');
}

export const englishContractions: Readonly<Record<string, string>> = {
  dont: "don't",
  doesnt: "doesn't",
  didnt: "didn't",
  cant: "can't",
  couldnt: "couldn't",
  wouldnt: "wouldn't",
  shouldnt: "shouldn't",
  isnt: "isn't",
  arent: "aren't",
  wasnt: "wasn't",
  werent: "weren't",
  havent: "haven't",
  hasnt: "hasn't",
  hadnt: "hadn't",
  wont: "won't",
  youre: "you're",
  theyre: "they're",
  thats: "that's",
  whats: "what's",
  ive: "I've",
  im: "I'm",
  wouldve: "would've",
  couldve: "could've",
  shouldve: "should've",
};

export const englishMisspellings: Readonly<Record<string, string>> = {
  recieve: 'receive',
  recieved: 'received',
  recieving: 'receiving',
  seperate: 'separate',
  seperately: 'separately',
  definately: 'definitely',
  definitly: 'definitely',
  occured: 'occurred',
  occurence: 'occurrence',
  untill: 'until',
  wich: 'which',
  tomorow: 'tomorrow',
  tommorow: 'tomorrow',
  tommorrow: 'tomorrow',
  buisness: 'business',
  adress: 'address',
  accomodate: 'accommodate',
  acheive: 'achieve',
  beleive: 'believe',
  calender: 'calendar',
  enviroment: 'environment',
  goverment: 'government',
  independant: 'independent',
  neccessary: 'necessary',
  necesary: 'necessary',
  occassion: 'occasion',
  recomend: 'recommend',
  reccomend: 'recommend',
  refered: 'referred',
  succesful: 'successful',
  successfull: 'successful',
  truely: 'truly',
  wierd: 'weird',
  begining: 'beginning',
  commited: 'committed',
  existance: 'existence',
  foward: 'forward',
  grammer: 'grammar',
  knowlege: 'knowledge',
  noticable: 'noticeable',
  prefered: 'preferred',
  publically: 'publicly',
  relevent: 'relevant',
  sincerly: 'sincerely',
  thier: 'their',
  wether: 'whether',
  alot: 'a lot',
  accross: 'across',
  arguement: 'argument',
  basicly: 'basically',
  collegue: 'colleague',
  collegues: 'colleagues',
  comming: 'coming',
  completly: 'completely',
  concious: 'conscious',
  embarass: 'embarrass',
  excercise: 'exercise',
  finaly: 'finally',
  freind: 'friend',
  garantee: 'guarantee',
  immediatly: 'immediately',
  occuring: 'occurring',
  persistant: 'persistent',
  posession: 'possession',
  realy: 'really',
  responsability: 'responsibility',
  shedule: 'schedule',
  similiar: 'similar',
  strenght: 'strength',
  suprise: 'surprise',
  togehter: 'together',
  tounge: 'tongue',
  unfortunatly: 'unfortunately',
};

export const germanMisspellings: Readonly<Record<string, string>> = {
  vieleicht: 'vielleicht',
  nähmlich: 'nämlich',
  seperat: 'separat',
  addresse: 'Adresse',
  garnicht: 'gar nicht',
  bischen: 'bisschen',
  wiederrum: 'wiederum',
  rhytmus: 'Rhythmus',
  packet: 'Paket',
  maschiene: 'Maschine',
  vorraussetzung: 'Voraussetzung',
  vorraussichtlich: 'voraussichtlich',
  wiederstand: 'Widerstand',
  ergebniss: 'Ergebnis',
  standart: 'Standard',
  aufjedenfall: 'auf jeden Fall',
  zumindestens: 'zumindest',
  tschüß: 'tschüss',
  endgültigt: 'endgültig',
  vorallem: 'vor allem',
  sodas: 'sodass',
  wiedersprechen: 'widersprechen',
  wiederspruch: 'Widerspruch',
  poblem: 'Problem',
  ingeneur: 'Ingenieur',
  poblematisch: 'problematisch',
  interresse: 'Interesse',
  interressant: 'interessant',
  entgültig: 'endgültig',
  poblemlos: 'problemlos',
  ausversehen: 'aus Versehen',
};

export const noCommaWords: ReadonlySet<string> = new Set([
  'und',
  'oder',
  'aber',
  'sondern',
  'so',
  'ohne',
  'als',
  'nur',
  'auch',
  'erst',
  'selbst',
  'außer',
  'bis',
  'statt',
  'anstatt',
  'sowie',
  'gerade',
  'eben',
  'seit',
  'ab',
  'je',
  'denn',
  'doch',
  'wie',
  'um',
  'sowohl',
  'allem',
  'zumal',
]);

function lookup(table: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

/** The match with its last `count` characters replaced. */
function swapEnd(match: string, count: number, by: string): string {
  return match.slice(0, match.length - count) + by;
}

const tail = (count: number) => (m: RegExpExecArray) => m[0].length - count;

const explain = (enText: string, deText: string): RuleExplanation => ({ en: enText, de: deText });

// Sentence positions of the pronoun rules; the first-letter look-ahead keeps the
// look-behind from being tried inside whitespace runs.
const subjectStart = (withTimes: boolean) =>
  `(?=[MmHh])(?<=^|[.!?;:,]\\s+|${NOT_BEFORE}(?:[Ss]o|[Aa]nd|[Bb]ut|[Tt]hen|[Bb]ecause${
    withTimes ? '|[Tt]omorrow|[Tt]oday|[Yy]esterday|[Ll]ater' : ''
  })\\s+)`;
const subject =
  '(?:[Mm]e and (?:him|her|them|\\p{Lu}\\p{L}+)|[Hh]im and (?:me|I)|[Hh]er and (?:me|I))';
const pronounSubjects: Readonly<Record<string, string>> = { him: 'he', her: 'she', them: 'they' };

function otherPerson(subjectText: string): string {
  const parts = subjectText.split(' ');
  const other = parts[0].toLowerCase() === 'me' ? parts[2] : parts[0];
  return lookup(pronounSubjects, other.toLowerCase()) ?? other;
}

const pluralVerbs: Readonly<Record<string, string>> = { was: 'were', is: 'are', has: 'have' };

const theirSecond = [
  'is',
  'are',
  'was',
  'were',
  'will be',
  "isn't",
  "aren't",
  "wasn't",
  "weren't",
  'has been',
  'have been',
];
const theirSecondStart = new RegExp(`^\\s*(?:${words(theirSecond)})(?!\\p{L})`, 'iu');

const englishRules: TextRule[] = [
  {
    re: wordPattern(words(Object.keys(englishContractions).filter((w) => w !== 'im')), 'giu'),
    category: 'spelling',
    explanation: explain(
      'Missing apostrophe in the contraction.',
      'Apostroph in der Kurzform fehlt.',
    ),
    fix: (m) => {
      const found = lookup(englishContractions, m[0].toLowerCase());
      return found === undefined ? undefined : matchCase(m[0], found);
    },
  },
  {
    re: wordPattern(
      `im(?= (?:${words([
        'going',
        'not',
        'sorry',
        'on',
        'at',
        'so',
        'here',
        'done',
        'back',
        'busy',
        'late',
        'running',
        'sure',
        'fine',
        'just',
        'still',
        'working',
        'looking',
        'happy',
        'glad',
        'afraid',
        'out',
        'off',
        'away',
        'free',
        'available',
        'ok',
        'okay',
        'good',
        'in',
      ])}))`,
      'gu',
    ),
    category: 'spelling',
    explanation: explain('Write "I\'m" (I am).', "„I'm“ (I am) schreiben."),
    fix: () => "I'm",
  },
  {
    // Own guards: the apostrophe right after the "i" must not block the match.
    re: new RegExp(
      `(?<!${GUARD})i(?:(?= (?:${words([
        'am',
        'have',
        'had',
        'was',
        'will',
        'would',
        'can',
        'could',
        'should',
        'think',
        'know',
        'need',
        'want',
        'just',
        'also',
        "don't",
        "didn't",
        "can't",
        "'m",
        "'ll",
        "'ve",
        "'d",
      ])}))|(?=['\u2019](?:m|ll|ve|d)${NOT_AFTER}))`,
      'gu',
    ),
    category: 'spelling',
    explanation: explain(
      '"I" is always capitalised.',
      '„I“ schreibt man im Englischen immer groß.',
    ),
    fix: () => 'I',
  },
  {
    re: wordPattern(
      `its(?= (?:${words([
        'been',
        'going',
        'not',
        'a',
        'an',
        'the',
        'getting',
        'also',
        'just',
        'still',
        'really',
        'very',
        'too',
        'so',
        'about',
        'like',
        'ok',
        'okay',
        'fine',
        'done',
        'ready',
        'possible',
        'likely',
        'worth',
      ])})${NOT_AFTER})`,
      'giu',
    ),
    category: 'grammar',
    explanation: explain(
      'Use "it\'s" (it is / it has) here.',
      "Hier „it's“ (it is / it has) verwenden.",
    ),
    fix: (m) => matchCase(m[0], "it's"),
  },
  {
    re: wordPattern(
      `their(?= (?:${words([
        'going',
        'gonna',
        'coming',
        'not',
        'already',
        'still',
        'here',
        'on their way',
        'on the way',
      ])})(?![\\p{L}-])| (?:${words(theirSecond)})(?!\\p{L}))`,
      'giu',
    ),
    category: 'grammar',
    explanation: explain(
      '"Their" is possessive; use "they\'re" (they are) or "there".',
      "„their“ ist besitzanzeigend; hier „they're“ (they are) oder „there“.",
    ),
    fix: (m, text) =>
      matchCase(
        m[0],
        theirSecondStart.test(text.slice(m.index + m[0].length, m.index + m[0].length + 40))
          ? 'there'
          : "they're",
      ),
  },
  {
    re: wordPattern(
      `your(?= (?:welcome(?= *(?:[.!,;]|$))|going(?= to)|very welcome|${words([
        'not',
        'invited',
        'always',
        'absolutely',
        'probably',
        'definitely',
      ])})(?![\\p{L}-]))`,
      'giu',
    ),
    category: 'grammar',
    explanation: explain('Use "you\'re" (you are) here.', "Hier „you're“ (you are) verwenden."),
    fix: (m) => matchCase(m[0], "you're"),
  },
  {
    re: wordPattern(
      `lets(?= (?:${words([
        'go',
        'keep',
        'meet',
        'do',
        'talk',
        'discuss',
        'get',
        'try',
        'see',
        'start',
        'make',
        'catch',
        'grab',
        'have',
        'chat',
        'sync',
        'plan',
        'move',
        'wait',
        'stay',
        'call',
        'check',
        'focus',
        'schedule',
        'hope',
        'find',
        'take',
        'look',
        'work',
        'celebrate',
      ])})${NOT_AFTER})`,
      'giu',
    ),
    category: 'spelling',
    explanation: explain('Write "let\'s" (let us).', "„let's“ (let us) schreiben."),
    fix: (m) => matchCase(m[0], "let's"),
  },
  {
    re: wordPattern(
      `(?<=${NOT_BEFORE}(?:${words([
        'for',
        'with',
        'to',
        'about',
        'on',
        'in',
        'of',
        'from',
        'by',
        'at',
        'received',
        'got',
        'appreciate',
        'read',
        'saw',
        'see',
        'need',
      ])})\\s)you['\u2019]re(?= (?:${words([
        'help',
        'message',
        'messages',
        'email',
        'e-mail',
        'mail',
        'team',
        'order',
        'account',
        'feedback',
        'support',
        'reply',
        'question',
        'questions',
        'request',
        'patience',
        'input',
        'offer',
        'invitation',
        'call',
        'comments',
        'company',
        'manager',
        'colleague',
        'colleagues',
        'time',
        'application',
        'invoice',
        'payment',
        'details',
        'file',
        'files',
        'report',
      ])})(?![\\p{L}-]))`,
      'giu',
    ),
    category: 'grammar',
    explanation: explain('Use the possessive "your" here.', 'Hier das Possessivpronomen „your“.'),
    fix: (m) => matchCase(m[0], 'your'),
  },
  {
    re: wordPattern('(?:would|could|should|must|might) of', 'giu'),
    category: 'grammar',
    explanation: explain(
      'Write "have", not "of", after would/could/should.',
      'Nach would/could/should steht „have“, nicht „of“.',
    ),
    fix: (m) => swapEnd(m[0], 2, 'have'),
  },
  {
    re: wordPattern(
      `(?:${words([
        'be',
        'is',
        'are',
        'was',
        'were',
        'am',
        'been',
        'being',
        "it's",
        'its',
        'it is',
        "that's",
        "i'm",
        "you're",
        "we're",
        "they're",
        'way',
        'far',
        'much',
        'got',
        'get',
        'getting',
        'seems',
        'seemed',
        'feel',
        'felt',
        'looks',
        'looked',
      ])}) to(?= (?:${words([
        'busy',
        'late',
        'early',
        'much',
        'many',
        'long',
        'big',
        'small',
        'soon',
        'bad',
        'expensive',
        'tired',
        'full',
        'hot',
        'cold',
        'slow',
        'fast',
        'hard',
        'difficult',
        'short',
        'high',
        'low',
        'complicated',
        'risky',
        'tight',
        'good',
        'little',
        'few',
      ])})${NOT_AFTER})`,
      'giu',
    ),
    category: 'spelling',
    explanation: explain('Use "too" (excessively) here.', 'Hier „too“ (zu sehr) verwenden.'),
    fix: (m) => swapEnd(m[0], 2, 'too'),
    lead: tail(2),
  },
  {
    re: wordPattern('(?:we|they|you) was', 'giu'),
    category: 'grammar',
    explanation: explain('Use "were" with we/they/you.', 'Mit we/they/you steht „were“.'),
    fix: (m) => swapEnd(m[0], 3, 'were'),
  },
  {
    re: wordPattern('I has', 'gu'),
    category: 'grammar',
    explanation: explain('Use "have" with "I".', 'Mit „I“ steht „have“.'),
    fix: () => 'I have',
  },
  {
    re: new RegExp(
      `(?<!\\p{L})(?<!${NOT_BEFORE}(?:${words([
        'does',
        'did',
        'do',
        'will',
        'would',
        'can',
        'could',
        'should',
        'may',
        'might',
        'must',
        'to',
        'let',
        'make',
        'made',
        'help',
        'helps',
      ])})\\s)(?:he|she|it) have(?! to)(?!\\p{L})`,
      'giu',
    ),
    category: 'grammar',
    explanation: explain('Use "has" with he/she/it.', 'Mit he/she/it steht „has“.'),
    fix: (m) => swapEnd(m[0], 4, 'has'),
  },
  {
    re: new RegExp(
      `${subjectStart(true)}${subject}(?= (?:${words([
        'will',
        'are',
        'were',
        'have',
        'went',
        'was',
        'is',
        'can',
        'could',
        'would',
        'should',
        'did',
        'do',
        'had',
        "'ll",
        'need',
        'want',
        'plan',
        'met',
        'talked',
        'spoke',
        'presented',
        'called',
        'visited',
        'worked',
        'finished',
        'prepared',
      ])})${NOT_AFTER})`,
      'gu',
    ),
    category: 'grammar',
    explanation: explain('As the subject, use "he/she and I".', 'Als Subjekt: „he/she and I“.'),
    fix: (m) => matchCase(m[0], `${otherPerson(m[0])} and I`),
  },
  {
    re: new RegExp(`${subjectStart(false)}${subject} (?:was|is|has)(?!\\p{L})`, 'gu'),
    category: 'grammar',
    explanation: explain('Two people take a plural verb.', 'Zwei Personen: Verb im Plural.'),
    fix: (m) => {
      const verb = m[0].slice(m[0].lastIndexOf(' ') + 1);
      return swapEnd(m[0], verb.length, pluralVerbs[verb]);
    },
    lead: (m) => m[0].lastIndexOf(' ') + 1,
  },
  {
    re: wordPattern(
      `(?:${words([
        'more',
        'less',
        'better',
        'worse',
        'rather',
        'other',
        'bigger',
        'smaller',
        'faster',
        'slower',
        'higher',
        'lower',
        'longer',
        'shorter',
        'cheaper',
        'easier',
        'harder',
      ])}) then`,
      'giu',
    ),
    category: 'grammar',
    explanation: explain('Use "than" for comparisons.', 'Beim Vergleich steht „than“.'),
    fix: (m) => swapEnd(m[0], 4, 'than'),
    lead: tail(4),
  },
  {
    re: wordPattern(
      `(?:can you|could you|would you|will you|please|pls|to) sent(?= (?:${words([
        'me',
        'us',
        'him',
        'her',
        'them',
        'you',
        'it',
        'the',
        'this',
        'that',
        'a',
        'an',
        'over',
      ])})${NOT_AFTER})`,
      'giu',
    ),
    category: 'grammar',
    explanation: explain('Use the base form "send" here.', 'Hier die Grundform „send“.'),
    fix: (m) => swapEnd(m[0], 4, 'send'),
    lead: tail(4),
  },
  {
    re: wordPattern(words(Object.keys(englishMisspellings)), 'giu'),
    category: 'spelling',
    explanation: explain('Spelling.', 'Rechtschreibung.'),
    fix: (m) => {
      const found = lookup(englishMisspellings, m[0].toLowerCase());
      return found === undefined ? undefined : matchCase(m[0], found);
    },
  },
];

const germanConjunctions = 'dass|weil|obwohl|sodass|wann|ob';

/** True when the text shows formal address somewhere. */
function showsFormalAddress(text: string): boolean {
  if (
    /Sehr geehrte|Mit freundlichen Grüßen|Freundliche Grüße|Guten Tag (?:Frau|Herr)/u.test(text)
  ) {
    return true;
  }
  for (const m of text.matchAll(new RegExp(`${NOT_BEFORE}(?:Sie|Ihnen)${NOT_AFTER}`, 'gu'))) {
    if (m.index === 0) continue;
    const before = text.slice(Math.max(0, m.index - 2), m.index);
    if (/^[.!?:]\s$/u.test(before)) continue;
    return true;
  }
  return false;
}

const germanRules: TextRule[] = [
  {
    re: wordPattern('bescheid', 'gu'),
    category: 'spelling',
    explanation: explain(
      '"Bescheid" is a noun and is capitalised.',
      '„Bescheid“ ist ein Nomen und wird großgeschrieben.',
    ),
    fix: () => 'Bescheid',
  },
  {
    re: wordPattern(
      `(?<!ihr )seid(?= (?:(?:${words([
        'gestern',
        'heute',
        'vorgestern',
        'letzter',
        'letzten',
        'letztem',
        'letzte',
        'einer',
        'einem',
        'einigen',
        'kurzem',
        'langem',
        'wann',
        'vielen',
        'Jahren',
        'Wochen',
        'Tagen',
        'Monaten',
        'Montag',
        'Dienstag',
        'Mittwoch',
        'Donnerstag',
        'Freitag',
        'Samstag',
        'Sonntag',
        'Januar',
        'Februar',
        'März',
        'April',
        'Mai',
        'Juni',
        'Juli',
        'August',
        'September',
        'Oktober',
        'November',
        'Dezember',
      ])})(?!\\p{L})|\\d))`,
      'giu',
    ),
    category: 'spelling',
    explanation: explain(
      '"seit" (since) is meant here, not "seid" (are).',
      'Hier ist „seit“ (zeitlich) gemeint, nicht „seid“ (sein).',
    ),
    fix: (m) => matchCase(m[0], 'seit'),
  },
  {
    re: new RegExp(
      `(?<!\\p{L})(?:${words([
        'denke',
        'denkst',
        'denkt',
        'denken',
        'glaube',
        'glaubst',
        'glaubt',
        'glauben',
        'hoffe',
        'hoffst',
        'hofft',
        'hoffen',
        'weiß',
        'weißt',
        'wissen',
        'finde',
        'findest',
        'findet',
        'meine',
        'meinst',
        'meint',
        'sagt',
        'sagte',
        'sagen',
        'wusste',
        'wussten',
        'sicher',
        'klar',
        'froh',
        'schade',
        'wichtig',
        'darauf',
        'davon',
        'dafür',
        'daran',
        'darüber',
        'dabei',
        'dazu',
        'merke',
        'merkst',
        'bemerkt',
        'scheint',
        'sieht',
        'sehe',
        'verstehe',
        'verstehst',
        'freue mich',
      ])}),? das(?= (?:${words([
        'ich',
        'du',
        'er',
        'sie',
        'es',
        'wir',
        'ihr',
        'man',
        'alle',
        'jemand',
        'niemand',
        'der',
        'die',
        'das',
        'dein',
        'deine',
        'mein',
        'meine',
        'unser',
        'unsere',
      ])})${NOT_AFTER})`,
      'giu',
    ),
    category: 'grammar',
    explanation: explain(
      '"dass" introduces a clause here.',
      'Hier leitet „dass“ einen Nebensatz ein.',
    ),
    fix: (m) => m[0].replace(/,?\s*das$/iu, ', dass'),
  },
  {
    re: new RegExp(`(?<!\\p{L})\\p{L}{2,} (?:${germanConjunctions})(?= \\p{L})`, 'gu'),
    category: 'punctuation',
    explanation: explain(
      'A comma goes before the subordinate clause.',
      'Vor dem Nebensatz steht ein Komma.',
    ),
    fix: (m) => {
      const space = m[0].indexOf(' ');
      const word = m[0].slice(0, space);
      if (noCommaWords.has(word.toLowerCase())) return undefined;
      return `${word}, ${m[0].slice(space + 1)}`;
    },
  },
  {
    re: new RegExp(
      `(?=[KWHSMD])(?<=^|[.!?]\\s+)(?:${words([
        'Könnten',
        'Können',
        'Würden',
        'Wären',
        'Hätten',
        'Haben',
        'Sind',
        'Möchten',
        'Dürften',
        'Werden',
        'Wollen',
        'Kennen',
        'Wissen',
      ])}) sie(?= (?:${words([
        'mir',
        'uns',
        'bitte',
        'mich',
        'vielleicht',
        'eventuell',
        'kurz',
      ])})${NOT_AFTER})`,
      'gu',
    ),
    category: 'grammar',
    explanation: explain(
      'The formal "Sie" is capitalised.',
      'Die Höflichkeitsform „Sie“ wird großgeschrieben.',
    ),
    fix: (m) => swapEnd(m[0], 3, 'Sie'),
    lead: tail(3),
  },
  {
    re: new RegExp(
      `(?<=${NOT_BEFORE}(?:${words([
        'für',
        'mit',
        'auf',
        'über',
        'zu',
        'an',
        'von',
        'bei',
        'nach',
        'um',
        'Danke für',
        'dank',
      ])}) )(?:ihrem|ihren|ihrer|ihre|ihr)(?= (?:\\p{Ll}\\p{L}*(?:e|en|er|em|es) )?(?:${words([
        'Nachricht',
        'Antwort',
        'E-Mail',
        'Mail',
        'Anfrage',
        'Hilfe',
        'Unterstützung',
        'Rückmeldung',
        'Geduld',
        'Bestellung',
        'Mühe',
        'Zeit',
        'Einladung',
        'Bewerbung',
        'Zusage',
        'Absage',
        'Informationen',
        'Info',
        'Verständnis',
        'Interesse',
        'Angebot',
        'Rechnung',
        'Unterlagen',
        'Frage',
        'Fragen',
        'Mitarbeit',
        'Bemühungen',
        'Feedback',
        'Kooperation',
        'Zusammenarbeit',
      ])})${NOT_AFTER})`,
      'gu',
    ),
    category: 'grammar',
    explanation: explain(
      'The formal "Ihre" (your) is capitalised.',
      'Die höfliche Anrede „Ihre“ wird großgeschrieben.',
    ),
    fix: (m, text) => (showsFormalAddress(text) ? `I${m[0].slice(1)}` : undefined),
  },
  {
    re: wordPattern(
      '(?:bis|ab|für|auf) Morgen(?!s)(?= ?[.,!?]| früh| [a-zäöü])|heute morgen',
      'gu',
    ),
    category: 'spelling',
    explanation: explain(
      '"morgen" (tomorrow) is lowercase; "heute Morgen" (this morning) is capitalised.',
      '„morgen“ (Zeitangabe) klein, „heute Morgen“ groß.',
    ),
    fix: (m) => (m[0] === 'heute morgen' ? 'heute Morgen' : swapEnd(m[0], 6, 'morgen')),
    lead: tail(6),
  },
  {
    re: wordPattern('(?:ich|er|sie|es|man|wer|jeder|keiner) weis(?![sß])', 'giu'),
    category: 'spelling',
    explanation: explain('Spelled "weiß".', 'Man schreibt „weiß“.'),
    fix: (m) => (m[0].endsWith('weis') ? swapEnd(m[0], 4, 'weiß') : m[0]),
    lead: tail(4),
  },
  {
    re: wordPattern(words(Object.keys(germanMisspellings)), 'giu'),
    category: 'spelling',
    explanation: explain('Spelling.', 'Rechtschreibung.'),
    fix: (m) => {
      const found = lookup(germanMisspellings, m[0].toLowerCase());
      if (found === undefined) return undefined;
      return /^\p{Lu}/u.test(found) ? found : matchCase(m[0], found);
    },
  },
];

function rulesFor(language: string | null | undefined): readonly TextRule[] {
  const code = languageCode(language ?? undefined);
  if (code === 'en') return englishRules;
  if (code === 'de') return germanRules;
  return [];
}

/** Index of the first taken finding that ends after `start` (findings sorted by start). */
function firstEndingAfter(taken: RuleFinding[], start: number): number {
  let low = 0;
  let high = taken.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (taken[mid].start < start) low = mid + 1;
    else high = mid;
  }
  return low;
}

function overlaps(taken: RuleFinding[], start: number, end: number): boolean {
  // Findings never overlap each other, so only the neighbours can touch this range.
  const at = firstEndingAfter(taken, start);
  if (at > 0 && taken[at - 1].end > start) return true;
  return at < taken.length && taken[at].start < end;
}

export function findRuleIssues(text: string, language: string | null | undefined): RuleFinding[] {
  const source = text ?? '';
  const taken: RuleFinding[] = [];
  if (source === '') return taken;
  for (const rule of rulesFor(language)) {
    rule.re.lastIndex = 0;
    for (const m of source.matchAll(rule.re)) {
      const whole = m[0];
      const replacement = rule.fix(m as RegExpExecArray, source);
      if (replacement === undefined || replacement === whole) continue;
      const lead = Math.max(0, rule.lead?.(m as RegExpExecArray) ?? 0);
      let start = m.index;
      let original = whole;
      let replaced = replacement;
      if (lead > 0 && replacement.startsWith(whole.slice(0, lead))) {
        start += lead;
        original = whole.slice(lead);
        replaced = replacement.slice(lead);
      }
      const end = start + original.length;
      if (overlaps(taken, start, end)) continue;
      taken.splice(firstEndingAfter(taken, start), 0, {
        start,
        end,
        original,
        replacement: replaced,
        category: rule.category,
        explanation: rule.explanation,
      });
    }
  }
  return taken;
}

export function applyRuleFixes(
  text: string,
  language: string | null | undefined,
): { text: string; findings: RuleFinding[] } {
  const source = text ?? '';
  const findings = findRuleIssues(source, language);
  let out = '';
  let at = 0;
  for (const finding of findings) {
    out += source.slice(at, finding.start) + finding.replacement;
    at = finding.end;
  }
  return { text: out + source.slice(at), findings };
}
