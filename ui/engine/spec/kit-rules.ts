// The company kit applied to one generation: which parts of the kit apply, the
// rule lines and reference facts for the prompt, the signature to append, and the
// checks that look at the model's output afterwards.
//
// Kit texts stand unfenced in the prompt lines, and a team pack may come from
// outside, so every rule and fact has marker look-alikes broken up before it is
// stored in the spec.

import { defuseMarkers } from '$engine/prompts/fences';
import { languageCode, languageName } from './languages';
import { trimEndWhile } from './words';
import type { Kit, KitLanguage, KitSignature } from './neighbours';
import type { AppliedKit, SpecRecipient, Task, WritingSpec } from './records';

export interface KitIssue {
  kind: 'avoid' | 'term' | 'address';
  match: string;
  suggestion?: string;
  start: number;
  end: number;
}

export interface PhraseMatch {
  start: number;
  end: number;
  match: string;
}

interface Scope {
  voice: boolean;
  address: boolean;
  terms: boolean;
  greeting: boolean;
  facts: boolean;
  signature: boolean;
}

const scope = (flags: string): Scope => ({
  voice: flags[0] === 'y',
  address: flags[1] === 'y',
  terms: flags[2] === 'y',
  greeting: flags[3] === 'y',
  facts: flags[4] === 'y',
  signature: flags[5] === 'y',
});

export const kitScopes: Readonly<Record<Task, Scope>> = {
  generate: scope('yyyyyy'),
  reply: scope('yyyyyy'),
  custom: scope('yyynyn'),
  rewrite: scope('yyynny'),
  revise: scope('yyynyy'),
  translate: scope('nyynnn'),
  summarize: scope('nnynnn'),
  grammar: scope('nnnnnn'),
};

function scopeOf(task: string | undefined): Scope {
  return task !== undefined && Object.hasOwn(kitScopes, task)
    ? kitScopes[task as Task]
    : kitScopes.generate;
}

export interface AddressForms {
  formal: string;
  informal: string;
}

const forms = (formal: string, informal: string): AddressForms => ({ formal, informal });

export const addressForms: Readonly<Record<string, AddressForms>> = {
  de: forms('Sie', 'du'),
  fr: forms('vous', 'tu'),
  es: forms('usted', 'tú'),
  it: forms('Lei', 'tu'),
  pt: forms('o senhor / a senhora', 'você'),
  nl: forms('u', 'jij'),
  pl: forms('Pan / Pani', 'ty'),
  cs: forms('vy', 'ty'),
  ru: forms('вы', 'ты'),
  uk: forms('ви', 'ти'),
  tr: forms('siz', 'sen'),
  sv: forms('ni', 'du'),
  da: forms('De', 'du'),
  no: forms('De', 'du'),
  el: forms('εσείς', 'εσύ'),
  ro: forms('dumneavoastră', 'tu'),
  ar: forms('حضرتك', 'أنت'),
  ja: forms('敬語 (keigo)', 'タメ口'),
  ko: forms('존댓말', '반말'),
  zh: forms('您', '你'),
  hi: forms('आप', 'तुम'),
};

export function addressFormsFor(language: string | null | undefined): AddressForms | undefined {
  const code = languageCode(language);
  return code !== undefined && Object.hasOwn(addressForms, code) ? addressForms[code] : undefined;
}

type PronounList = readonly (readonly [string, string | undefined])[];

/** Pronouns that break the wanted form, with the pronoun to suggest instead. */
export const addressPronouns: Readonly<
  Record<string, { formal?: PronounList; informal?: PronounList }>
> = {
  de: {
    formal: [
      ['du', 'Sie'],
      ['dich', 'Sie'],
      ['dir', 'Ihnen'],
      ['dein', 'Ihr'],
      ['deine', 'Ihre'],
      ['deinen', 'Ihren'],
      ['deinem', 'Ihrem'],
      ['deiner', 'Ihrer'],
      ['deines', 'Ihres'],
      ['euch', undefined],
      ['euer', undefined],
      ['eure', undefined],
      ['euren', undefined],
      ['eurem', undefined],
      ['eurer', undefined],
    ],
    informal: [
      ['Sie', 'du'],
      ['Ihnen', 'dir'],
      ['Ihr', 'dein'],
      ['Ihre', 'deine'],
      ['Ihren', 'deinen'],
      ['Ihrem', 'deinem'],
      ['Ihrer', 'deiner'],
      ['Ihres', 'deines'],
    ],
  },
  fr: {
    formal: [
      ['tu', 'vous'],
      ['toi', 'vous'],
      ['ton', 'votre'],
      ['tes', 'vos'],
    ],
  },
  es: {
    formal: [
      ['tú', 'usted'],
      ['tu', 'su'],
      ['tus', 'sus'],
      ['contigo', 'con usted'],
    ],
  },
  nl: {
    formal: [
      ['jij', 'u'],
      ['jou', 'u'],
      ['jouw', 'uw'],
    ],
  },
};

