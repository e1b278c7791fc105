import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import {
  currentLanguage,
  fmt,
  hasMessage,
  languageDisplayName,
  normalizeLanguage,
  onLanguageChange,
  setLanguage,
  setTranslationLoader,
  t,
  translate,
  type Table,
} from '$i18n';
import { findMessage, interpolate, choosePlural } from './lookup';

const itemCount = { one: '{count} item', other: '{count} items' };

afterEach(async () => {
  setTranslationLoader(null);
  await setLanguage('en');
});

describe('lookup', () => {
  const table: Table = {
    settings: { kit: { title: 'Firmen-Kit' } },
    history: { itemCount },
    odd: { count: 3, noOther: { one: 'x' } },
  };

  it.each([
    ['settings.kit.title', 'Firmen-Kit'],
    ['history.itemCount.one', '{count} item'],
    ['settings.kit', undefined],
    ['odd.count', undefined],
    ['odd.noOther', undefined],
    ['settings.kit.title.more', undefined],
    ['no.such.key', undefined],
  ])('finds %s', (key, expected) => {
    expect(findMessage(table, key)).toBe(expected);
  });

  it('falls back from the current table to English, then the fallback, then the key', async () => {
    setTranslationLoader(async () => ({ settings: { title: 'Einstellungen' } }));
    await setLanguage('de');
    const tr = get(t);
    expect(tr('settings.title', 'Settings')).toBe('Einstellungen');
    expect(tr('settings.done', 'Done')).toBe('Done'); // only in English
    expect(tr('settings.unknownKey', 'Company kit')).toBe('Company kit');
    expect(tr('no.such.key')).toBe('no.such.key');
    expect(tr('settings.group', 'Groups')).toBe('Groups'); // a group is not a message
  });

  it('chooses English plural forms and keeps placeholders without parameters', () => {
    expect(translate('x.y', itemCount, { count: 1 })).toBe('1 item');
    expect(translate('x.y', itemCount, { count: 0 })).toBe('0 items');
    expect(translate('x.y', itemCount, { count: 1.5 })).toBe('1.5 items');
    expect(translate('x.y', itemCount)).toBe('{count} items');
    expect(translate('x.y', itemCount, { count: '3' })).toBe('3 items');
    expect(translate('x.y', 'e.g. Hello {name},')).toBe('e.g. Hello {name},');
    expect(translate('x.y', 'Failed ({detail})', { other: 1 })).toBe('Failed ({detail})');
  });

  it('selects the Arabic and East Asian categories', () => {
    const ar = { zero: 'z', one: 'o', two: 't', few: 'f {count}', many: 'm {count}', other: 'x' };
    expect([0, 1, 2, 3, 11, 100].map((count) => choosePlural(ar, 'ar', { count }))).toEqual([
      'z',
      'o',
      't',
      'f {count}',
      'm {count}',
      'x',
    ]);
    const fr = { one: 'un', other: 'autres' };
    expect(choosePlural(fr, 'fr', { count: 1_000_000 })).toBe('autres'); // "many" missing
    for (const locale of ['ja', 'ko', 'zh-CN']) {
      expect(choosePlural({ one: 'one', other: 'other' }, locale, { count: 1 })).toBe('other');
    }
  });

  it('writes numbers for the current language and inserts text unchanged', async () => {
    expect(interpolate('{count}', { count: 1234 }, 'en')).toBe('1,234');
    expect(interpolate('{count}', { count: 1234 }, 'de')).toBe('1.234');
    expect(interpolate('{count}', { count: '1234' }, 'de')).toBe('1234');
    expect(interpolate('{a}{b}', { a: '{b}', b: 'B' }, 'en')).toBe('{b}B');
    setTranslationLoader(async () => ({}));
    await setLanguage('de');
    expect(translate('x', '{count} words', { count: 1234 })).toBe('1.234 words');
  });

  it('knows which keys the English table holds', () => {
    expect(hasMessage('errors.code.PASTE_NO_TARGET')).toBe(true);
    expect(hasMessage('settings.length.wordCount')).toBe(true);
    expect(hasMessage('settings.length')).toBe(false);
    expect(hasMessage('errors.code.SOME_NEW_CODE')).toBe(false);
  });
});

