// Readers of the user's brief: questions, names, the shape of a brief, short
// answers and their reading, and the frame that turns a short note into an
// explicit message for the prompt.
//
// Patterns that capture free text run on notes that are limited in words, or on
// the squashed form of a note (one character per whitespace run), so that no
// quantifier has a long run of blanks to retry.

import { countWords, detectLanguage } from './languages';
import { hasTimeReference } from './facts';
import type { SpecAuthor, SpecRecipient, WritingSpec } from './records';
import {
  WORD_CHAR,
  alternation,
  collapseBlanks,
  openingPattern,
  squashBlanks,
  trimEndWhile,
} from './words';

/** How a short brief makes the message speak. */
export interface BriefFrame {
  mode: 'says' | 'asks';
  frame: string;
}

/** The parts of a spec that the brief readers look at. */
export type BriefSpec = Pick<WritingSpec, 'task' | 'instruction'> & {
  recipients: readonly VocativeRecipient[];
  author: SpecAuthor;
  preserve: Pick<WritingSpec['preserve'], 'keepOriginal'>;
};

export type VocativeRecipient = Pick<SpecRecipient, 'name'> & { callName?: string };

const END = `(?!${WORD_CHAR})`;

// ---------------------------------------------------------------- questions

const questionMarks = new Set(['?', '？', '؟']);
const trailingNoise = /^[\s"'”’»)\]\uFE0F\u200D\p{Extended_Pictographic}\p{Emoji_Modifier}]$/u;

const turkishParticle = new RegExp(
  `\\s(?:${alternation(['mı', 'mi', 'mu', 'mü', 'mısın', 'misin', 'musun', 'müsün', 'mıyız', 'miyiz'])})(?=[\\s.!]|$)`,
  'iu',
);

interface QuestionWords {
  code: string;
  alone: RegExp;
  withPronoun?: RegExp;
}

function questionWords(
  code: string,
  alone: string,
  verbs?: string,
  pronouns?: string,
): QuestionWords {
  const list = (words: string) => alternation(words.split(', '));
  return {
    code,
    alone: new RegExp(`^(?:${list(alone)})(?=$|[\\s,])`, 'u'),
    withPronoun:
      verbs && pronouns
        ? new RegExp(`^(?:${list(verbs)})\\s+(?:${list(pronouns)})${END}`, 'u')
        : undefined,
  };
}

const questionTable: readonly QuestionWords[] = [
  questionWords(
    'en',
    'who, whom, whose, what, when, where, why, how, which, any, anyone, anybody, wanna, u, r',
    'is, are, am, was, were, do, does, did, can, could, would, will, should, shall, may, might, have, has, had, got',
    'you, u, we, they, he, she, it, i, anyone, anybody, someone, there, this, ya',
  ),
  questionWords(
    'de',
    'wer, wen, wem, wessen, was, wann, wo, wohin, woher, warum, wieso, weshalb, wie, welche, welcher, welches, welchen',
    'hast, hat, habt, haben, bist, ist, sind, seid, kannst, kann, können, könnt, könntest, könnten, willst, wollen, wollt, magst, gehst, kommst, machst, sollen, soll, sollte, sollten, darf, dürfen, gibt, weißt, wisst',
    'du, ihr, sie, er, es, wir, man, jemand',
  ),
  questionWords(
    'es',
    'qué, quién, quien, quiénes, cuándo, dónde, por qué, cómo, cuál, cuáles, cuánto, cuánta, puedes, podemos, tienes, vas, vienes, quieres, hay',
  ),
  questionWords(
    'fr',
    'qui, quoi, quand, où, pourquoi, comment, quel, quelle, quels, quelles, combien, est-ce, peux-tu, pouvez-vous',
  ),
  questionWords(
    'it',
    'chi, cosa, quando, dove, perché, perche, come, quale, quali, quanto, quanti, puoi, potete, hai, sei, vuoi, vieni',
  ),
  questionWords('pt', 'quem, o que, quando, onde, por que, qual, quais, quanto'),
  questionWords('nl', 'wie, wat, wanneer, waar, waarom, hoe, welke, ben, heb, kun, kan, wil, ga'),
  questionWords('tr', 'ne, kim, nerede, nereye, neden, niye, niçin, nasıl, hangi, kaç, ne zaman'),
];

export function isQuestion(text: string | null | undefined): boolean {
  const trimmed = (text ?? '').trim();
  if (!trimmed) return false;

  const bare = trimEndWhile(trimmed, (ch) => trailingNoise.test(ch));
  if (questionMarks.has(bare.slice(-1))) return true;
  if (trimmed.startsWith('¿')) return true;
  if (turkishParticle.test(trimmed)) return true;

  const opening = trimmed.toLowerCase().replace(/^[\s,.;:!-]+/, '');
  const language = detectLanguage(trimmed);
  const rows =
    language.code === 'en' && language.confidence >= 0.5
      ? questionTable.slice(0, 1)
      : questionTable;
  return rows.some(
    (row) =>
      row.alone.test(opening) || (row.withPronoun !== undefined && row.withPronoun.test(opening)),
  );
}

// ---------------------------------------------------------------- names

function present(text: string | undefined): text is string {
  return text !== undefined && text.trim() !== '';
}

export function authorName(spec: Pick<BriefSpec, 'author'>): string {
  const { firstName, name } = spec.author ?? {};
  if (present(firstName)) return firstName;
  if (present(name)) return name;
  return 'the user';
}

/** Names joined as a list phrase: "A", "A and B", "A, B and C". */
export function listPhrase(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function recipientNames(spec: Pick<BriefSpec, 'recipients'>): string {
  return listPhrase(
    (spec.recipients ?? []).map((r) => (present(r.callName) ? r.callName : r.name)),
  );
}

// ---------------------------------------------------------------- the shape of a brief

const documentNouns = [
  'email',
  'e-mail',
  'letter',
  'post',
  'posts',
  'article',
  'blog',
  'tweet',
  'thread',
  'bio',
  'description',
  'essay',
  'announcement',
  'newsletter',
  'caption',
  'headline',
  'slogan',
  'tagline',
  'ad',
  'press release',
  'cover letter',
  'resume',
  'cv',
  'poem',
  'story',
  'speech',
  'toast',
  'outline',
  'agenda',
  'summary',
  'report',
  'faq',
  'product page',
  'landing page',
  'job ad',
  'job posting',
  'beitrag',
  'artikel',
  'ankündigung',
  'beschreibung',
  'anzeige',
  'gedicht',
  'rede',
  'zusammenfassung',
  'bericht',
  'stellenanzeige',
  'lebenslauf',
];
const determiners = [
  'the',
  'this',
  'that',
  'these',
  'those',
  'your',
  'his',
  'her',
  'their',
  'its',
  'die',
  'der',
  'das',
  'den',
  'dem',
  'dein',
  'deine',
  'deinen',
  'ihr',
  'ihre',
  'ihren',
];
const documentNoun = new RegExp(
  `(?<!(?<!${WORD_CHAR})(?:${alternation(determiners)})\\s+)(?<!${WORD_CHAR})(?:${alternation(documentNouns)})${END}`,
  'iu',
);

export function documentRequest(text: string | null | undefined): boolean {
  const trimmed = (text ?? '').trim();
  if (!trimmed) return false;
  const firstWords = trimmed.split(/\s+/, 4).join(' ');
  return documentNoun.test(firstWords);
}

const writeVerb = openingPattern(
  'write, draft, compose, create, prepare, generate, schreib, schreibe, verfasse, formulier, formuliere, erstell, erstelle, escribe, redacta, écris, rédige, scrivi, escreva'.split(
    ', ',
  ),
  '(?:(?:please|pls|bitte)\\s+)?',
);

export function writeVerbPattern(text: string | null | undefined): boolean {
  return writeVerb.test((text ?? '').trimStart());
}

function isBlank(ch: string | undefined): boolean {
  return ch !== undefined && /\s/.test(ch);
}

export function stripVocative(
  text: string,
  recipients: readonly VocativeRecipient[] | undefined,
): string {
  for (const recipient of recipients ?? []) {
    const name = recipient.name ?? '';
    const candidates = [recipient.callName ?? '', name, name.trim().split(/\s+/, 1)[0] ?? ''];
    for (const candidate of candidates) {
      if (!candidate) continue;
      if (text.slice(0, candidate.length).toLowerCase() !== candidate.toLowerCase()) continue;
      let at = candidate.length;
      const next = text[at];
      if (next === ',' || next === ':' || next === '!') {
        at += 1;
      } else if (!isBlank(next)) {
        continue;
      }
      while (isBlank(text[at])) at += 1;
      if (at < text.length) return text.slice(at);
    }
  }
  return text;
}

export function briefText(spec: Pick<BriefSpec, 'instruction' | 'recipients'>): string {
  return stripVocative((spec.instruction ?? '').trim(), spec.recipients);
}

export function briefAsksQuestion(spec: Pick<BriefSpec, 'instruction' | 'recipients'>): boolean {
  return isQuestion(briefText(spec));
}

export function isShortMessageBrief(brief: string | null | undefined): boolean {
  const trimmed = (brief ?? '').trim();
  if (!trimmed) return false;
  if (documentRequest(trimmed) && !isQuestion(trimmed)) return false;
  return !writeVerbPattern(trimmed);
}

// ---------------------------------------------------------------- short notes

const sayOpening = new RegExp(
  '^(?:(?:please|pls|bitte|just|nur)\\s+)?(?:say' +
    '|tell\\s+(?:him|her|them|everyone|everybody)' +
    '|tell\\s+(?:(?:the|my|our)\\s+)?(?:team|group|channel|all)' +
    '|let\\s+(?:him|her|them|everyone|team|the\\s+team)\\s+know' +
    '|(?:sag|sage|sagt)(?:\\s+(?:ihnen|ihm|ihr|allen|bescheid))?)' +
    '(?:(?:\\s*,\\s*|\\s+)(?:that|dass))?[\\s,:]+',
  'iu',
);

export function extractSayText(note: string | null | undefined): string | undefined {
  const trimmed = (note ?? '').trim();
  const match = sayOpening.exec(trimmed);
  if (!match) return undefined;
  const said = trimmed.slice(match[0].length).trim();
  return said || undefined;
}

const yesPhrases = [
  'yes',
  'yeah',
  'yep',
  'yup',
  'sure',
  'ok',
  'okay',
  'ok for me',
  'ok with me',
  'ok by me',
  'okay for me',
  'okay with me',
  'okay by me',
  'fine',
  'fine by me',
  'fine with me',
  'fine for me',
  'works for me',
  'sounds good',
  'that works',
  'deal',
  'agreed',
  'no problem',
  'no worries',
  'ja',
  'jo',
  'klar',
  'gerne',
  'gern',
  'passt',
  'passt für mich',
  'passt mir',
  'geht klar',
  'einverstanden',
  'in ordnung',
  'alles klar',
];
const plainNoPhrases = [
  'no',
  'nope',
  'nah',
  'not really',
  'nein',
  'nö',
  'leider nein',
  'leider nicht',
];
const declineSource =
  '(?:(?:politely|kindly|nicely)\\s+)?(?:decline|refuse|reject)(?:\\s+(?:it|politely|nicely|kindly))?' +
  '|no\\s+thanks|turn\\s+(?:it|this|that|them|him|her)\\s+down' +
  '|(?:(?:höflich|freundlich)\\s+)?(?:absagen|ablehnen)|sag\\s+ab|sage\\s+ab|lehne\\s+ab';

const PHRASE_TAIL = '(?!\\p{L})[\\s,.!:;-]*';
const yesPattern = new RegExp(`^(${alternation(yesPhrases)})${PHRASE_TAIL}`, 'iu');
const plainNoPattern = new RegExp(`^(${alternation(plainNoPhrases)})${PHRASE_TAIL}`, 'iu');
const declinePattern = new RegExp(`^(${declineSource})${PHRASE_TAIL}`, 'iu');

type NoKind = 'no' | 'decline';

function noPhrase(text: string): NoKind | undefined {
  const plain = plainNoPattern.exec(text);
  const decline = declinePattern.exec(text);
  if (!plain && !decline) return undefined;
  if (!decline) return 'no';
  if (!plain) return 'decline';
  return decline[1].length >= plain[1].length ? 'decline' : 'no';
}

/** Whitespace collapsed, trimmed, trailing full stops and exclamation marks dropped, quotes made single. */
function cleanRest(text: string): string {
  const collapsed = collapseBlanks(text);
  return trimEndWhile(collapsed, (ch) => ch === '.' || ch === '!')
    .trim()
    .replace(/"/g, "'");
}

const conditionOpening = /^(?:but|aber|only|nur|just)\s+/iu;
const notNowPattern = new RegExp(
  `^(?:not|nicht|no) (?=(?:${alternation(['today', 'tonight', 'tomorrow', 'now', 'this weekend', 'this week', 'heute', 'morgen', 'jetzt', 'diese woche'])})${END})`,
  'iu',
);
// Squashed notes hold single blanks, so the blanks of these patterns are single too.
const moveEnglish =
  /^(?:(?:let's|let’s|lets|can we|could we|we could) )?(?:push|move|postpone|reschedule|shift|delay|bump)(?: (?:it|this|that|back))?(?: ([^\n]+?))? (?:to|until|till|into|auf) ([^\n]+)$/iu;
const moveGermanTrailing = /^(?:([^\n]+) )?(?:auf|bis) ([^\n]+?) verschieben$/iu;
const moveGermanLeading =
  /^(?:verschieben|verschiebe|verschieb)(?: (?:es|das))?(?: ([^\n]+?))? auf ([^\n]+)$/iu;

function movingReading(note: string, author: string): string | undefined {
  for (const pattern of [moveEnglish, moveGermanTrailing, moveGermanLeading]) {
    const match = pattern.exec(note);
    if (!match) continue;
    const when = match[2];
    if (!hasTimeReference(when)) continue;
    const object = match[1] ? cleanRest(match[1]) : '';
    return `${author} proposes moving ${object || 'it'} to ${cleanRest(when)}`;
  }
  return undefined;
}

export function interpretAnswer(
  note: string | null | undefined,
  author: string,
): string | undefined {
  const trimmed = (note ?? '').trim();
  if (!trimmed || countWords(trimmed) > 12) return undefined;
  const text = squashBlanks(trimmed);

  const yes = yesPattern.exec(text);
  if (yes) {
    const rest = text.slice(yes[0].length);
    const opening = conditionOpening.exec(rest);
    if (!opening) return `${author} agrees (says yes)`;
    const condition = rest.slice(opening[0].length);
    if (!condition.includes('\n')) {
      const cleaned = cleanRest(condition);
      return hasTimeReference(cleaned)
        ? `${author} agrees, but proposes ${cleaned} instead`
        : `${author} agrees, with this condition: ${cleaned}`;
    }
  }

  const no = noPhrase(text);
  if (no) return no === 'no' ? `${author} says no` : `${author} declines`;

  const notNow = notNowPattern.exec(text);
  if (notNow) {
    const rest = text.slice(notNow[0].length);
    if (!rest.includes('\n')) {
      const [time, ...others] = rest
        .split(/[,;]\s*/)
        .map(cleanRest)
        .filter((part) => part !== '');
      const tail = others.length > 0 ? `; ${others.join(', ')}` : '';
      return `${author} says ${time} does not work for them${tail}`;
    }
  }

  return movingReading(text, author);
}

export function isDeclineNote(note: string | null | undefined): boolean {
  const text = extractSayText(note) ?? (note ?? '').trim();
  if (countWords(text) > 12) return false;
  return noPhrase(text) !== undefined && !yesPattern.test(text);
}

const negation = new RegExp(
  `(?<!${WORD_CHAR})(?:${alternation([
    'no',
    'not',
    'nope',
    'cannot',
    "can't",
    'can’t',
    "won't",
    'won’t',
    'unable',
    'unfortunately',
    'decline',
    'pass on',
    'nein',
    'nicht',
    'leider',
    'absagen',
    'abzusagen',
    'verhindert',
    'nö',
  ])})${END}|(?<!${WORD_CHAR})kein[\\p{L}\\p{M}]*${END}|n['’]t(?!\\p{L})`,
  'iu',
);

export function hasNegation(text: string | null | undefined): boolean {
  return negation.test(text ?? '');
}

const remindOpening = new RegExp(
  `^(?:(?:please|pls|bitte)\\s+)?(?:${alternation(['remind', 'erinner', 'erinnere', 'erinnern'])})` +
    `(?:\\s+(?:${alternation(['him', 'her', 'them', 'everyone', 'the team', 'ihn', 'sie', 'alle', 'das team'])}))?` +
    '\\s+(about|of|to|that|an|daran,?\\s+dass)\\s+',
  'iu',
);

export function remindSentence(
  note: string | null | undefined,
  author: string,
  names: string,
): string | undefined {
  const trimmed = (note ?? '').trim();
  const match = remindOpening.exec(trimmed);
  if (!match) return undefined;
  const content = cleanRest(trimmed.slice(match[0].length));
  if (!content) return undefined;
  const typed = match[1].toLowerCase();
  const link = typed === 'an' ? 'about' : typed.startsWith('daran') ? 'that' : typed;
  return `In it, ${author} reminds ${names || 'the reader'} ${link} ${content}.`;
}

// ---------------------------------------------------------------- frames

const groupOpening = new RegExp(
  `^(?:(?:please|pls)\\s+)?(?:tell|let)\\s+(?:(?:the|my|our)\\s+)?(team|group|channel|everyone|all)${END}`,
  'iu',
);
const askOpening = new RegExp(
  `^(?:(?:please|pls)\\s+)?ask(?:\\s+(?:him|her|them|everyone))?\\s+` +
    `(?=(?:for|if|whether|when|what|how|where|who|why|about)${END})`,
  'iu',
);
const statusOpening = openingPattern(
  'running, heading, stuck, leaving, working, waiting, coming, finishing, wrapping, sitting, out of, off to, back, home, busy, sick, late, done, almost, still'.split(
    ', ',
  ),
);

/** Whitespace collapsed, trimmed, double quotes made single: safe inside a quoted frame. */
function cleanQuoted(text: string): string {
  return collapseBlanks(text).replace(/"/g, "'");
}

export function frameMessageBrief(spec: BriefSpec): BriefFrame | undefined {
  if (spec.task !== 'generate' || spec.preserve?.keepOriginal) return undefined;
  const brief = (spec.instruction ?? '').trim();
  if (!brief || countWords(brief) > 15) return undefined;
  const recipients = spec.recipients ?? [];
  if (documentRequest(stripVocative(brief, recipients)) && !isQuestion(brief)) return undefined;
  if (writeVerbPattern(brief)) return undefined;

  const author = authorName(spec);
  const names = recipientNames(spec);
  const opening = names ? `Message from ${author} to ${names}.` : `Message from ${author}.`;
  const note = stripVocative(brief, recipients);

  const said = extractSayText(note);
  if (said !== undefined) {
    let start = opening;
    const group = recipients.length === 0 ? groupOpening.exec(note) : null;
    if (group) {
      const word = group[1].toLowerCase();
      const audience = word === 'everyone' || word === 'all' ? 'everyone' : `the ${word}`;
      start = `Message from ${author} to ${audience}.`;
    }
    const reading = interpretAnswer(said, author);
    const readingText = reading ? ` (that is: ${reading})` : '';
    return {
      mode: 'says',
      frame: `${start} What ${author} says in it: "${cleanQuoted(said)}"${readingText}`,
    };
  }

  const reminder = remindSentence(note, author, names);
  if (reminder) return { mode: 'says', frame: `${opening} ${reminder}` };

  const ask = askOpening.exec(note);
  if (ask) {
    const question = cleanQuoted(
      trimEndWhile(note.slice(ask[0].length), (ch) => ch === '.' || ch === '!' || ch === '?'),
    );
    return {
      mode: 'asks',
      frame: `${opening} In it, ${author} asks ${names || 'the reader'} ${question}.`,
    };
  }

  const cleaned = cleanQuoted(note);
  if (isQuestion(note)) return { mode: 'asks', frame: `${opening} It asks: "${cleaned}"` };
  if (statusOpening.test(note) && detectLanguage(note).code !== 'de') {
    return { mode: 'says', frame: `${opening} What ${author} says in it: "I'm ${cleaned}"` };
  }
  const reading = interpretAnswer(note, author);
  const readingText = reading ? ` (that is: ${reading})` : '';
  return { mode: 'says', frame: `${opening} What it should say: "${cleaned}"${readingText}` };
}

// ---------------------------------------------------------------- reply or rewrite

const rewriteOpening = new RegExp(
  `^(?:(?:please|pls|bitte)\\s+)?(?:${alternation(
    'make it, make this, rewrite, rephrase, reword, fix, correct, proofread, polish, improve, shorten, summarise, summarize, translate, format, edit, simplify, expand, condense, tidy, clean up, turn it into, turn this into, mach es, mach das, mach den text, mache es, mache das, mache den text, korrigier, übersetz, kürz, fass zusammen, fasse zusammen, verbesser, formulier'.split(
      ', ',
    ),
  )})`,
  'iu',
);

const replyOpeners = [
  // English
  'say\\s+(?:yes|no|ok|okay|sure|thanks|thank\\s+you|that|we|i|he|she|they|it)',
  'tell\\s+(?:him|her|them|the\\s+team|everyone|my|our)',
  'tell\\s+\\S+\\s+that',
  'ask\\s+(?:him|her|them|when|if|whether|for|about|what|how|where|who|why)',
  'let\\s+(?:him|her|them)\\s+know',
  '(?:(?:politely|kindly|nicely|gently|firmly)\\s+)?(?:decline|accept|agree|confirm|refuse|reject|approve|deny|acknowledge)',
  'reply|respond|answer|write\\s+back',
  '(?:thank|apologi[sz]e\\s+to|apologi[sz]e\\s+for|congratulate)\\s+(?:him|her|them|for)',
  'propose|suggest|offer|counter|counteroffer|counter-offer|push\\s+back|follow\\s+up',
  'yes|no|yeah|yep|nope|sure|ok|okay|sounds\\s+good|works\\s+for\\s+me|not\\s+yet|not\\s+now|not\\s+today',
  // German
  '(?:sag|sage|sagen)\\s+(?:ja|nein|zu|ab|danke|ihm|ihr|ihnen|dass)',
  '(?:(?:höflich|freundlich|kurz)\\s+)?(?:absagen|zusagen|ablehnen|annehmen|bestätigen|zustimmen)',
  'lehne|nimm|bestätige|stimme',
  '(?:frag|frage|fragen)\\s+(?:ihn|sie|nach|wann|ob|was|wie|wo|warum)',
  'antworte|antworten|bedank\\s+dich|bedanke\\s+dich|entschuldige\\s+dich|schlag\\s+vor|schlage\\s+vor|biete\\s+an|biete',
  'ja|nein|klar|passt|geht\\s+klar|noch\\s+nicht',
  // Spanish, French, Italian, Portuguese
  'di|dile|diles|pregúntale|responde|rechaza|acepta|confirma',
  'dis-lui|dis\\s+oui|dis\\s+non|demande|demande-lui|réponds|refuse|accepte|confirme',
  'digli|dille|chiedi|chiedigli|rispondi|rifiuta|accetta|conferma',
  'diga|pergunte|responda|recuse|aceite|confirme',
];
const replyOpening = new RegExp(
  `^(?:(?:please|pls|plz|bitte|just|nur)\\s+)?(?:${replyOpeners.join('|')})${END}`,
  'iu',
);

export function asksToChangeText(note: string | null | undefined): boolean {
  return rewriteOpening.test((note ?? '').trim());
}

export function isReplyInstruction(note: string | null | undefined): boolean {
  const trimmed = (note ?? '').trim();
  if (!trimmed || rewriteOpening.test(trimmed)) return false;
  return replyOpening.test(trimmed);
}
