// The settings panel in Chromium as a user uses it, against the built page (ui/build) with
// a bridge double in place of the core. Builds nothing: run `npx vite build` in ui first.
// Ends with one line "N passed, N failed"; exits non-zero on any failure.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = join(ui, 'build');
const shots = join(ui, 'test-results', 'browser-page');
const origin = 'http://tolvane.page.test';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// The page boots from one inline script; allow exactly it, as the core's policy does.
function policy(indexHtml) {
  const hashes = [...indexHtml.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
    (m) => `'sha256-${createHash('sha256').update(m[1]).digest('base64')}'`,
  );
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(' ')}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "connect-src 'self'",
    "frame-src 'self'",
  ].join('; ');
}

// Runs in the page before its scripts: answers the bridge from a table of canned settings.
function bridgeDouble() {
  const settings = {
    firstName: 'Ada',
    lastName: 'Lovelace',
    mainLanguage: 'English',
    uiLanguage: 'en',
    windowWidth: '600',
  };
  const saved = [];
  const answers = {
    get_all_settings: () => ({ ...settings }),
    save_setting: ({ key, value }) => {
      saved.push([key, value]);
      settings[key] = value;
      return null;
    },
    get_secret_storage: () => 'keychain',
    'plugin:app|version': () => '1.0.0',
    'plugin:autostart|is_enabled': () => false,
  };
  window.__saved = saved;
  window.webkit = {
    messageHandlers: {
      tolvane: {
        postMessage(text) {
          const { id, cmd, args } = JSON.parse(text);
          const answer = answers[cmd];
          const reply = answer
            ? { id, ok: true, value: answer(args) ?? null }
            : cmd.startsWith('plugin:window|')
              ? { id, ok: true, value: null }
              : { id, ok: false, error: `Command ${cmd} not found` };
          setTimeout(() => window.__tolvane.receive(JSON.stringify(reply)), 5);
        },
      },
    },
  };
}

function chromiumArgs() {
  const args = [
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

const results = [];
async function test(name, fn) {
  try {
    await fn();
    results.push([name, null]);
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push([name, e]);
    console.log(
      `FAIL ${name}\n     ${String(e?.stack ?? e)
        .split('\n')
        .slice(0, 4)
        .join('\n     ')}`,
    );
  }
}

function expect(cond, message) {
  if (!cond) throw new Error(message);
}

async function main() {
  if (!existsSync(join(build, 'index.html'))) {
    console.log('no ui/build: run `cd ui && npx vite build` first');
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
  mkdirSync(shots, { recursive: true });
  const indexHtml = readFileSync(join(build, 'index.html'), 'utf8');
  const csp = policy(indexHtml);

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: chromiumArgs(),
  });
  const errors = [];
  try {
    const page = await browser.newPage({ viewport: { width: 600, height: 640 } });
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    await page.addInitScript(bridgeDouble);
    await page.route(`${origin}/**`, async (route) => {
      const path = decodeURIComponent(new URL(route.request().url()).pathname);
      let file = normalize(join(build, path));
      if (!file.startsWith(build)) return route.fulfill({ status: 403, body: '' });
      if (path === '/' || !extname(path)) file = join(build, 'index.html');
      if (!existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
      await route.fulfill({
        status: 200,
        headers: {
          'content-type': types[extname(file)] ?? 'application/octet-stream',
          'content-security-policy': csp,
        },
        body: readFileSync(file),
      });
    });

    await test('the page starts and shows the app version', async () => {
      await page.goto(`${origin}/`);
      await page.locator('[data-version="1.0.0"]').waitFor({ timeout: 10_000 });
      expect(
        await page.evaluate(() => document.documentElement.classList.contains('dark')),
        'dark look',
      );
    });

    await test('the settings panel opens with its groups', async () => {
      await page.locator('[data-open-settings]').click();
      await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
      const groups = await page.locator('[data-settings-group] h2').allTextContents();
      expect(
        groups.map((g) => g.trim()).join('|') === 'General|AI|Account & data',
        `groups: ${groups}`,
      );
      await page.screenshot({ path: join(shots, 'panel-open.png') });
    });

    await test('a section expands and the profile saves on every keystroke', async () => {
      const profile = page.locator('#settings-section-profile > button');
      await profile.click();
      expect((await profile.getAttribute('aria-expanded')) === 'true', 'profile expanded');
      const first = page.locator('input[name="firstName"]');
      await first.waitFor();
      expect((await first.inputValue()) === 'Ada', 'stored first name shown');
      await first.fill('');
      await first.pressSequentially('Grace', { delay: 20 });
      await page.waitForFunction(
        () => window.__saved.filter(([k]) => k === 'firstName').at(-1)?.[1] === 'Grace',
      );
      const typed = await page.evaluate(() =>
        window.__saved.filter(([k]) => k === 'firstName').map(([, v]) => v),
      );
      expect(typed.join(',') === ',G,Gr,Gra,Grac,Grace', `saves: ${typed}`);
      await page.screenshot({ path: join(shots, 'profile.png') });
    });

    await test('only one section is open at a time', async () => {
      await page.locator('#settings-section-preferences > button').click();
      expect(
        (await page.locator('#settings-section-profile > button').getAttribute('aria-expanded')) ===
          'false',
        'profile collapsed',
      );
      await page.locator('select[name="uiLanguage"]').waitFor();
    });

    await test('choosing Arabic turns the layout right to left', async () => {
      await page.locator('select[name="uiLanguage"]').selectOption('ar');
      await page.waitForFunction(() => document.documentElement.dir === 'rtl');
      expect((await page.evaluate(() => document.documentElement.lang)) === 'ar', 'lang ar');
      await page.getByRole('heading', { name: 'الإعدادات', level: 1 }).waitFor();
      const saved = await page.evaluate(() =>
        window.__saved.some(([k, v]) => k === 'uiLanguage' && v === 'ar'),
      );
      expect(saved, 'uiLanguage saved');
      const direction = await page
        .locator('.settings-panel')
        .evaluate((e) => getComputedStyle(e).direction);
      expect(direction === 'rtl', `direction ${direction}`);
      await page.screenshot({ path: join(shots, 'arabic-rtl.png') });
    });

    await test('Escape closes the panel', async () => {
      await page.keyboard.press('Escape');
      await page.locator('.settings-panel').waitFor({ state: 'detached' });
    });

    await test('no errors reached the console', async () => {
      expect(errors.length === 0, errors.join('\n'));
    });
  } finally {
    await browser.close();
  }

  const failed = results.filter(([, e]) => e).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.log(String(e?.stack ?? e));
  console.log(
    `${results.filter(([, e]) => !e).length} passed, ${results.filter(([, e]) => e).length + 1} failed`,
  );
  process.exit(1);
});
