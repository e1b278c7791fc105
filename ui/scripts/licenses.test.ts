// The licence notice as the build writes it, from this checkout's node_modules and the
// machine's Debian packages.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const ui = join(__dirname, '..');
let dir = '';
let html = '';

const section = (id: string) => {
  const m = new RegExp(`<section id="${id}">([\\s\\S]*?)</section>`).exec(html);
  return m?.[1] ?? '';
};
const names = (id: string) => [...section(id).matchAll(/<h3>([^<]+?) <span/g)].map((m) => m[1]);

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'licenses-'));
  const out = join(dir, 'notice.html');
  execFileSync(process.execPath, [join(ui, 'scripts', 'licenses.mjs'), out]);
  html = readFileSync(out, 'utf8');
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe('third-party licence notice', () => {
  it('is one self-contained document with its title, heading and styles, without scripts', () => {
    expect(html).toContain('<title>Tolvane third-party licenses</title>');
    expect(html).toContain('<h1>Third-party licenses</h1>');
    expect(html.match(/<style>/g)).toHaveLength(1);
    expect(html).toContain('max-width: 860px');
    expect(html).toContain('prefers-color-scheme: dark');
    expect(html).not.toMatch(/<script|<link|\son[a-z]+=/i);
  });

  it('lists the page packages that reach the bundle, with version, licence, source and text', () => {
    const page = names('page');
    expect(page).toEqual(expect.arrayContaining(['svelte', '@sveltejs/kit']));
    // Build tools, compilers and test runners never reach the page.
    for (const tool of [
      'vite',
      'vitest',
      'typescript',
      'acorn',
      'jsdom',
      'playwright-core',
      'magic-string',
    ])
      expect(page).not.toContain(tool);
    const svelte = JSON.parse(readFileSync(join(ui, 'node_modules/svelte/package.json'), 'utf8'));
    const entry =
      /<h3>svelte <span class="version">([^<]+)<\/span><\/h3>\s*<p>License: ([^<]+)<\/p>\s*<p>Source: <a href="([^"]+)"[\s\S]*?<pre>([\s\S]*?)<\/pre>/.exec(
        section('page'),
      );
    expect(entry?.[1]).toBe(svelte.version);
    expect(entry?.[2]).toBe('MIT');
    expect(entry?.[3]).toMatch(/^https:\/\/github\.com\/sveltejs\/svelte/);
    expect(entry?.[4]).toContain('Permission is hereby granted');
  });

  it.skipIf(!existsSync('/usr/share/doc/libsqlite3-0/copyright'))(
    'lists the core libraries from their Debian copyright files',
    () => {
      const core = names('core');
      expect(core).toContain('libsqlite3-0');
      expect(core.every((n) => existsSync(`/usr/share/doc/${n}/copyright`))).toBe(true);
      // Licence texts are escaped, not markup.
      expect(section('core')).not.toMatch(/<pre>[^<]*<(?!\/pre>)/);
    },
  );
});