export const closingPhrases: ReadonlySet<string> = new Set([
  'best regards',
  'kind regards',
  'warm regards',
  'regards',
  'best wishes',
  'best',
  'all the best',
  'cheers',
  'thanks',
  'thank you',
  'many thanks',
  'thanks again',
  'sincerely',
  'yours sincerely',
  'yours faithfully',
  'yours truly',
  'respectfully',
  'talk soon',
  'speak soon',
  'viele grüße',
  'beste grüße',
  'liebe grüße',
  'herzliche grüße',
  'freundliche grüße',
  'mit freundlichen grüßen',
  'mit besten grüßen',
  'mit herzlichen grüßen',
  'schöne grüße',
  'grüße',
  'lg',
  'vg',
  'mfg',
  'danke',
  'vielen dank',
  'cordialement',
  'bien cordialement',
  'bien à vous',
  'salutations',
  'meilleures salutations',
  'amicalement',
  'merci',
  'saludos',
  'un saludo',
  'saludos cordiales',
  'atentamente',
  'un abrazo',
  'gracias',
  'muchas gracias',
  'cordiali saluti',
  'distinti saluti',
  'saluti',
  'un saluto',
  'grazie',
  'atenciosamente',
  'cumprimentos',
  'abraços',
  'obrigado',
  'obrigada',
  'met vriendelijke groet',
  'vriendelijke groeten',
  'groeten',
  'hartelijke groet',
  'saygılarımla',
  'iyi çalışmalar',
  'teşekkürler',
  'مع أطيب التحيات',
  'مع خالص التحيات',
  'تحياتي',
  'مع التحية',
  'وتفضلوا بقبول فائق الاحترام',
  'شكرا',
  'شكراً',
  '此致',
  '此致敬礼',
  '祝好',
  '谢谢',
  'よろしくお願いいたします',
  'よろしくお願いします',
  '敬具',
  '감사합니다',
  '드림',
]);

export const factTopics: Readonly<Record<string, readonly string[]>> = {
  ship: [
    'ship',
    'deliver',
    'dispatch',
    'parcel',
    'package',
    'track',
    'express',
    'liefer',
    'versand',
    'versend',
    'zustell',
    'paket',
    'sendung',
  ],
  return: [
    'return',
    'exchange',
    'rücksend',
    'zurücksend',
    'zurückschick',
    'retour',
    'umtausch',
    'label',
    'etikett',
  ],
  refund: ['refund', 'reimburs', 'erstatt', 'rückzahl', 'geld', 'gutschrift', 'payment', 'zahlung'],
  contact: [
    'call',
    'phone',
    'talk',
    'speak',
    'reach',
    'hours',
    'hotline',
    'contact',
    'anruf',
    'anrufen',
    'telefon',
    'sprechen',
    'erreich',
    'uhrzeit',
    'zeiten',
    'support',
  ],
  account: [
    'account',
    'password',
    'login',
    'sign',
    'konto',
    'passwort',
    'anmeld',
    'einstellung',
    'setting',
  ],
  invoice: ['invoice', 'bill', 'receipt', 'rechnung', 'beleg', 'quittung'],
};

const noStemWords = new Set([
  'customer',
  'customers',
  'kunden',
  'kundin',
  'within',
  'thanks',
  'please',
  'hallo',
  'vielen',
  'grüße',
  'regards',
]);

const LIMIT_TERMS = 25;
const LIMIT_TEXT = 400;
const LIMIT_FACTS = 8;
const LIMIT_FACT_CHARS = 1600;
const LIMIT_QUERY = 4000;
const SMALL_FACTS = 3;
const SMALL_FACT_CHARS = 600;
const SMALL_RULE = 260;

const signatureRule =
  'Do not write a signature block (name, title, contact details); it is added automatically.';

const isBlank = (text: string | null | undefined): boolean => (text ?? '').trim() === '';
const collapse = (text: string | null | undefined): string =>
  (text ?? '').replace(/\s+/g, ' ').trim();

// ---------------------------------------------------------------------------
// Phrase matching

const WORD_CHAR = /[\p{L}\p{M}\p{N}_]/u;
const NO_SPACE_SCRIPT =
  /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Thai}\p{scx=Lao}\p{scx=Khmer}\p{scx=Myanmar}]/u;
const HANGUL = /\p{Script=Hangul}/u;
const ARABIC = /\p{Script=Arabic}/u;
const W = '[\\p{L}\\p{M}\\p{N}_]';

function escapePattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/** The pattern of a kit phrase, or undefined for an empty phrase. */
export function phrasePattern(phrase: string | null | undefined): RegExp | undefined {
  const normal = (phrase ?? '').normalize('NFC').trim().replace(/\s+/g, ' ');
  if (normal === '') return undefined;
  const body = normal
    .split(' ')
    .map((word) => escapePattern(word).replace(/['\u2019]/g, "['\u2019]"))
    .join('\\s+');
  const chars = Array.from(normal);
  const first = chars[0];
  const last = chars[chars.length - 1];
  let before = '';
  if (WORD_CHAR.test(first) && !NO_SPACE_SCRIPT.test(first)) {
    before = ARABIC.test(first)
      ? `(?:(?<!${W})|(?<=(?<!${W})[\u0648\u0641\u0628\u0644\u0643]))`
      : `(?<!${W})`;
  }
  const after =
    WORD_CHAR.test(last) && !NO_SPACE_SCRIPT.test(last) && !HANGUL.test(last) ? `(?!${W})` : '';
  return new RegExp(`${before}${body}${after}`, 'giu');
}

export function findPhrase(text: string, phrase: string | null | undefined): PhraseMatch[] {
  const pattern = phrasePattern(phrase);
  if (pattern === undefined || !text) return [];
  return Array.from(text.matchAll(pattern), (m) => ({
    start: m.index,
    end: m.index + m[0].length,
    match: m[0],
  }));
}

// ---------------------------------------------------------------------------
// Category and signature choice

const supportApps =
  /zendesk|freshdesk|help scout|helpscout|intercom|kustomer|gorgias|service now|servicenow|salesforce service|front(?:app)?(?![\p{L}\p{N}_])/iu;

export function kitCategory(
  appCategory: string | null | undefined,
  appName: string | null | undefined,
): 'support' | 'email' | undefined {
  if (appName && supportApps.test(appName)) return 'support';
  const category = (appCategory ?? '').trim().toLowerCase();
  if (category === 'support' || category === 'helpdesk' || category === 'zendesk') return 'support';
  if (category === 'email' || category === 'mail') return 'email';
  return undefined;
}

export interface SignatureOptions {
  language?: string | null;
  appCategory?: string | null;
  appName?: string | null;
}

export function pickSignature(
  kit: Kit | null | undefined,
  options: SignatureOptions,
): KitSignature | undefined {
  if (!kit) return undefined;
  const language = languageCode(options.language);
  const category = kitCategory(options.appCategory, options.appName);
  let best: KitSignature | undefined;
  let bestScore = -1;
  for (const signature of kit.signatures ?? []) {
    if (isBlank(signature.content)) continue;
    const own = isBlank(signature.language) ? undefined : languageCode(signature.language);
    if (own !== undefined && own !== language) continue;
    if (signature.app_category && signature.app_category !== category) continue;
    const score =
      (own !== undefined ? 4 : 0) +
      (signature.app_category ? 2 : 0) +
      (signature.is_default ? 1 : 0);
    if (score > bestScore) {
      best = signature;
      bestScore = score;
    }
  }
  return best;
}

export function signatureApplies(options: {
  format?: string | null;
  appCategory?: string | null;
  appName?: string | null;
}): boolean {
  const format = (options.format ?? '').toLowerCase();
  if (format === 'email') return true;
  if (format !== '' && format !== 'free') return false;
  return kitCategory(options.appCategory, options.appName) !== undefined;
}

// ---------------------------------------------------------------------------
// Rules, facts and signature

export function truncateAtWord(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let cut = text.slice(0, limit - 1);
  const blank = cut.lastIndexOf(' ');
  if (blank > limit * 0.6) cut = cut.slice(0, blank);
  return `${cut.trimEnd()}…`;
}

export function shortenRule(rule: string): string {
  if (rule.length <= SMALL_RULE) return rule;
  const cut = rule.slice(0, SMALL_RULE);
  const comma = cut.lastIndexOf(', ');
  if (comma > SMALL_RULE / 2) return `${cut.slice(0, comma)}.`;
  return `${cut.trimEnd()}…`;
}

const PAIR_SCRIPT = /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Hangul}]/u;

/** Relevance tokens of a text for ranking facts. */
export function factTokens(text: string): Set<string> {
  const tokens = new Set<string>();
  for (const [run] of text.toLowerCase().matchAll(/[\p{L}\p{M}\p{N}]+/gu)) {
    if (PAIR_SCRIPT.test(run)) {
      const chars = Array.from(run);
      for (let i = 0; i + 1 < chars.length; i += 1) tokens.add(chars[i] + chars[i + 1]);
    } else if (Array.from(run).length >= 3) {
      tokens.add(run);
    }
  }
  return tokens;
}

const topicEntries = Object.entries(factTopics);

