// Every translation must mirror the English table: same keys, same kinds, the plural forms
// of its language, and the same placeholders.
import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { isPluralMessage, type Table } from './lookup';

const dir = join(__dirname, 'locales');
const read = (code: string) => JSON.parse(readFileSync(join(dir, `${code}.json`), 'utf8')) as Table;
const en = read('en');
const codes = readdirSync(dir)
  .filter((f) => f.endsWith('.json') && f !== 'en.json')
  .map((f) => f.slice(0, -5))
  .sort();

const forms: Record<string, string[]> = {
  ar: ['zero', 'one', 'two', 'few', 'many', 'other'],
  ja: ['other'],
  ko: ['other'],
  zh: ['other'],
};

function leaves(table: Table, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [name, node] of Object.entries(table)) {
    const key = prefix + name;
    if (node && typeof node === 'object' && !isPluralMessage(node)) {
      for (const [k, v] of leaves(node as Table, key + '.')) out.set(k, v);
    } else out.set(key, node);
  }
  return out;
}

const placeholders = (s: string) => [...new Set(s.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();
const english = leaves(en);

describe('translations', () => {
  it('are the ten languages', () => {
    expect(codes).toEqual(['ar', 'de', 'es', 'fr', 'it', 'ja', 'ko', 'pt', 'tr', 'zh']);
  });

  it.each(codes)('%s mirrors the English table', (code) => {
    const table = leaves(read(code));
    expect([...table.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [key, source] of english) {
      const text = table.get(key);
      if (typeof source === 'string') {
        expect(typeof text, key).toBe('string');
        expect(placeholders(text as string), key).toEqual(placeholders(source));
        if (source.includes('Tolvane')) expect(text, key).toContain('Tolvane');
      } else {
        expect(isPluralMessage(text), key).toBe(true);
        const plural = text as Record<string, string>;
        expect(Object.keys(plural), key).toEqual(forms[code] ?? ['one', 'other']);
        const fixedNumber = code === 'ar' ? ['zero', 'one', 'two'] : [];
        for (const [form, s] of Object.entries(plural)) {
          if (fixedNumber.includes(form)) continue;
          expect(placeholders(s), `${key}.${form}`).toEqual(
            placeholders((source as Record<string, string>).other),
          );
        }
      }
    }
  });
});
