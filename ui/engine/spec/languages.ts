// The engine's own language table: names, codes and aliases, detection from
// scripts, stop words and characteristic letters, word and token counting.

export interface LanguageEntry {
  code: string;
  name: string;
  aliases: readonly string[];
}

export interface DetectedLanguage {
  code: string;
  name: string;
  confidence: number;
}

export interface ResolvedLanguage {
  name: string;
  code: string;
}

function entry(code: string, name: string, aliases: string): LanguageEntry {
  return { code, name, aliases: aliases.split(', ') };
}

export const languageTable: readonly LanguageEntry[] = [
  entry('en', 'English', 'english, en, englisch, anglais, inglés, ingles'),
  entry('de', 'German', 'german, de, deutsch, allemand, alemán, aleman'),
  entry('fr', 'French', 'french, fr, français, francais, französisch, francés'),
  entry('es', 'Spanish', 'spanish, es, español, espanol, castellano, spanisch'),
  entry('it', 'Italian', 'italian, it, italiano, italienisch'),
  entry('pt', 'Portuguese', 'portuguese, pt, português, portugues, brazilian'),
  entry('nl', 'Dutch', 'dutch, nl, nederlands, flemish, niederländisch'),
  entry('sv', 'Swedish', 'swedish, sv, svenska, schwedisch'),
  entry('da', 'Danish', 'danish, da, dansk, dänisch'),
  entry('no', 'Norwegian', 'norwegian, no, nb, norsk, bokmål, bokmal'),
  entry('fi', 'Finnish', 'finnish, fi, suomi'),
  entry('pl', 'Polish', 'polish, pl, polski, polnisch'),
  entry('cs', 'Czech', 'czech, cs, čeština, cestina, tschechisch'),
  entry('ro', 'Romanian', 'romanian, ro, română, romana'),
  entry('tr', 'Turkish', 'turkish, tr, türkçe, turkce, türkisch'),
  entry('id', 'Indonesian', 'indonesian, id, bahasa, bahasa indonesia'),
  entry('ru', 'Russian', 'russian, ru, русский, russisch'),
  entry('uk', 'Ukrainian', 'ukrainian, uk, українська'),
  entry('el', 'Greek', 'greek, el, ελληνικά, griechisch'),
  entry('ar', 'Arabic', 'arabic, ar, العربية, arabisch'),
  entry('fa', 'Persian', 'persian, fa, farsi, فارسی'),
  entry('he', 'Hebrew', 'hebrew, he, עברית'),
  entry('hi', 'Hindi', 'hindi, hi, हिन्दी, हिंदी'),
  entry('th', 'Thai', 'thai, th, ไทย'),
  entry('zh', 'Chinese', 'chinese, zh, mandarin, 中文, chinesisch'),
  entry('ja', 'Japanese', 'japanese, ja, 日本語, japanisch'),
  entry('ko', 'Korean', 'korean, ko, 한국어, koreanisch'),
  entry('vi', 'Vietnamese', 'vietnamese, vi, tiếng việt'),
];

const aliasIndex: ReadonlyMap<string, LanguageEntry> = (() => {
  const index = new Map<string, LanguageEntry>();
  for (const language of languageTable) {
    for (const alias of language.aliases) {
      if (!index.has(alias)) index.set(alias, language);
    }
  }
  return index;
})();

const codeIndex: ReadonlyMap<string, LanguageEntry> = new Map(
  languageTable.map((language) => [language.code, language]),
);

export const unknownLanguage: DetectedLanguage = Object.freeze({
  code: 'und',
  name: 'Unknown',
  confidence: 0,
});

export function findLanguage(text: string | null | undefined): LanguageEntry | undefined {
  if (!text) return undefined;
  return aliasIndex.get(text.trim().toLowerCase());
}

