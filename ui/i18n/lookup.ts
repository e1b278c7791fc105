// Pure pieces of the message lookup: walking a table, plural forms, placeholders.

export type PluralForm = 'zero' | 'one' | 'two' | 'few' | 'many' | 'other';
export type PluralMessage = Partial<Record<PluralForm, string>> & { other: string };
export type Message = string | PluralMessage;
export type Params = Record<string, unknown>;
export interface Table {
  [name: string]: unknown;
}

const pluralForms = new Set<string>(['zero', 'one', 'two', 'few', 'many', 'other']);

export function isPluralMessage(node: unknown): node is PluralMessage {
  if (!node || typeof node !== 'object' || Array.isArray(node)) return false;
  const entries = Object.entries(node);
  if (!entries.some(([name]) => name === 'other')) return false;
  return entries.every(([name, value]) => pluralForms.has(name) && typeof value === 'string');
}

/** The message at a dotted key, or undefined when the key names nothing or a group. */
export function findMessage(table: Table, key: string): Message | undefined {
  let node: unknown = table;
  for (const segment of key.split('.')) {
    if (!node || typeof node !== 'object' || !Object.hasOwn(node, segment)) return undefined;
    node = (node as Table)[segment];
  }
  if (typeof node === 'string' || isPluralMessage(node)) return node;
  return undefined;
}

const pluralRules = new Map<string, Intl.PluralRules | null>();

function rulesFor(locale: string): Intl.PluralRules | null {
  if (!pluralRules.has(locale)) {
    try {
      pluralRules.set(locale, new Intl.PluralRules(locale));
    } catch {
      pluralRules.set(locale, null);
    }
  }
  return pluralRules.get(locale) ?? null;
}

export function pluralCategory(locale: string, count: number): PluralForm {
  const rules = rulesFor(locale);
  if (!rules) return count === 1 ? 'one' : 'other';
  return rules.select(count) as PluralForm;
}

export function choosePlural(message: PluralMessage, locale: string, params?: Params): string {
  const count = params?.count;
  if (typeof count !== 'number') return message.other;
  return message[pluralCategory(locale, count)] ?? message.other;
}

const numberFormats = new Map<string, Intl.NumberFormat | null>();

function formatNumber(locale: string, n: number): string {
  if (!numberFormats.has(locale)) {
    try {
      numberFormats.set(locale, new Intl.NumberFormat(locale));
    } catch {
      numberFormats.set(locale, null);
    }
  }
  const format = numberFormats.get(locale);
  if (!format) return String(n);
  try {
    return format.format(n);
  } catch {
    return String(n);
  }
}

/** Fills {name} placeholders; numbers are written for the locale. Inserted text is not rescanned. */
export function interpolate(text: string, params: Params | undefined, locale: string): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    if (!Object.hasOwn(params, name) || params[name] === undefined) return whole;
    const value = params[name];
    return typeof value === 'number' ? formatNumber(locale, value) : String(value);
  });
}
