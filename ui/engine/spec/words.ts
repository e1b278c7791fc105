// Pattern helpers shared by the language, fact and brief readers.
//
// Every pattern built here is a flat alternation of literal words between
// look-arounds, so matching stays linear in the length of the text.

/** A character that continues a word: letters and digits of every script (and combining marks). */
export const WORD_CHAR = '[\\p{L}\\p{M}\\p{N}]';
const BEFORE = `(?<!${WORD_CHAR})`;
const AFTER = `(?!${WORD_CHAR})`;

export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/**
 * One alternative of a word list: special characters escaped, a blank standing for
 * one or more whitespace characters, and a word ending in "+" that may go on with
 * further letters.
 */
export function wordAlternative(word: string): string {
  return word
    .split(' ')
    .map((part) =>
      part.endsWith('+') ? `${escapeRegExp(part.slice(0, -1))}[\\p{L}\\p{M}]*` : escapeRegExp(part),
    )
    .join('\\s+');
}

/** Alternatives longest first, so a longer phrase wins over its own prefix. */
export function alternation(words: readonly string[]): string {
  return [...words]
    .sort((a, b) => b.length - a.length)
    .map(wordAlternative)
    .join('|');
}

/** A pattern that finds any of the words as a whole word, ignoring case. */
export function wordsPattern(words: readonly string[], flags = 'giu'): RegExp {
  return new RegExp(`${BEFORE}(?:${alternation(words)})${AFTER}`, flags);
}

/** A pattern that holds when the text opens with one of the words, ending as a word. */
export function openingPattern(words: readonly string[], prefix = ''): RegExp {
  return new RegExp(`^${prefix}(?:${alternation(words)})${AFTER}`, 'iu');
}

export function containsWord(text: string, pattern: RegExp): boolean {
  pattern.lastIndex = 0;
  const found = pattern.test(text);
  pattern.lastIndex = 0;
  return found;
}

/** Runs of whitespace become one blank, then the text is trimmed. */
export function collapseBlanks(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/**
 * The trimmed text with each whitespace run reduced to one character: a line feed
 * when the run holds a line break, else a blank. Patterns that read a short note
 * run on this form, so no quantifier ever has a long run of blanks to retry.
 */
export function squashBlanks(text: string): string {
  return text.trim().replace(/\s+/g, (run) => (/[\r\n]/.test(run) ? '\n' : ' '));
}

/** The text without the trailing characters that `drop` accepts (scanned by hand). */
export function trimEndWhile(text: string, drop: (ch: string) => boolean): string {
  let end = text.length;
  while (end > 0) {
    let start = end - 1;
    const low = text.charCodeAt(start);
    if (low >= 0xdc00 && low <= 0xdfff && start > 0) {
      const high = text.charCodeAt(start - 1);
      if (high >= 0xd800 && high <= 0xdbff) start -= 1;
    }
    if (!drop(text.slice(start, end))) break;
    end = start;
  }
  return text.slice(0, end);
}