export function resolveLanguage(text: string): ResolvedLanguage {
  const found = findLanguage(text);
  if (found) return { name: found.name, code: found.code };
  const trimmed = (text ?? '').trim();
  const first = String.fromCodePoint(trimmed.codePointAt(0) ?? 0x20).trim();
  const name = first ? first.toUpperCase() + trimmed.slice(first.length) : trimmed;
  return { name, code: trimmed.toLowerCase() };
}

export function languageCode(text: string | null | undefined): string | undefined {
  const trimmed = (text ?? '').trim();
  if (!trimmed) return undefined;
  const found = findLanguage(trimmed);
  if (found) return found.code;
  const base = trimmed.split(/[-_]/, 1)[0];
  const byBase = findLanguage(base);
  if (byBase) return byBase.code;
  return trimmed.toLowerCase();
}

export function languageName(text: string): string {
  return findLanguage(text)?.name ?? text;
}

export const languageGroups: readonly (readonly string[])[] = [
  ['da', 'no', 'sv'],
  ['ms', 'id'],
];

export function sameLanguage(a: string | null | undefined, b: string | null | undefined): boolean {
  const left = languageCode(a);
  const right = languageCode(b);
  if (!left || !right) return false;
  if (left === right) return true;
  return languageGroups.some((group) => group.includes(left) && group.includes(right));
}

const tokenEstimates: ReadonlyMap<string, number> = new Map([
  ['en', 1.4],
  ...['zh', 'ja', 'ko', 'ar', 'fa', 'hi', 'th', 'he'].map((code): [string, number] => [code, 3]),
  ...['ru', 'uk', 'el'].map((code): [string, number] => [code, 2.5]),
]);

export function tokensPerWord(code: string | null | undefined): number {
  return tokenEstimates.get(languageCode(code) ?? '') ?? 2;
}

// Stop words, in the order in which the languages are scored (that order breaks ties).
const stopWordLists: readonly [string, string][] = [
  [
    'en',
    "the and is are to of that it you for with this was have be on not will we your i my would can what from hi hey thanks please just let know how when could do me at or but if up about today tomorrow tonight quick pls thx i'm i'll i've it's don't can't that's let's after then sounds good",
  ],
  [
    'de',
    'der die das und ist nicht ich sie es ein eine zu mit auf für den dem sich auch wir aber noch wie bitte ihr Ihnen haben du dich dir mir mich kannst bist hast bis hallo danke schon gerne doch mal morgen heute nein',
  ],
  [
    'fr',
    "le la les et est des une un pour pas que qui dans vous nous je ce sur avec du au mais sont votre merci tu toi moi oui bonjour salut ça c'est demain",
  ],
  [
    'es',
    'el la los las y es que de en un una por para con no se su lo pero como muy del gracias usted está hola puedes mañana vale qué tú',
  ],
  [
    'it',
    'il la di che e è non un una per con sono gli le del della ma mi ti questo grazie anche come più ciao sei puoi domani sì',
  ],
  [
    'pt',
    'o a os as e é que de do da em um uma para com não se por mais você obrigado mas nos são está olá oi pode amanhã tudo bem',
  ],
  [
    'nl',
    'de het een en is van dat niet ik je we voor op met zijn te er maar ook als bij wij jij heb dit',
  ],
  [
    'sv',
    'och att det är som en på för med jag inte har av till den vi du om men kan ska också mycket tack',
  ],
  [
    'da',
    'og at det er en til på for med jeg ikke har af den vi du som men kan skal også meget tak jer',
  ],
  [
    'no',
    'og å det er en til på for med jeg ikke har av den vi du som men kan skal også veldig takk dere',
  ],
  ['fi', 'ja on ei se että kun mutta olen oli myös tämä sinä minä me he kiitos ovat jos niin vain'],
  [
    'pl',
    'i w nie to na że się jest z do jak ale co po tak za od mnie jestem dziękuję bardzo czy tego',
  ],
  ['cs', 'a je to v na že se s z do jak ale co po tak za od jsem děkuji velmi není aby také'],
  ['ro', 'și este în la de cu nu pe un o că pentru mai sunt dar vă mulțumesc foarte acest fi'],
  [
    'tr',
    've bir bu da de için ile çok ne ama gibi daha var yok teşekkürler ben sen biz olarak değil',
  ],
  [
    'id',
    'dan yang di ini itu dengan untuk tidak ada saya kami anda akan dari ke juga bisa terima kasih sudah',
  ],
  ['vi', 'và là của có không được cho này với các những một tôi bạn cảm ơn đã sẽ'],
];