/** Keys of a text for matching facts on the small tier. */
export function factKeys(text: string): Set<string> {
  const keys = new Set<string>();
  for (const [run] of text.toLowerCase().matchAll(/[\p{L}\p{M}]{4,}/gu)) {
    const letters = Array.from(run);
    if (letters.length >= 6 && !noStemWords.has(run)) keys.add(letters.slice(0, 6).join(''));
    for (const [topic, stems] of topicEntries) {
      if (stems.some((stem) => run.startsWith(stem))) keys.add(`#${topic}`);
    }
  }
  return keys;
}

function factLine(title: string, content: string, limit = LIMIT_TEXT): string {
  const body = truncateAtWord(collapse(content), limit);
  return isBlank(title) ? body : `${collapse(title)}: ${body}`;
}

/** Takes items in order, stopping at `count` or before the total would pass `chars`. */
function takeWithin(items: string[], count: number, chars: number): string[] {
  const taken: string[] = [];
  let total = 0;
  for (const item of items) {
    if (taken.length >= count) break;
    if (taken.length > 0 && total + item.length > chars) break;
    taken.push(item);
    total += item.length;
  }
  return taken;
}

/** Stable order by score, highest first. */
function byScore<T>(items: T[], score: (item: T) => number): { item: T; score: number }[] {
  return items
    .map((item, index) => ({ item, score: score(item), index }))
    .sort((a, b) => b.score - a.score || a.index - b.index);
}

export interface KitRuleOptions {
  language?: string | null;
  appCategory?: string | null;
  appName?: string | null;
  recipients?: readonly { name: string; language?: string | null }[];
  task?: string;
  format?: string | null;
  query?: string;
}

export interface KitRules {
  rules: string[];
  referenceFacts: string[];
  signature?: string;
}

function greetingLine(greeting: string, singleName: string | undefined): string {
  let text: string;
  if (singleName !== undefined) {
    text = greeting.split('{name}').join(singleName);
  } else {
    text = greeting
      .replace(/\s*\{name\}\s*/g, ' ')
      .replace(/(?<!\s)\s+(?=[,!.:])/g, '')
      .replace(/^[\s,]+/, '');
    text = text.charAt(0).toUpperCase() + text.slice(1);
  }
  return `Start with the greeting "${collapse(text)}".`;
}

function addressLine(entry: KitLanguage, pair: AddressForms): string | undefined {
  const { formal, informal } = pair;
  if (entry.address === 'follow') {
    return `Use the same form of address ("${formal}" or "${informal}") as the message you answer; if there is none, use "${formal}".`;
  }
  if (entry.address === 'formal') {
    return `Address the reader formally with "${formal}", never "${informal}".`;
  }
  if (entry.address === 'informal') {
    return `Address the reader informally with "${informal}", not "${formal}".`;
  }
  return undefined;
}

function avoidedRule(kit: Kit): string | undefined {
  const items = (kit.terms ?? [])
    .filter((term) => term.kind === 'avoid' && !isBlank(term.phrase))
    .slice(0, LIMIT_TERMS)
    .map((term) =>
      isBlank(term.replacement)
        ? `"${collapse(term.phrase)}"`
        : `"${collapse(term.phrase)}" (write "${collapse(term.replacement)}")`,
    );
  return items.length > 0 ? `Never use these phrases: ${items.join(', ')}.` : undefined;
}

function preferredRule(kit: Kit): string | undefined {
  const items = (kit.terms ?? [])
    .filter((term) => term.kind === 'prefer' && !isBlank(term.phrase) && !isBlank(term.replacement))
    .slice(0, LIMIT_TERMS)
    .map((term) => `"${collapse(term.replacement)}" not "${collapse(term.phrase)}"`);
  return items.length > 0 ? `Use the company's terms: ${items.join(', ')}.` : undefined;
}

function rankedFacts(kit: Kit, query: string | undefined): string[] {
  const queryTokens = factTokens(query ?? '');
  const facts = (kit.facts ?? []).filter((fact) => !isBlank(fact.content));
  const ranked = byScore(facts, (fact) => {
    if (queryTokens.size === 0) return 0;
    let hits = 0;
    for (const token of factTokens(`${fact.title ?? ''} ${fact.content}`)) {
      if (queryTokens.has(token)) hits += 1;
    }
    return hits;
  });
  return takeWithin(
    ranked.map(({ item }) => factLine(item.title ?? '', item.content)),
    LIMIT_FACTS,
    LIMIT_FACT_CHARS,
  );
}

