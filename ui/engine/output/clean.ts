// Output cleaning: removes what a model adds around the text the user asked for
// (reasoning, data markers, fences and quotes, lead-in and closing lines, stray
// placeholders, forbidden dashes and emoji, active HTML) and reports which steps
// changed the text. Deterministic and pure; no model call.
//
// The HTML step is cleaning, not sanitising: whatever renders an answer must still
// pass it through the Markdown renderer and the HTML sanitiser.
//
// Patterns stay linear on long inputs: quantified runs are anchored at a line or a
// distinct first character, and a look-behind guard makes sure that a run of blanks
// or marks is only ever tried from its first character.

import { markerPattern } from '$engine/prompts/fences';
import { emailPhrasesFor } from '$engine/prompts/vocabulary';
import { replaceKitTerms } from '$engine/spec/kit-rules';
import { languageCode } from '$engine/spec/languages';
import type { AppliedKit, FormatKind, SpecAuthor, Task } from '$engine/spec/records';
import { applyRuleFixes } from '$engine/spec/rule-checks';

/** The fields of a writing spec that cleaning reads. */
export interface CleanSpec {
  task: Task;
  instruction: string;
  source?: { text: string };
  preserve: { keepOriginal: boolean };
  format: { kind: FormatKind; subject: boolean; signoff?: string };
  author: SpecAuthor;
  recipients: readonly { name: string; callName: string }[];
  length: { ceiling?: true };
  outputLanguage: { code: string };
  rules: { noDashes: boolean };
  emoji: { max: number; keepSource?: boolean };
  learned?: { noExclamation?: true };
  kit?: AppliedKit;
}

export type CleanFix =
  | 'think'
  | 'delimiter'
  | 'fence'
  | 'quotes'
  | 'label'
  | 'preamble'
  | 'postamble'
  | 'subject'
  | 'subject-label'
  | 'greeting-pronoun'
  | 'greeting-name'
  | 'paragraph'
  | 'bullets'
  | 'chat-greeting'
  | 'chat-signoff'
  | 'chat-filler'
  | 'placeholder-name'
  | 'placeholder-recipient'
  | 'signoff-name'
  | 'closing-comma'
  | 'dashes'
  | 'emoji'
  | 'learned-exclamation'
  | 'html'
  | 'kit-terms'
  | 'common-errors'
  | 'sentence-case'
  | 'whitespace';

export interface CleanResult {
  text: string;
  fixes: CleanFix[];
}

const W = '[\\p{L}\\p{M}\\p{N}]';
const END = `(?!${W})`;
const APOS = "['\u2019]";