export const stopWords: ReadonlyMap<string, ReadonlySet<string>> = new Map(
  stopWordLists.map(([code, words]) => [
    code,
    new Set(words.split(' ').map((word) => word.toLowerCase())),
  ]),
);

const scoredCodes: readonly string[] = stopWordLists.map(([code]) => code);

// Which languages each stop word scores for, so a word is looked up once.
const stopWordIndex: ReadonlyMap<string, readonly number[]> = (() => {
  const index = new Map<string, number[]>();
  scoredCodes.forEach((code, position) => {
    for (const word of stopWords.get(code) ?? []) {
      const list = index.get(word) ?? [];
      list.push(position);
      index.set(word, list);
    }
  });
  return index;
})();

export const letterWeights: readonly { letters: string; language: string; weight: number }[] = [
  { letters: 'ß', language: 'de', weight: 3 },
  { letters: 'äöü', language: 'de', weight: 0.6 },
  { letters: 'ñ¿¡', language: 'es', weight: 3 },
  { letters: 'ãõ', language: 'pt', weight: 3 },
  { letters: 'ç', language: 'pt', weight: 0.3 },
  { letters: 'èàù', language: 'fr', weight: 0.5 },
  { letters: 'êœ', language: 'fr', weight: 1.5 },
  { letters: 'ç', language: 'fr', weight: 0.4 },
  { letters: 'åä', language: 'sv', weight: 0.5 },
  { letters: 'øæ', language: 'da', weight: 1 },
  { letters: 'øæ', language: 'no', weight: 1 },
  { letters: 'ąęłńśźż', language: 'pl', weight: 3 },
  { letters: 'řůěš', language: 'cs', weight: 3 },
  { letters: '\u0219\u021b\u0103\u00e2\u00ee', language: 'ro', weight: 2 },
  { letters: '\u011f\u0131\u015f', language: 'tr', weight: 3 },
  { letters: 'ơưđ', language: 'vi', weight: 3 },
];

const letterIndex: ReadonlyMap<string, readonly { position: number; weight: number }[]> = (() => {
  const index = new Map<string, { position: number; weight: number }[]>();
  for (const row of letterWeights) {
    const position = scoredCodes.indexOf(row.language);
    for (const letter of row.letters) {
      const list = index.get(letter) ?? [];
      list.push({ position, weight: row.weight });
      index.set(letter, list);
    }
  }
  return index;
})();

const scripts = {
  latin: /\p{Script=Latin}+/gu,
  cyrillic: /\p{Script=Cyrillic}+/gu,
  greek: /\p{Script=Greek}+/gu,
  arabic: /\p{Script=Arabic}+/gu,
  hebrew: /\p{Script=Hebrew}+/gu,
  devanagari: /\p{Script=Devanagari}+/gu,
  thai: /\p{Script=Thai}+/gu,
  hangul: /\p{Script=Hangul}+/gu,
  kana: /[\p{Script=Hiragana}\p{Script=Katakana}]+/gu,
  han: /\p{Script=Han}+/gu,
} as const;

type ScriptName = keyof typeof scripts;

/** Code points matched by a pattern of runs (a run counts each of its code points). */
function countCodePoints(text: string, runs: RegExp): number {
  let count = 0;
  for (const match of text.matchAll(runs)) {
    const run = match[0];
    count += run.length;
    for (let i = 0; i < run.length; i += 1) {
      const unit = run.charCodeAt(i);
      if (unit >= 0xdc00 && unit <= 0xdfff) count -= 1;
    }
  }
  return count;
}