export function buildKitRules(kit: Kit | null | undefined, options: KitRuleOptions): KitRules {
  if (!kit) return { rules: [], referenceFacts: [] };
  const scopeRow = scopeOf(options.task);
  const recipients = options.recipients ?? [];
  const language =
    languageCode(options.language) ??
    languageCode(recipients.find((recipient) => !isBlank(recipient.language))?.language);
  const singleName =
    recipients.length === 1 && !isBlank(recipients[0].name) ? recipients[0].name.trim() : undefined;
  const format = isBlank(options.format) ? undefined : (options.format as string).toLowerCase();
  const category = kitCategory(options.appCategory, options.appName);
  const greetingContext =
    format === 'email' ||
    format === 'chat' ||
    (format === undefined && (options.task === 'reply' || category !== undefined));
  const entries = (kit.languages ?? []).filter(
    (entry) => language === undefined || languageCode(entry.language) === language,
  );
  const prefix = (entry: KitLanguage) =>
    language === undefined
      ? `In ${languageName(languageCode(entry.language) ?? entry.language)}: `
      : '';

  const rules: string[] = [];
  if (scopeRow.voice && !isBlank(kit.voice)) {
    const name = isBlank(kit.name) ? '' : ` (${collapse(kit.name)})`;
    rules.push(`Company voice${name}: ${truncateAtWord(collapse(kit.voice), LIMIT_TEXT)}`);
  }
  if (scopeRow.address) {
    for (const entry of entries) {
      const pair = addressFormsFor(entry.language);
      const line = pair && addressLine(entry, pair);
      if (line) rules.push(prefix(entry) + line);
    }
  }
  if (scopeRow.terms) {
    const avoided = avoidedRule(kit);
    if (avoided) rules.push(avoided);
    const preferred = preferredRule(kit);
    if (preferred) rules.push(preferred);
  }
  if (scopeRow.greeting && greetingContext) {
    for (const entry of entries) {
      if (!isBlank(entry.greeting)) {
        rules.push(prefix(entry) + greetingLine(entry.greeting as string, singleName));
      }
      if (!isBlank(entry.closing)) {
        rules.push(`${prefix(entry)}End with the closing "${collapse(entry.closing)}".`);
      }
    }
  }
  let signature: string | undefined;
  if (
    scopeRow.signature &&
    signatureApplies({ format, appCategory: options.appCategory, appName: options.appName })
  ) {
    const chosen = pickSignature(kit, {
      language,
      appCategory: options.appCategory,
      appName: options.appName,
    });
    if (chosen) {
      signature = chosen.content.trim();
      rules.push(signatureRule);
    }
  }
  const referenceFacts =
    scopeRow.facts && (kit.facts ?? []).length > 0 ? rankedFacts(kit, options.query) : [];
  return {
    rules: rules.map(defuseMarkers),
    referenceFacts: referenceFacts.map(defuseMarkers),
    signature,
  };
}

// ---------------------------------------------------------------------------
// Applying the kit to a spec

type KitContext = {
  kit?: Kit | null;
  appContext?: string | null;
  appName?: string | null;
};

function entryFor(kit: Kit, language: string | null | undefined): KitLanguage | undefined {
  const code = languageCode(language);
  if (code === undefined) return undefined;
  return (kit.languages ?? []).find((entry) => languageCode(entry.language) === code);
}

function greetingNames(spec: WritingSpec, kit: Kit): { name: string }[] {
  const entry = entryFor(kit, spec.outputLanguage?.code);
  const fullNames = entry !== undefined && entry.address !== 'informal';
  return (spec.recipients ?? []).map((recipient: SpecRecipient) => ({
    name: fullNames && !recipient.salutation ? recipient.name : recipient.callName,
  }));
}

export function applyKitToSpec(
  spec: WritingSpec,
  context: KitContext,
  notes: string[],
): WritingSpec {
  const kit = context.kit;
  if (!kit) return spec;
  const keep = spec.preserve?.keepOriginal === true;
  const task: Task = keep ? 'grammar' : spec.task;
  const checksOff = keep || task === 'grammar';
  const checks = { terms: !checksOff, address: !checksOff && task !== 'summarize' };
  const query = `${spec.instruction ?? ''}\n${spec.source?.text ?? ''}`.slice(0, LIMIT_QUERY);
  const formatKind = spec.format?.kind === 'free' ? undefined : spec.format?.kind;
  const built = buildKitRules(kit, {
    language: spec.outputLanguage?.code,
    appCategory: context.appContext,
    appName: context.appName,
    recipients: greetingNames(spec, kit),
    task,
    format: formatKind,
    query,
  });
  if (
    built.rules.length === 0 &&
    built.referenceFacts.length === 0 &&
    !checks.terms &&
    !checks.address
  ) {
    return spec;
  }
  const applied: AppliedKit = {
    kit,
    rules: built.rules,
    facts: built.referenceFacts,
    checks,
  };
  if (built.signature !== undefined) applied.signature = built.signature;
  if (context.appContext != null) applied.appCategory = context.appContext;
  if (context.appName != null) applied.appName = context.appName;
  const next: WritingSpec = { ...spec, kit: applied };
  if (built.signature !== undefined && spec.format?.kind === 'email') {
    const { signoff: _dropped, ...format } = spec.format;
    void _dropped;
    next.format = format;
    notes.push('kit signature: the model writes no signature block');
  }
  if (built.rules.length > 0 || built.referenceFacts.length > 0) {
    notes.push(
      `kit "${collapse(kit.name)}": ${built.rules.length} rules, ${built.referenceFacts.length} facts`,
    );
  }
  return next;
}