describe('normalizeLanguage', () => {
  it.each([
    ['pt-BR', 'pt'],
    ['  DE  ', 'de'],
    ['zh-Hans', 'zh'],
    ['pt_BR', 'en'],
    ['xx', 'en'],
    ['', 'en'],
    [undefined, 'en'],
    ['ar', 'ar'],
  ])('%s gives %s', (value, code) => {
    expect(normalizeLanguage(value)).toBe(code);
  });
});

describe('setLanguage', () => {
  it('lets the latest request win whichever load finishes first, and keeps both tables', async () => {
    const resolvers: Record<string, (t: Table) => void> = {};
    const loader = vi.fn(
      (code: string) => new Promise<Table>((resolve) => (resolvers[code] = resolve)),
    );
    setTranslationLoader(loader);
    const de = setLanguage('de');
    const fr = setLanguage('fr');
    resolvers.fr({ settings: { title: 'Réglages' } });
    await fr;
    resolvers.de({ settings: { title: 'Einstellungen' } });
    await de;
    expect(get(currentLanguage)).toBe('fr');
    expect(translate('settings.title', 'Settings')).toBe('Réglages');
    await setLanguage('de');
    expect(translate('settings.title', 'Settings')).toBe('Einstellungen');
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it('sets the document language and direction', async () => {
    await setLanguage('ar');
    expect(document.documentElement.dir).toBe('rtl');
    expect(document.documentElement.lang).toBe('ar');
    await setLanguage('zh');
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(document.documentElement.dir).toBe('ltr');
  });

  it('loads the real translations lazily', async () => {
    await setLanguage('ar');
    expect(translate('settings.title', 'Settings')).toBe('الإعدادات');
    expect(translate('settings.length.wordCount', itemCount, { count: 2 })).toBe('كلمتان');
  });

  it('applies the code in English texts when its table cannot be loaded, and retries later', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    setTranslationLoader(async () => {
      if (fail) throw new Error('offline');
      return { settings: { title: 'Ayarlar' } };
    });
    await setLanguage('tr');
    expect(get(currentLanguage)).toBe('tr');
    expect(translate('settings.title', 'Settings')).toBe('Settings');
    expect(error).toHaveBeenCalledWith('Failed to load the tr translations:', expect.any(Error));
    fail = false;
    await setLanguage('tr');
    expect(translate('settings.title', 'Settings')).toBe('Ayarlar');
    error.mockRestore();
  });

  it('calls listeners at once and on every change; a failing one does not stop the others', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    const offBad = onLanguageChange(() => {
      throw new Error('boom');
    });
    const offGood = onLanguageChange((code) => seen.push(code));
    await setLanguage('es');
    await setLanguage('es');
    offGood();
    await setLanguage('en');
    offBad();
    expect(seen).toEqual(['en', 'es', 'es']);
    expect(error).toHaveBeenCalledWith('Language change listener failed:', expect.any(Error));
    error.mockRestore();
  });
});

describe('fmt', () => {
  const now = Date.UTC(2026, 0, 15, 12);
  it.each([
    [-10, '10 seconds ago'],
    [-90, '1 minute ago'],
    [36 * 3600, 'in 2 days'],
    [-45 * 86400, 'last month'],
    [-400 * 86400, 'last year'],
    [-86400, 'yesterday'],
    [0, 'now'],
    [-0.4, 'now'],
  ])('relative of %i s', (seconds, text) => {
    expect(get(fmt).relative(now + seconds * 1000, now)).toBe(text);
  });

  it('gives invalid times back as their text', () => {
    expect(get(fmt).relative('not a date', now)).toBe('not a date');
    expect(get(fmt).date('not a date')).toBe('not a date');
  });
});

describe('languageDisplayName', () => {
  it('names writing languages in the locale', () => {
    expect(languageDisplayName('German', 'fr')).toBe('Allemand');
    expect(languageDisplayName('Klingon', 'fr')).toBe('Klingon');
    expect(languageDisplayName('German', 'not a locale!')).toBe('German');
  });
});