function escapeWord(word: string): string {
  return word.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

function alternatives(list: readonly string[]): string {
  return [...list]
    .sort((a, b) => b.length - a.length)
    .map((entry) => escapeWord(entry).replace(/'/g, APOS))
    .join('|');
}

// ---------------------------------------------------------------------------
// Word lists

export const signOffWords: readonly string[] = [
  'best',
  'best regards',
  'kind regards',
  'warm regards',
  'regards',
  'cheers',
  'thanks',
  'thank you',
  'many thanks',
  'sincerely',
  'yours',
  'all the best',
  'talk soon',
  'see you',
  'viele grüße',
  'liebe grüße',
  'mit freundlichen grüßen',
  'beste grüße',
  'cordialement',
  'bien à vous',
  'saludos',
  'un saludo',
  'atentamente',
  'cordiali saluti',
  'saluti',
  'met vriendelijke groet',
  'groeten',
  'hälsningar',
  'med vänlig hälsning',
];

export const presenterOpeners: readonly string[] = [
  "here's",
  'heres',
  'here is',
  'here are',
  'below is',
  'below are',
  'this is the',
  'this is a',
  'this is your',
  'hier ist',
  'hier sind',
  'hier kommt',
  'hier wäre',
  'hier die',
  'hier der',
  'hier das',
  'hier ein',
  'hier eine',
  'hier mein',
  'hier meine',
  'voici',
  'voilà',
  'aquí tienes',
  'aquí está',
  'aquí va',
  'ecco',
  'aqui está',
];

export const assentOpeners: readonly string[] = [
  'sure',
  'certainly',
  'of course',
  'absolutely',
  'okay',
  'ok',
  'great',
  'got it',
  'alright',
];

export const answerWords: readonly string[] = [
  'version',
  'draft',
  'email',
  'e-mail',
  'reply',
  'response',
  'message',
  'text',
  'summary',
  'translation',
  'rewrite',
  'rewritten',
  'post',
  'corrected',
  'revised',
  'polished',
  'edited',
  'bullet',
  'list',
  'fassung',
  'entwurf',
  'nachricht',
  'antwort',
  'übersetzung',
  'zusammenfassung',
  'happy to',
  'glad to',
  'i can help',
  "i've",
  'i have',
];

export const closingOffers: readonly string[] = [
  'let me know',
  'i hope this',
  'i hope that',
  'hope this helps',
  'feel free',
  'would you like',
  "if you'd like",
  'if youd like',
  'if you would like',
  'do you want me',
  'should i ',
  'i can also',
  'note:',
  'notes:',
  '(note',
];

export const labelWords: readonly string[] = [
  'role',
  'task',
  'output',
  'user input',
  'format:',
  'task:',
  'source',
  'source_text',
  'draft_message',
  'reply',
  'response',
  'rewritten text',
  'revised text',
  'corrected text',
  'translation',
  'translated text',
  'summary',
  'final text',
  'text',
  'email',
  'message',
];

export const activeHtmlTags: readonly string[] = [
  'script',
  'iframe',
  'object',
  'embed',
  'style',
  'link',
  'meta',
  'svg',
  'math',
  'img',
  'video',
  'audio',
  'source',
  'form',
  'input',
  'button',
  'textarea',
  'select',
  'base',
  'frame',
  'frameset',
];

const signOffLine = new RegExp(`^(?:${alternatives(signOffWords)})${END}.{0,20}[,!.]?$`, 'iu');
const presenterStart = new RegExp(`^(?:${alternatives(presenterOpeners)})(?!\\p{L})`, 'iu');
const assentStart = new RegExp(`^(?:${alternatives(assentOpeners)})[!,.]`, 'iu');
const answerWord = new RegExp(`(?<!${W})(?:${alternatives(answerWords)})${END}`, 'iu');
const labelLine = new RegExp(
  `^(?:\\*\\*)?(?:user input[^:]*|format:.*|task:.*|${alternatives(
    labelWords.filter((w) => !['user input', 'format:', 'task:'].includes(w)),
  )}):?(?:\\*\\*)?:?$`,
  'iu',
);
const closingOfferStart = new RegExp(`^(?:${alternatives(closingOffers)})`, 'iu');

export function isSignOffLine(line: string): boolean {
  return signOffLine.test(line.trim());
}

// ---------------------------------------------------------------------------
// Reasoning

const reasoningOpen = /<(think|thinking|reasoning)>/giu;
const reasoningStart = /^\s*<(?:think|thinking|reasoning)>/iu;
const thinkOpen = /<(?:think|thinking)>/iu;
const thinkClose = /<\/(?:think|thinking)>/giu;

const closingTags: Readonly<Record<string, RegExp>> = {
  think: /<\/think>/giu,
  thinking: /<\/thinking>/giu,
  reasoning: /<\/reasoning>/giu,
};

/** Removes every reasoning block from its opening tag to the nearest closing tag. */
function removeReasoningBlocks(text: string): string {
  let out = '';
  let at = 0;
  const unclosed = new Set<string>();
  reasoningOpen.lastIndex = 0;
  for (;;) {
    const open = reasoningOpen.exec(text);
    if (open === null) break;
    const name = open[1].toLowerCase();
    if (unclosed.has(name)) continue;
    const close = closingTags[name];
    close.lastIndex = open.index + open[0].length;
    const found = close.exec(text);
    if (found === null) {
      // No later opening of this name can be closed either.
      unclosed.add(name);
      continue;
    }
    out += text.slice(at, open.index);
    at = found.index + found[0].length;
    reasoningOpen.lastIndex = at;
  }
  return out + text.slice(at);
}

export function stripReasoning(text: string): string {
  let out = removeReasoningBlocks(text ?? '');
  if (reasoningStart.test(out)) return '';
  if (!thinkOpen.test(out)) {
    let last = -1;
    for (const m of out.matchAll(thinkClose)) last = m.index + m[0].length;
    if (last >= 0) out = out.slice(last);
  }
  return out;
}

export function cleanStreamPreview(text: string): string {
  let out = stripReasoning(text ?? '');
  out = out.replace(/^```[\p{L}\p{N}_-]*\n/u, '');
  if (/^\s*<(?:think|thinking)>/iu.test(out)) return '';
  return out.trimStart();
}

// ---------------------------------------------------------------------------
// Framing

const markerSource = markerPattern.source;
const markerLine = new RegExp(`^[ \\t]*(?:${markerSource})[ \\t]*(?:\\n|$)`, 'gm');
const anyMarker = new RegExp(markerSource, 'g');

function removeMarkers(text: string): string {
  return text.replace(markerLine, '').replace(anyMarker, '');
}

const fenceOpen = /^```[\p{L}\p{N}_-]*\n/u;

/** The body of a text that is one code fence and nothing else, or undefined. */
function fenceBody(text: string): string | undefined {
  if (!text.endsWith('```')) return undefined;
  const open = fenceOpen.exec(text);
  if (open === null) return undefined;
  const closeAt = text.length - 3;
  let body = text.slice(open[0].length, Math.max(open[0].length, closeAt));
  if (body.endsWith('\n')) body = body.slice(0, -1);
  // A second fence inside means several blocks, not one wrapped text.
  if (/^```/mu.test(body)) return undefined;
  return body;
}

function unfence(text: string, source: string): string {
  if (source.trim().startsWith('```')) return text;
  const body = fenceBody(text);
  return body === undefined ? text : body.trim();
}

const quotePairs: readonly (readonly [string, string])[] = [
  ['"', '"'],
  ['\u201c', '\u201d'],
  ['\u201e', '\u201c'],
  ['\u00ab', '\u00bb'],
  ["'", "'"],
];

function wrappedIn(text: string, open: string, close: string): boolean {
  return text.length > 2 && text.startsWith(open) && text.endsWith(close);
}

function unquote(text: string, source: string): string {
  const pair = quotePairs.find(([open, close]) => wrappedIn(text, open, close));
  if (!pair) return text;
  const [open, close] = pair;
  const inner = text.slice(open.length, text.length - close.length);
  if (inner.includes(open) || inner.includes(close)) return text;
  if (wrappedIn(source.trim(), open, close)) return text;
  return inner.trim();
}

function firstContentLine(lines: string[]): number {
  return lines.findIndex((line) => line.trim() !== '');
}

function lastContentLine(lines: string[]): number {
  for (let i = lines.length - 1; i >= 0; i -= 1) if (lines[i].trim() !== '') return i;
  return -1;
}

/** Removes label and lead-in lines at the top; reports which kinds it removed. */
function removeLeadIns(text: string, source: string, found: Set<CleanFix>): string {
  let current = text;
  const sourceStart = source.trimStart();
  for (let round = 0; round < 3; round += 1) {
    const lines = current.split('\n');
    const first = firstContentLine(lines);
    if (first === -1) break;
    const line = lines[first].trim();
    const hasNext = lines.slice(first + 1).some((l) => l.trim() !== '');
    if (!hasNext || sourceStart.startsWith(line)) break;
    let kind: CleanFix | undefined;
    if (labelLine.test(line)) kind = 'label';
    else if (
      (presenterStart.test(line) || assentStart.test(line)) &&
      (line.endsWith(':') || answerWord.test(line))
    ) {
      kind = 'preamble';
    }
    if (kind === undefined) break;
    found.add(kind);
    current = lines
      .slice(first + 1)
      .join('\n')
      .trim();
  }
  return current;
}

function removeClosingOffers(text: string, source: string): string {
  let current = text;
  for (let round = 0; round < 2; round += 1) {
    const lines = current.split('\n');
    const last = lastContentLine(lines);
    if (last <= firstContentLine(lines)) break;
    const line = lines[last].trim();
    if (!closingOfferStart.test(line) || source.includes(line)) break;
    let top = last;
    while (top > 0 && lines[top - 1].trim() !== '') top -= 1;
    if (top <= firstContentLine(lines)) break;
    current = lines.slice(0, top).join('\n').trim();
  }
  return current;
}

const subjectLine = /^(?:\*\*)?subject(?:\*\*)?:[^\n]*\n*/iu;
const subjectLabel = /^(\*\*)?subject(\*\*)?:/iu;

// ---------------------------------------------------------------------------
// Greeting

const greetingPronounTest =
  /^(?:Sie, |Sie +(?:Frau|Herr) |(?:Guten Tag|Hallo|Sehr geehrte[rs]?) +Sie[ ,])/u;

function mendGreetingPronoun(line: string): string {
  return line
    .replace(/^Sie(?= +(?:Frau|Herr) )/u, 'Guten Tag')
    .replace(/^(Guten Tag|Hallo|Sehr geehrte[rs]?)( +)Sie[ ,]*/u, '$1$2')
    .replace(/^Sie,[ ]*(.)/u, (_, next: string) => next.toUpperCase());
}

const greetingPlaceholder = new RegExp(
  `\\{\\s*name\\s*\\}|\\[\\s*(?:name|customer name|customer${APOS}s name|kundenname|vorname|nachname)\\s*\\]`,
  'giu',
);
// Block names leak in capitals; in any other case they are ordinary words ("the draft:").
const blockName = new RegExp(`(?<!${W})(?:SOURCE|BRIEF|DRAFT|CONTEXT|STYLE)${END}`, 'gu');

function isBlankChar(ch: string | undefined): boolean {
  return ch === ' ' || ch === '\t';
}

/** Removes name placeholders from a greeting line, with the blanks around them. */
function removeGreetingNames(line: string): string {
  let out = '';
  let at = 0;
  const found = [...line.matchAll(greetingPlaceholder), ...line.matchAll(blockName)].sort(
    (x, y) => x.index - y.index,
  );
  for (const m of found) {
    if (m.index < at) continue;
    let end = m.index + m[0].length;
    while (isBlankChar(line[end])) end += 1;
    if (end < line.length && !',!:'.includes(line[end])) continue;
    let start = m.index;
    while (start > at && isBlankChar(line[start - 1])) start -= 1;
    out += line.slice(at, start);
    at = end;
  }
  return out + line.slice(at);
}

// ---------------------------------------------------------------------------
// Format steps

function toParagraph(text: string): string {
  return text
    .split(/\n+/)
    .map((piece) =>
      piece
        .trimStart()
        .replace(/^(?:[-*•·]|\d+[.)])[ \t]+/u, '')
        .trim(),
    )
    .filter((piece) => piece !== '')
    .join(' ');
}

const bulletMarker = /^([ \t]*)(?:[•*·–—▪●◦-]|\d+[.)])[ \t]+/u;

function unifyBullets(text: string): string {
  const lines = text.split('\n').map((line) => line.replace(bulletMarker, '$1- '));
  return lines
    .filter(
      (line, i) =>
        !(
          line.trim() === '' &&
          i > 0 &&
          i < lines.length - 1 &&
          lines[i - 1].startsWith('- ') &&
          lines[i + 1].startsWith('- ')
        ),
    )
    .join('\n');
}

const chatGreetingLine =
  /^(?:good morning|good afternoon|good evening|hello|hey|dear|hi)(?![\p{L}\p{M}\p{N}]).{0,30}[,!]?$/iu;

function removeChatGreeting(text: string): string {
  const lines = text.split('\n');
  const first = firstContentLine(lines);
  if (first === -1 || !chatGreetingLine.test(lines[first].trim())) return text;
  if (!lines.slice(first + 1).some((line) => line.trim() !== '')) return text;
  return lines
    .slice(first + 1)
    .join('\n')
    .trimStart();
}

function authorCallName(author: SpecAuthor): string | undefined {
  const name = author?.firstName?.trim() || author?.name?.trim();
  return name ? name : undefined;
}

function removeChatSignoff(text: string, author: SpecAuthor): string {
  const lines = text.split('\n');
  const last = lastContentLine(lines);
  if (last <= firstContentLine(lines)) return text;
  const line = lines[last].trim();
  const name = authorCallName(author);
  const previous = last > 0 ? lines[last - 1].trim().replace(/,$/u, '') : '';
  if (name !== undefined && line.replace(/[.!]$/u, '') === name && isSignOffLine(previous)) {
    return lines
      .slice(0, last - 1)
      .join('\n')
      .trim();
  }
  if (isSignOffLine(line) && line.endsWith(',')) return lines.slice(0, last).join('\n').trim();
  return text;
}

function fillAuthorPlaceholders(text: string, author: SpecAuthor): string {
  const name = authorCallName(author);
  if (name !== undefined) {
    const full = author.name?.trim() || name;
    return text.replace(
      new RegExp(
        `[\\[<{(]\\s*(?:your|my|sender|senders|sender${APOS}s)\\s+(?:(full)\\s+)?name\\s*[\\]>})]|\\[name\\]`,
        'giu',
      ),
      (_match, fullWord: string | undefined) => (fullWord ? full : name),
    );
  }
  return text
    .replace(/^[ \t]*[[<{][ \t]*(?:your|my)[ \t]+(?:full[ \t]+)?name[ \t]*[\]>}][ \t]*$/gimu, '')
    .trim();
}

const recipientPlaceholder = new RegExp(
  `[\\[<{][ \\t]*(?:recipient(?:s|${APOS}s)?(?:[ \\t]+name)?|their[ \\t]+name|name[ \\t]+of(?:[ \\t]+the)?[ \\t]+recipient)[ \\t]*[\\]>}]`,
  'giu',
);

const signatureNameLine = /^\p{Lu}[\p{L}'\u2019-]+(?: \p{Lu}[\p{L}'\u2019-]+){0,2}$/u;

function fixSignoffName(text: string, spec: CleanSpec): string {
  const signoff = spec.format.signoff;
  if (spec.format.kind !== 'email' || !signoff) return text;
  const lines = text.split('\n');
  const last = lastContentLine(lines);
  if (last <= firstContentLine(lines) || last < 1) return text;
  const line = lines[last].trim();
  if (!signatureNameLine.test(line) || !isSignOffLine(lines[last - 1])) return text;
  const lower = line.toLowerCase();
  const full = (spec.author?.name ?? '').trim().toLowerCase();
  const own = [spec.author?.firstName?.trim().toLowerCase() ?? '', full, ...full.split(/\s+/)];
  if (own.some((name) => name !== '' && lower.startsWith(name))) return text;
  if ((spec.recipients ?? []).some((recipient) => recipient.name === line)) return text;
  lines[last] = signoff;
  return lines.join('\n');
}

const germanClosingComma =
  /^([ \t]*(?:(?:mit )?(?:freundlichen|viele|liebe|beste|herzliche|freundliche) grüßen?|(?:(?:viele|liebe|beste) )?grüße|gruß)),[ \t]*$/gimu;

function replaceDashes(text: string, kind: FormatKind): string {
  let out = text
    .replace(/(\d) ?[–—] ?(\d)/gu, '$1-$2')
    .replace(/(?<![ \t])[ \t]+[–—][ \t]+/gu, ', ')
    .replace(/(?<=\S)—(?=\S)/gu, ', ')
    .replace(/(\p{L})([.!?]?)[ \t]+-[ \t]+(?=\p{L})/gu, (_m, letter: string, mark: string) =>
      mark ? `${letter}${mark} ` : `${letter}, `,
    )
    .replace(/, *,/gu, ',');
  if (kind === 'bullets') out = out.replace(/^[–—][ \t]+/gmu, '- ');
  return out;
}

const emojiPattern =
  /(?![©®™‼⁉])\p{Extended_Pictographic}[\u{FE0F}\u{1F3FB}-\u{1F3FF}]?(?:\u200D\p{Extended_Pictographic}[\u{FE0F}\u{1F3FB}-\u{1F3FF}]?)*|\u{FE0F}|[\u{1F1E6}-\u{1F1FF}]/gu;

function removeEmoji(text: string): string {
  return text
    .replace(emojiPattern, '')
    .replace(/[ \t]{2,}/gu, ' ')
    .replace(/[ \t]+(?=[.,!?])/gu, '')
    .replace(/(?<![ \t])[ \t]+$/gmu, '');
}

export function softenExclamations(text: string): string {
  return text
    .replace(/(?<=[?？]|\.\.\.|…)[!！]+/gu, '')
    .replace(/(?<![!！])[!！]+(?=[?？])/gu, '')
    .replace(
      /([\p{L}\p{N}\p{Extended_Pictographic}\u{FE0F})"'’”»])[ \t]*[!！]+(?![!！=A-Za-z0-9_])/gu,
      '$1.',
    );
}

// ---------------------------------------------------------------------------
// HTML

const activeTagSet = new Set(activeHtmlTags);
const tagName = /[A-Za-z][A-Za-z0-9-]*/y;
const eventHandler = /(?<!\s)\s+on[a-z]+=(?:"[^"]*"|'[^']*'|[^\s>"']*)/giu;

/** End of the tag that starts at `at` (after its ">"), or -1 when it is no tag. */
function tagEnd(text: string, from: number): number {
  let quote = '';
  for (let i = from; i < text.length; i += 1) {
    const ch = text[i];
    // A "<" always ends the scan, so each character is visited by at most one tag.
    if (ch === '<') return -1;
    if (quote) {
      if (ch === quote) quote = '';
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (ch === '>') {
      return i + 1;
    }
  }
  return -1;
}

function removeActiveHtml(text: string): string {
  let out = '';
  let at = 0;
  let i = text.indexOf('<');
  while (i !== -1) {
    const nameAt = text[i + 1] === '/' ? i + 2 : i + 1;
    tagName.lastIndex = nameAt;
    const name = tagName.exec(text);
    const end = name ? tagEnd(text, nameAt + name[0].length) : -1;
    if (name === null || end === -1) {
      i = text.indexOf('<', i + 1);
      continue;
    }
    if (activeTagSet.has(name[0].toLowerCase())) {
      // The tag goes with the blanks around it; one blank stands in their place.
      let start = i;
      while (start > at && isBlankChar(text[start - 1])) start -= 1;
      let next = end;
      while (isBlankChar(text[next])) next += 1;
      out += text.slice(at, start);
      if ((start < i || next > end) && !out.endsWith(' ')) out += ' ';
      at = next;
    } else {
      out += text.slice(at, i) + text.slice(i, end).replace(eventHandler, '');
      at = end;
    }
    i = text.indexOf('<', at);
  }
  return out + text.slice(at);
}

const activeSourceTag = /<(?:script|iframe|img|svg|object|embed)(?![A-Za-z0-9-])/iu;

// ---------------------------------------------------------------------------
// Chat filler

const stopInputWords = new Set([
  'would',
  'great',
  'nice',
  'know',
  'with',
  'that',
  'this',
  'your',
  'about',
  'there',
  'have',
  'just',
  'really',
  'from',
  'wäre',
  'mich',
  'dich',
  'einfach',
]);

function longWords(text: string): string[] {
  return Array.from(text.toLowerCase().matchAll(/\p{L}{4,}/gu), (m) => m[0]);
}

const A = "['\u2019]?";
const S = "[']?";
const fillerForms: readonly { start: RegExp; later?: RegExp }[] = [
  { start: /^(?:(?:just|so) )?let me know/ },
  {
    start: new RegExp(
      `^(?:it|that)(?:${A}d| would)? be (?:(?:so|really) )?(?:great|nice|lovely|awesome|fun|good|cool) to (?:catch up|see you|hang out|chat|hear from you|have you|connect)`,
    ),
  },
  {
    start: new RegExp(
      `^(?:would be|it${S}s been|been) (?:(?:so|really) )?(?:great|nice|good|fun|ages|a while)`,
    ),
    later: /(?<![\p{L}\p{M}\p{N}])(?:catch up|see you|chat|hang out)(?![\p{L}\p{M}\p{N}])/iu,
  },
  { start: new RegExp(`^(?:(?:i${S}m|i am) )?(?:really )?looking forward to`) },
  {
    start: new RegExp(
      `^(?:i )?hope (?:you${A}re|you are|all is|everything${A}s|everything is|you${A}ve been|your day(?: is)?|your week(?: is)?)(?: (?:doing well|going well|well|good|fine|great))?`,
    ),
  },
  { start: /^hope to hear from you/ },
  { start: /^(?:talk|speak|chat)(?: to you)? soon/ },
  { start: new RegExp(`^can${A}t wait`) },
  { start: /^(?:that )?sounds (?:good|great|fun|like a plan)[.!]*$/ },
  { start: /^no (?:pressure|worries)(?: if not)?/ },
  { start: /^feel free to/ },
  { start: /^(?:sag|gib)(?: mir)?(?: (?:einfach|kurz))? bescheid/ },
  { start: /^lass(?: es)? mich wissen/ },
  { start: /^melde? dich(?: (?:einfach|gerne|kurz))?/ },
  {
    start:
      /^(?:ich )?freue? mich(?: schon)? (?:darauf|drauf|auf deine antwort|auf ihre antwort|von dir zu hören|von ihnen zu hören|dich zu sehen)/,
  },
  {
    start: /^(?:es )?wäre(?: (?:echt|wirklich|so))? (?:schön|toll|super|cool|nett)/,
    later:
      /(?<![\p{L}\p{M}\p{N}])(?:sehen|wiederzusehen|quatschen|treffen|austauschen|hören)(?![\p{L}\p{M}\p{N}])/iu,
  },
  {
    start: new RegExp(
      `^ich hoffe,? (?:es geht dir gut|dir geht${A}s gut|alles ist gut|bei dir ist alles gut)`,
    ),
  },
].map(({ start, later }) => ({
  start: new RegExp(
    start.source.endsWith('$') ? start.source : `${start.source}(?![\\p{L}\\p{M}\\p{N}])`,
    'iu',
  ),
  later,
}));

export function isFillerSentence(sentence: string): boolean {
  for (const form of fillerForms) {
    const m = form.start.exec(sentence);
    if (m === null) continue;
    if (form.later === undefined || form.later.test(sentence.slice(m[0].length))) return true;
  }
  return false;
}

function isEmojiPart(cp: number): boolean {
  return (
    cp === 0xfe0f ||
    cp === 0x200d ||
    (cp >= 0x1f3fb && cp <= 0x1f3ff) ||
    /\p{Extended_Pictographic}/u.test(String.fromCodePoint(cp))
  );
}

function isRunBlank(ch: string): boolean {
  return ch === ' ' || ch === '\t' || ch === '\u00a0';
}

/** Start of the emoji run (with its blanks) that ends the text, or -1. */
function trailingEmojiRun(text: string): number {
  let i = text.length;
  let sawEmoji = false;
  while (i > 0) {
    const cp = text.codePointAt(i - 1) ?? 0;
    const lowSurrogate = cp >= 0xdc00 && cp <= 0xdfff && i >= 2;
    const full = lowSurrogate ? (text.codePointAt(i - 2) ?? 0) : cp;
    const width = lowSurrogate && full > 0xffff ? 2 : 1;
    const ch = text.slice(i - width, i);
    if (isEmojiPart(full)) sawEmoji = true;
    else if (!isRunBlank(ch)) break;
    i -= width;
  }
  return sawEmoji ? i : -1;
}

/** Length of the emoji run (emoji followed by blanks) that opens the text. */
function leadingEmojiRun(text: string): number {
  let i = 0;
  let sawEmoji = false;
  while (i < text.length) {
    const cp = text.codePointAt(i) ?? 0;
    const width = cp > 0xffff ? 2 : 1;
    if (isEmojiPart(cp)) sawEmoji = true;
    else if (!(sawEmoji && isRunBlank(text[i]))) break;
    i += width;
  }
  return sawEmoji ? i : 0;
}

const sentenceBreak = /(?<![.!?…])[.!?…]+[ \t\u00a0]+|(?<!\n)\n+/gu;

function lastSentenceStart(text: string): number {
  let start = -1;
  sentenceBreak.lastIndex = 0;
  for (const m of text.matchAll(sentenceBreak)) {
    const at = m.index + m[0].length;
    if (at < text.length) start = at;
  }
  return start;
}

function sentenceCore(sentence: string): string {
  let core = sentence.slice(leadingEmojiRun(sentence));
  const trail = trailingEmojiRun(core);
  if (trail > 0) core = core.slice(0, trail);
  return core.trim();
}

function endsWithFiller(text: string): boolean {
  const start = lastSentenceStart(text);
  return start > 0 && isFillerSentence(sentenceCore(text.slice(start)));
}

export function trimChatFiller(text: string, input: string): string {
  const inputWords = new Set(longWords(input ?? '').filter((word) => !stopInputWords.has(word)));
  let current = text.trimEnd();
  let emoji = '';
  let removed = false;
  for (let round = 0; round < 6; round += 1) {
    const run = trailingEmojiRun(current);
    if (run > 0 && endsWithFiller(current.slice(0, run).trimEnd())) {
      if (emoji === '') emoji = current.slice(run).trim();
      current = current.slice(0, run).trimEnd();
      continue;
    }
    const start = lastSentenceStart(current);
    if (start === -1) break;
    const sentence = current.slice(start);
    const core = sentenceCore(sentence);
    if (!isFillerSentence(core) || longWords(core).some((word) => inputWords.has(word))) break;
    const lead = leadingEmojiRun(sentence);
    if (emoji === '' && lead > 0) emoji = sentence.slice(0, lead).trim();
    current = current.slice(0, start).trimEnd();
    removed = true;
  }
  if (!removed) return text;
  return emoji ? `${current} ${emoji}` : current;
}

// ---------------------------------------------------------------------------
// The cleaner

function wordCount(line: string): number {
  const trimmed = line.trim();
  return trimmed === '' ? 0 : trimmed.split(/[ \t]+/).length;
}

function firstLineStep(text: string, change: (line: string) => string): string {
  const lines = text.split('\n');
  const first = firstContentLine(lines);
  if (first === -1) return text;
  lines[first] = change(lines[first]);
  return lines.join('\n');
}

export function cleanModelOutput(raw: string | null | undefined, spec: CleanSpec): CleanResult {
  const fixes: CleanFix[] = [];
  const note = (label: CleanFix) => {
    if (!fixes.includes(label)) fixes.push(label);
  };
  let text = (raw ?? '').replace(/\r\n?/g, '\n');
  const step = (label: CleanFix, next: string) => {
    if (next !== text) note(label);
    text = next;
  };
  const source = (spec.source?.text ?? '').replace(/\r\n?/g, '\n');
  const kind = spec.format?.kind ?? 'free';
  const code = languageCode(spec.outputLanguage?.code);
  const keep = spec.preserve?.keepOriginal === true;

  step('think', stripReasoning(text));
  step('delimiter', removeMarkers(text));
  text = text.trim();
  step('fence', unfence(text, source));
  step('quotes', unquote(text, source));

  const leadIns = new Set<CleanFix>();
  text = removeLeadIns(text, source, leadIns);
  for (const label of ['label', 'preamble'] as const) if (leadIns.has(label)) note(label);

  step('postamble', removeClosingOffers(text, source));
  step('fence', unfence(text, source));

  if (!spec.format?.subject && !/^\s*subject\s*:/iu.test(source)) {
    step('subject', text.replace(subjectLine, ''));
  }
  if (spec.format?.subject) {
    const word = emailPhrasesFor(code).subject;
    if (word !== 'Subject') {
      step(
        'subject-label',
        text.replace(subjectLabel, (_m, a = '', b = '') => `${a}${word}${b}:`),
      );
    }
  }

  const lines = text.split('\n');
  const first = firstContentLine(lines);
  if (first !== -1 && wordCount(lines[first]) <= 8) {
    step(
      'greeting-pronoun',
      firstLineStep(text, (line) =>
        greetingPronounTest.test(line) ? mendGreetingPronoun(line) : line,
      ),
    );
    step(
      'greeting-name',
      firstLineStep(text, (line) => {
        const mended = removeGreetingNames(line);
        return mended.trim() === '' ? line : mended;
      }),
    );
  }

  if (kind === 'paragraph') step('paragraph', toParagraph(text));
  if (kind === 'bullets') step('bullets', unifyBullets(text));
  if (kind === 'chat') {
    step('chat-greeting', removeChatGreeting(text));
    step('chat-signoff', removeChatSignoff(text, spec.author));
  }
  if (
    (kind === 'chat' || spec.length?.ceiling === true) &&
    (spec.task === 'generate' || spec.task === 'reply') &&
    !keep
  ) {
    step('chat-filler', trimChatFiller(text, `${spec.instruction ?? ''}\n${source}`));
  }

  step('placeholder-name', fillAuthorPlaceholders(text, spec.author ?? {}));
  if ((spec.recipients ?? []).length === 1) {
    const callName = spec.recipients[0].callName;
    step(
      'placeholder-recipient',
      text.replace(recipientPlaceholder, () => callName),
    );
  }
  step('signoff-name', fixSignoffName(text, spec));
  if (code === 'de') step('closing-comma', text.replace(germanClosingComma, '$1'));
  if (spec.rules?.noDashes) step('dashes', replaceDashes(text, kind));
  if (spec.emoji?.max === 0 && !spec.emoji.keepSource) step('emoji', removeEmoji(text));
  if (spec.learned?.noExclamation) step('learned-exclamation', softenExclamations(text));
  if (!activeSourceTag.test(source)) step('html', removeActiveHtml(text));
  if (spec.kit?.checks.terms) step('kit-terms', replaceKitTerms(text, spec).text);
  if (spec.task === 'grammar' && !keep) {
    step('common-errors', applyRuleFixes(text, code).text);
    if (code === 'en' || code === 'de') {
      step(
        'sentence-case',
        text.replace(
          /(^|[.!?][ \t]+)(\p{Ll})/gu,
          (_m, before: string, letter: string) => before + letter.toUpperCase(),
        ),
      );
    }
  }
  step(
    'whitespace',
    text
      .replace(/(?<![ \t])[ \t]+$/gmu, '')
      .replace(/\n{3,}/g, '\n\n')
      .trim(),
  );
  return { text, fixes };
}