function countChars(text: string, chars: string): number {
  let count = 0;
  for (const ch of text) if (chars.includes(ch)) count += 1;
  return count;
}

function detected(code: string, confidence: number): DetectedLanguage {
  return { code, name: codeIndex.get(code)?.name ?? code, confidence };
}

export function detectLanguage(text: string | null | undefined): DetectedLanguage {
  const normal = (text ?? '').normalize('NFC');
  if (!normal.trim()) return { ...unknownLanguage };

  const counts = {} as Record<ScriptName, number>;
  let total = 0;
  for (const name of Object.keys(scripts) as ScriptName[]) {
    counts[name] = countCodePoints(normal, scripts[name]);
    total += counts[name];
  }
  if (total === 0) return { ...unknownLanguage };
  const share = (name: ScriptName) => counts[name] / total;

  if (share('kana') > 0.1) return detected('ja', 0.6 + 0.4 * ((counts.kana + counts.han) / total));
  if (share('hangul') > 0.3) return detected('ko', share('hangul'));
  if (share('han') > 0.3) return detected('zh', share('han'));
  const bySharedScript: [ScriptName, string][] = [
    ['thai', 'th'],
    ['devanagari', 'hi'],
    ['hebrew', 'he'],
    ['greek', 'el'],
  ];
  for (const [name, code] of bySharedScript) {
    if (share(name) > 0.3) return detected(code, share(name));
  }
  if (share('arabic') > 0.3) {
    const persian = countChars(normal, '\u067e\u0686\u0698\u06af\u06cc\u06a9');
    const arabic = countChars(normal, '\u0629\u064a\u0643');
    return detected(persian > arabic ? 'fa' : 'ar', share('arabic'));
  }
  if (share('cyrillic') > 0.3) {
    const ukrainian = countChars(normal, 'іїєґІЇЄҐ');
    const russian = countChars(normal, 'ыэъЫЭЪ');
    return detected(ukrainian > russian ? 'uk' : 'ru', share('cyrillic'));
  }
  if (share('latin') < 0.5) return { ...unknownLanguage };

  return detectLatin(normal.toLowerCase());
}

function detectLatin(lower: string): DetectedLanguage {
  const scores = new Array<number>(scoredCodes.length).fill(0);
  let words = 0;
  for (const match of lower.matchAll(/[\p{L}']+/gu)) {
    words += 1;
    const hits = stopWordIndex.get(match[0]);
    if (hits) for (const position of hits) scores[position] += 1;
  }
  if (words === 0) return { ...unknownLanguage };
  for (const ch of lower) {
    const rows = letterIndex.get(ch);
    if (rows) for (const row of rows) scores[row.position] += row.weight;
  }

  // A stable sort keeps the table order among equal scores.
  const ranked = scoredCodes
    .map((code, position) => ({ code, score: scores[position] }))
    .sort((a, b) => b.score - a.score);
  const best = ranked[0].score;
  const runnerUp = ranked[1].score;
  if (best <= 0) return { code: 'und', name: 'und', confidence: 0 };

  const strength = Math.min(1, best / Math.max(3, 0.25 * words));
  const margin = (best - runnerUp) / best;
  const confidence = 0.35 * strength + 0.65 * margin * Math.min(1, words / 6);
  return detected(ranked[0].code, Math.min(1, Math.max(0, confidence)));
}

const spacelessRun =
  /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Thai}]/gu;
const hasLetterOrNumber = /[\p{L}\p{N}]/u;

export function countWords(text: string | null | undefined): number {
  const trimmed = (text ?? '').trim();
  if (!trimmed) return 0;
  let spaceless = 0;
  const rest = trimmed.replace(spacelessRun, () => {
    spaceless += 1;
    return ' ';
  });
  let words = 0;
  for (const piece of rest.split(/\s+/)) {
    if (piece && hasLetterOrNumber.test(piece)) words += 1;
  }
  return words + Math.floor(spaceless / 2 + 0.5);
}