export function reapplyKit(spec: WritingSpec): WritingSpec {
  if (!spec.kit) return spec;
  const { kit: applied, ...rest } = spec;
  return applyKitToSpec(
    rest,
    { kit: applied.kit, appContext: applied.appCategory, appName: applied.appName },
    [],
  );
}

// ---------------------------------------------------------------------------
// Rules and facts by model tier

const avoidedPrefix = 'Never use these phrases:';
const preferredPrefix = "Use the company's terms:";

export function kitRulesForTier(spec: Pick<WritingSpec, 'kit'>, tier: string): string[] {
  const applied = spec.kit;
  if (!applied) return [];
  if (tier !== 'small') return applied.rules;
  const rules: string[] = [];
  for (const rule of applied.rules) {
    if (rule.startsWith(preferredPrefix)) continue;
    if (rule.startsWith(avoidedPrefix)) {
      // Phrases with a replacement are mended by the cleaner; small models get the rest.
      const items = (applied.kit.terms ?? [])
        .filter(
          (term) => term.kind === 'avoid' && !isBlank(term.phrase) && isBlank(term.replacement),
        )
        .map((term) => `"${collapse(term.phrase)}"`);
      if (items.length > 0)
        rules.push(shortenRule(defuseMarkers(`${avoidedPrefix} ${items.join(', ')}.`)));
      continue;
    }
    rules.push(shortenRule(rule));
  }
  return rules;
}

export function kitFactsForTier(
  spec: Pick<WritingSpec, 'kit' | 'source' | 'instruction'>,
  tier: string,
): string[] {
  const applied = spec.kit;
  if (!applied) return [];
  if (tier !== 'small') return applied.facts;
  const requestKeys = factKeys(`${spec.source?.text ?? ''} ${spec.instruction ?? ''}`);
  const ranked = byScore(applied.facts, (fact) => {
    let hits = 0;
    for (const key of factKeys(fact)) if (requestKeys.has(key)) hits += 1;
    return hits;
  });
  const best = ranked.length > 0 ? ranked[0].score : 0;
  const kept = best > 0 ? ranked.filter((entry) => entry.score > 0) : ranked;
  return takeWithin(
    kept.map((entry) => entry.item),
    SMALL_FACTS,
    SMALL_FACT_CHARS,
  );
}

// ---------------------------------------------------------------------------
// Findings in a text

