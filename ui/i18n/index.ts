// The page's message lookup and interface language. English is bound in; each translation
// is loaded the first time its language is applied and kept for the life of the page.
import { writable, type Readable } from 'svelte/store';
import en from './locales/en.json';
import {
  choosePlural,
  findMessage,
  interpolate,
  type Message,
  type Params,
  type Table,
} from './lookup';
import { makeFormatters, type Formatters } from './format';
import {
  DEFAULT_LANGUAGE,
  isRightToLeft,
  localeTag,
  normalizeLanguage,
  type LanguageCode,
} from './languages';

export * from './languages';
export type { Formatters } from './format';
export type { Message, Params, PluralMessage, Table } from './lookup';

export type Translator = (key: string, fallback?: Message, params?: Params) => string;

const english = en as Table;

type Loader = (code: string) => Promise<Table | null>;

const bundled = import.meta.glob<{ default: Table }>(['./locales/*.json', '!./locales/en.json']);

const bundledLoader: Loader = async (code) => {
  const load = bundled[`./locales/${code}.json`];
  if (!load) return null;
  return (await load()).default;
};

let loader: Loader = bundledLoader;
const tables = new Map<string, Table>([['en', english]]);

function makeTranslator(table: Table, code: string): Translator {
  const locale = localeTag(code);
  return (key, fallback, params) => {
    let message = findMessage(table, key);
    let rulesLocale = locale;
    if (message === undefined && table !== english) {
      message = findMessage(english, key);
      rulesLocale = 'en';
    }
    if (message === undefined) {
      if (fallback === undefined) return key;
      message = fallback;
      rulesLocale = 'en';
    }
    const text = typeof message === 'string' ? message : choosePlural(message, rulesLocale, params);
    return interpolate(text, params, locale);
  };
}

let applied: LanguageCode = DEFAULT_LANGUAGE;
let lookup: Translator = makeTranslator(english, DEFAULT_LANGUAGE);
let latestRequest = 0;
const listeners = new Set<(code: string) => void>();

const languageStore = writable<LanguageCode>(DEFAULT_LANGUAGE);
const messagesStore = writable<Table>(english);
const translatorStore = writable<Translator>(lookup);
const formattersStore = writable<Formatters>(makeFormatters(localeTag(DEFAULT_LANGUAGE)));

export const currentLanguage: Readable<LanguageCode> = { subscribe: languageStore.subscribe };
export const messages: Readable<Table> = { subscribe: messagesStore.subscribe };
/** The lookup function of the current language; rebuilt when the language or table changes. */
export const t: Readable<Translator> = { subscribe: translatorStore.subscribe };
export const fmt: Readable<Formatters> = { subscribe: formattersStore.subscribe };

/** The same lookup for code outside reactive bindings. */
export function translate(key: string, fallback?: Message, params?: Params): string {
  return lookup(key, fallback, params);
}

export function hasMessage(key: string): boolean {
  return findMessage(english, key) !== undefined;
}

export function getLanguage(): LanguageCode {
  return applied;
}

function notify(listener: (code: string) => void, code: string): void {
  try {
    listener(code);
  } catch (e) {
    console.error('Language change listener failed:', e);
  }
}

/** Calls the listener now and after every language change; answers its remover. */
export function onLanguageChange(listener: (code: string) => void): () => void {
  listeners.add(listener);
  notify(listener, applied);
  return () => {
    listeners.delete(listener);
  };
}

function apply(code: LanguageCode, table: Table): void {
  applied = code;
  lookup = makeTranslator(table, code);
  messagesStore.set(table);
  languageStore.set(code);
  translatorStore.set(lookup);
  formattersStore.set(makeFormatters(localeTag(code)));
  if (typeof document !== 'undefined') {
    document.documentElement.lang = localeTag(code);
    document.documentElement.dir = isRightToLeft(code) ? 'rtl' : 'ltr';
  }
  for (const listener of [...listeners]) notify(listener, code);
}

/** Loads and applies a language; when requests overlap, the latest one wins. */
export async function setLanguage(value: unknown): Promise<void> {
  const code = normalizeLanguage(value);
  const request = ++latestRequest;
  let table = tables.get(code);
  if (!table) {
    try {
      const loaded = await loader(code);
      if (loaded) {
        tables.set(code, loaded);
        table = loaded;
      }
    } catch (e) {
      console.error(`Failed to load the ${code} translations:`, e);
    }
  }
  if (request !== latestRequest) return;
  apply(code, table ?? english);
}

/** Test seam: replaces how translations are fetched and empties the cache of them. */
export function setTranslationLoader(next: Loader | null): void {
  loader = next ?? bundledLoader;
  for (const code of [...tables.keys()]) if (code !== 'en') tables.delete(code);
}