const attributionVerbs = /(?:wrote|schrieb|a écrit|escribió)\s*:$/iu;
const attributionLine = /^(?:on|am|le|el) .{3,200} (?:wrote|schrieb|a écrit|escribió)\s*:$/iu;
const originalMessage =
  /^-{2,}\s*(?:original message|ursprüngliche nachricht|message d'origine|mensaje original)/iu;

function isQuotedReplyLine(line: string): boolean {
  if (line.startsWith('>')) return true;
  if (line.startsWith('--') && originalMessage.test(line)) return true;
  const trimmed = line.trimEnd();
  // The cheap test first: only a line that ends like an attribution is matched in full.
  return attributionVerbs.test(trimmed) && attributionLine.test(trimmed);
}

/** Offset of the first quoted-reply line, or the text's length when there is none. */
export function quotedReplyStart(text: string): number {
  let at = 0;
  while (at < text.length) {
    const next = text.indexOf('\n', at);
    const end = next === -1 ? text.length : next;
    const line = text.slice(at, end).replace(/\r$/, '');
    if (isQuotedReplyLine(line)) return at;
    if (next === -1) break;
    at = next + 1;
  }
  return text.length;
}

export function stripQuotedReply(text: string): string {
  const source = text ?? '';
  return source.slice(0, quotedReplyStart(source));
}

// A formal pronoun right at a sentence start is capitalised anyway.
const sentenceStartBefore = /[.!?:;\r\n"„“«(]\s*$/u;

/** Length of the leading whitespace of a text. */
function leadingBlanks(text: string): number {
  const at = text.search(/\S/u);
  return at === -1 ? text.length : at;
}

function atSentenceStart(text: string, start: number, leading: number): boolean {
  if (start <= leading) return true;
  return sentenceStartBefore.test(text.slice(Math.max(0, start - 4), start));
}

function addressIssues(text: string, kit: Kit, language: string | null | undefined): KitIssue[] {
  const code = languageCode(language);
  if (code === undefined) return [];
  const entry = entryFor(kit, code);
  if (!entry || entry.address === 'follow') return [];
  const lists = Object.hasOwn(addressPronouns, code) ? addressPronouns[code] : undefined;
  const found: KitIssue[] = [];
  const leading = leadingBlanks(text);
  if (entry.address === 'formal') {
    for (const [pronoun, suggestion] of lists?.formal ?? []) {
      for (const hit of findPhrase(text, pronoun)) {
        found.push({ kind: 'address', ...hit, ...(suggestion ? { suggestion } : {}) });
      }
    }
  } else if (entry.address === 'informal') {
    for (const [pronoun, suggestion] of lists?.informal ?? []) {
      for (const hit of findPhrase(text, pronoun)) {
        if (hit.match !== pronoun || atSentenceStart(text, hit.start, leading)) continue;
        found.push({ kind: 'address', ...hit, ...(suggestion ? { suggestion } : {}) });
      }
    }
  }
  return found;
}

function withoutOverlaps(issues: KitIssue[]): KitIssue[] {
  const sorted = [...issues].sort((a, b) => a.start - b.start || b.end - a.end);
  const kept: KitIssue[] = [];
  let end = -1;
  for (const issue of sorted) {
    if (issue.start < end) continue;
    kept.push(issue);
    end = issue.end;
  }
  return kept;
}

function termIssues(text: string, kit: Kit): KitIssue[] {
  const found: KitIssue[] = [];
  for (const term of kit.terms ?? []) {
    if (term.kind === 'prefer' && isBlank(term.replacement)) continue;
    const hits = findPhrase(text, term.phrase);
    if (hits.length === 0) continue;
    const inside = term.kind === 'prefer' ? findPhrase(text, term.replacement) : [];
    const suggestion = isBlank(term.replacement) ? undefined : (term.replacement as string).trim();
    for (const hit of hits) {
      if (inside.some((outer) => outer.start <= hit.start && hit.end <= outer.end)) continue;
      found.push({
        kind: term.kind === 'avoid' ? 'avoid' : 'term',
        ...hit,
        ...(suggestion !== undefined ? { suggestion } : {}),
      });
    }
  }
  return found;
}

export function kitIssues(
  text: string,
  kit: Kit | null | undefined,
  language?: string | null,
): KitIssue[] {
  if (!kit || !text) return [];
  const body = stripQuotedReply(text);
  return withoutOverlaps([...termIssues(body, kit), ...addressIssues(body, kit, language)]);
}

export function kitCheckIssues(
  output: string,
  spec: Pick<WritingSpec, 'kit'> & { outputLanguage?: { code?: string } },
): KitIssue[] {
  const applied = spec.kit;
  if (!applied || (!applied.checks.terms && !applied.checks.address)) return [];
  return kitIssues(output, applied.kit, spec.outputLanguage?.code).filter((issue) =>
    issue.kind === 'address' ? applied.checks.address : applied.checks.terms,
  );
}

function distinct(items: string[]): string[] {
  return [...new Set(items)];
}

export function kitRepairHint(issues: readonly KitIssue[], spec: Pick<WritingSpec, 'kit'>): string {
  const parts: string[] = [];
  const address = issues.filter((issue) => issue.kind === 'address');
  const others = issues.filter((issue) => issue.kind !== 'address');
  if (address.length > 0) {
    const rule =
      (spec.kit?.rules ?? []).find((line) => line.startsWith('Address the reader')) ??
      'Use the required form of address.';
    const matches = distinct(address.map((issue) => `"${issue.match}"`)).join(', ');
    parts.push(`${rule} Rewrite every sentence that uses ${matches} (verbs and pronouns too).`);
  }
  if (others.length > 0) {
    const items = distinct(
      others.map((issue) =>
        issue.suggestion ? `"${issue.match}" (write "${issue.suggestion}")` : `"${issue.match}"`,
      ),
    );
    parts.push(`Do not use ${items.join(', ')}.`);
  }
  return parts.join(' ');
}

// ---------------------------------------------------------------------------
// Replacing terms

function startsSentence(text: string, start: number, leading: number): boolean {
  if (start <= leading) return true;
  const before = text.slice(Math.max(0, start - 3), start);
  return /[.!?]\s+$/u.test(before) || /\n[ \t]*$/u.test(before);
}

function upperFirst(text: string): string {
  const first = Array.from(text)[0] ?? '';
  return first.toUpperCase() + text.slice(first.length);
}

/** The suggestion in the case of the match it replaces. */
export function transferCase(
  match: string,
  suggestion: string,
  text: string,
  start: number,
  leading = leadingBlanks(text),
): string {
  const letters = Array.from(match).filter((ch) => /\p{L}/u.test(ch));
  const allCaps =
    letters.length > 1 && letters.every((ch) => ch === ch.toUpperCase() && ch !== ch.toLowerCase());
  if (allCaps) {
    if (/^[\p{Ll}\p{M}]+$/u.test(suggestion)) return suggestion.toUpperCase();
    return startsSentence(text, start, leading) ? upperFirst(suggestion) : suggestion;
  }
  const first = letters.length > 0 && match.startsWith(letters[0]) ? letters[0] : '';
  if (first !== '' && first === first.toUpperCase() && first !== first.toLowerCase()) {
    return upperFirst(suggestion);
  }
  return suggestion;
}

export function replaceKitTerms(
  output: string,
  spec: Pick<WritingSpec, 'kit'>,
): { text: string; replaced: KitIssue[] } {
  const text = output ?? '';
  const applied = spec.kit;
  if (!applied || !applied.checks.terms || text === '') return { text, replaced: [] };
  const cut = quotedReplyStart(text);
  const body = text.slice(0, cut);
  const replaced = kitIssues(body, applied.kit).filter(
    (issue) => issue.kind !== 'address' && !isBlank(issue.suggestion),
  );
  const leading = leadingBlanks(body);
  let out = '';
  let at = 0;
  for (const issue of replaced) {
    out +=
      body.slice(at, issue.start) +
      transferCase(issue.match, issue.suggestion as string, body, issue.start, leading);
    at = issue.end;
  }
  return { text: out + body.slice(at) + text.slice(cut), replaced };
}

// ---------------------------------------------------------------------------
// Signature

function normaliseLines(text: string): string {
  return text
    .split(/\r?\n/)
    .map((line) => line.replace(/\s+/g, ' ').trim())
    .filter((line) => line !== '')
    .join('\n')
    .toLowerCase();
}

const closingTrail = /[\s,.!،。！、:;-]/u;

function closingKey(line: string): string {
  return trimEndWhile(line.normalize('NFC').toLowerCase(), (ch) => closingTrail.test(ch))
    .replace(/\s+/g, ' ')
    .trim();
}

export function isClosingLine(line: string, kitClosings: ReadonlySet<string>): boolean {
  const key = closingKey(line);
  return key !== '' && (closingPhrases.has(key) || kitClosings.has(key));
}

function kitClosingsFor(kit: Kit, language: string | undefined): Set<string> {
  const closings = new Set<string>();
  for (const entry of kit.languages ?? []) {
    if (language !== undefined && languageCode(entry.language) !== language) continue;
    if (!isBlank(entry.closing)) closings.add(closingKey(entry.closing as string));
  }
  return closings;
}

export interface AppendSignatureOptions extends SignatureOptions {
  format?: string | null;
}

export function appendSignature(
  text: string,
  kit: Kit | null | undefined,
  options: AppendSignatureOptions,
): string {
  if (!kit || isBlank(text)) return text;
  if (!signatureApplies(options)) return text;
  const chosen = pickSignature(kit, options);
  if (!chosen || isBlank(chosen.content)) return text;
  const signature = chosen.content.trim();
  const eol = text.includes('\r\n') ? '\r\n' : '\n';
  const body = text.trimEnd();

  const signed = normaliseLines(signature);
  const normal = normaliseLines(body);
  if (normal.slice(Math.floor(normal.length * 0.4)).includes(signed) || normal.endsWith(signed)) {
    return text;
  }

  const closings = kitClosingsFor(kit, languageCode(options.language));
  const lines = body.split(/\r?\n/);
  let anchor = -1;
  let seen = 0;
  for (let i = lines.length - 1; i >= 0 && seen < 4; i -= 1) {
    if (lines[i].trim() === '') continue;
    seen += 1;
    if (isClosingLine(lines[i], closings)) {
      const after = lines.slice(i + 1).filter((line) => line.trim() !== '');
      if (after.length <= 3 && after.every((line) => line.trim().length <= 60)) anchor = i;
      break;
    }
  }

  const signatureLines = signature.split(/\r?\n/);
  let out: string[];
  if (anchor >= 0) {
    if (isClosingLine(signatureLines[0], closings)) {
      out = lines.slice(0, anchor);
      while (out.length > 0 && out[out.length - 1].trim() === '') out.pop();
      out.push('', ...signatureLines);
    } else {
      out = [...lines.slice(0, anchor + 1), ...signatureLines];
    }
  } else {
    out = [...lines, '', ...signatureLines];
  }
  return out.join(eol);
}

export function appendKitSignature(
  output: string,
  spec: Pick<WritingSpec, 'kit'> & {
    outputLanguage?: { code?: string };
    format?: { kind?: string };
  },
): string {
  const applied = spec.kit;
  if (!applied || isBlank(applied.signature) || isBlank(output)) return output;
  const kind = spec.format?.kind;
  return appendSignature(output, applied.kit, {
    language: spec.outputLanguage?.code,
    appCategory: applied.appCategory,
    appName: applied.appName,
    format: kind === 'free' ? undefined : kind,
  });
}
