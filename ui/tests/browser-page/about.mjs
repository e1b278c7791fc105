// The About section in Chromium against the built page (ui/build) with a bridge double in
// place of the core: update check, download with progress, restart, the licence notice,
// and the administrator's ban on update checks. Builds nothing: run `npm run build` in ui
// first. Ends with one line "N passed, N failed"; exits non-zero on any failure.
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

// Runs in the page before its scripts. The updater answers one update; its download
// waits for the test to send progress and to let it finish.
function bridgeDouble(machinePolicy) {
  const calls = [];
  let finishDownload = null;
  const receive = (message) => window.__tolvane.receive(JSON.stringify(message));
  const answers = {
    get_all_settings: () => ({ uiLanguage: 'en' }),
    save_setting: () => null,
    get_secret_storage: () => 'keychain',
    get_policy: () => machinePolicy,
    set_tray_labels: () => null,
    'plugin:app|version': () => '1.0.0',
    'plugin:autostart|is_enabled': () => false,
    'plugin:updater|check': () => ({
      rid: 41,
      version: '2.1.0',
      currentVersion: '1.0.0',
      date: '2026-12-01T00:00:00Z',
      body: 'Faster start\nFixes in the settings panel',
    }),
    'plugin:updater|download_and_install': () =>
      new Promise((resolve) => {
        finishDownload = () => resolve(null);
      }),
    'plugin:process|restart': () => null,
    'plugin:opener|open_url': () => null,
  };
  window.__calls = calls;
  window.__emitDownload = (event, data) =>
    receive({ event: 'updater-download', payload: { id: 41, event, data } });
  window.__finishDownload = () => finishDownload?.();
  window.webkit = {
    messageHandlers: {
      tolvane: {
        postMessage(text) {
          const { id, cmd, args } = JSON.parse(text);
          calls.push([cmd, args]);
          const answer = answers[cmd];
          if (!answer && !cmd.startsWith('plugin:window|')) {
            setTimeout(() => receive({ id, ok: false, error: `Command ${cmd} not found` }), 5);
            return;
          }
          Promise.resolve(answer ? answer(args) : null).then((value) =>
            setTimeout(() => receive({ id, ok: true, value: value ?? null }), 5),
          );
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

async function openPage(browser, csp, machinePolicy, errors) {
  const page = await browser.newPage({ viewport: { width: 600, height: 640 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.addInitScript(bridgeDouble, machinePolicy);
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
  await page.goto(`${origin}/`);
  await page.locator('[data-version="1.0.0"]').waitFor({ timeout: 10_000 });
  await page.locator('[data-open-settings]').click();
  await page.locator('#settings-section-about > button').click();
  await page.locator('[data-app-version]').waitFor();
  return page;
}

const calls = (page, cmd) =>
  page.evaluate((c) => window.__calls.filter(([name]) => name === c).map(([, a]) => a), cmd);

async function main() {
  if (!existsSync(join(build, 'index.html'))) {
    console.log('no ui/build: run `cd ui && npm run build` first');
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
  mkdirSync(shots, { recursive: true });
  const csp = policy(readFileSync(join(build, 'index.html'), 'utf8'));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: chromiumArgs(),
  });
  const errors = [];
  try {
    const page = await openPage(
      browser,
      csp,
      { path: '/etc/Tolvane/policy.json', present: false },
      errors,
    );
    const about = page.locator('#settings-section-about');

    await test('the About section shows the version and the tray got its labels', async () => {
      expect((await about.locator('[data-app-version]').textContent()) === 'v1.0.0', 'version');
      const labels = await calls(page, 'set_tray_labels');
      expect(labels[0]?.labels?.quit === 'Quit Tolvane', `tray labels ${JSON.stringify(labels)}`);
    });

    await test('a manual check finds 2.1.0 with its notes and the header badge', async () => {
      await about.getByRole('button', { name: 'Check for updates' }).click();
      await about.getByText('Update available: v2.1.0').waitFor();
      const notes = await about.locator('[data-release-notes]').textContent();
      expect(
        notes === 'Faster start\nFixes in the settings panel',
        `notes ${JSON.stringify(notes)}`,
      );
      expect(await about.locator('[data-update-badge]').isVisible(), 'badge');
      await page.screenshot({ path: join(shots, 'about-available.png') });
    });

    await test('the download shows a pulsing bar until its size is known', async () => {
      await about.getByRole('button', { name: 'Download & Install' }).click();
      await about.getByText('Downloading update...').waitFor();
      await page.evaluate(() => window.__emitDownload('Started', { contentLength: null }));
      await about.locator('[data-progress-bar].pulsing').waitFor();
      expect((await about.locator('[data-percent]').count()) === 0, 'no percentage');
      expect((await about.locator('[data-progress-mb]').count()) === 0, 'no MB line');
      const args = await calls(page, 'plugin:updater|download_and_install');
      expect(args[0]?.rid === 41, `download args ${JSON.stringify(args)}`);
    });

    await test('with its size: the percentage, the bar width and MB with one decimal', async () => {
      await page.evaluate(() => {
        window.__emitDownload('Started', { contentLength: 10_485_760 });
        window.__emitDownload('Progress', { chunkLength: 5_242_880 });
      });
      await about.locator('[data-progress-mb]').waitFor();
      expect((await about.locator('[data-percent]').textContent()) === '50%', 'percentage');
      expect((await about.locator('[data-progress-mb]').textContent()) === '5.0 / 10.0 MB', 'MB');
      // The bar slides to its width.
      await page.waitForFunction(() => {
        const fill = document.querySelector('#settings-section-about [data-progress-bar] .fill');
        const ratio =
          fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width;
        return Math.abs(ratio - 0.5) < 0.02;
      });
      await page.screenshot({ path: join(shots, 'about-downloading.png') });
    });

    await test('after the install the program restarts', async () => {
      await page.evaluate(() => window.__emitDownload('Finished', null));
      await about.getByText('Update installed — restarting...').waitFor();
      expect(
        (await calls(page, 'plugin:process|restart')).length === 0,
        'restart waits for install',
      );
      await page.evaluate(() => window.__finishDownload());
      await page.waitForFunction(() =>
        window.__calls.some(([name]) => name === 'plugin:process|restart'),
      );
    });

    await test('the links open our documents and the generated licence notice', async () => {
      await about.getByRole('button', { name: 'Privacy policy' }).click();
      await page.waitForFunction(() =>
        window.__calls.some(([name]) => name === 'plugin:opener|open_url'),
      );
      const urls = (await calls(page, 'plugin:opener|open_url')).map((a) => a.url);
      expect(urls.length === 1 && urls[0].startsWith('https://'), `urls ${urls}`);
      await about.getByRole('button', { name: 'Third-party licenses' }).click();
      const frame = page.frameLocator('.licenses-frame');
      await frame.getByRole('heading', { name: 'Third-party licenses', level: 1 }).waitFor();
      expect((await frame.locator('#page h3').count()) > 0, 'page components listed');
      const maxWidth = await frame.locator('main').evaluate((e) => getComputedStyle(e).maxWidth);
      expect(maxWidth === '860px', `max-width ${maxWidth}`);
      await page.screenshot({ path: join(shots, 'licenses.png') });
      await page.keyboard.press('Escape');
      await page.locator('.licenses').waitFor({ state: 'detached' });
    });

    await page.close();

    await test('the administrator policy: no check button, the notice, locked privacy switch', async () => {
      const banned = await openPage(
        browser,
        csp,
        { allowUpdateCheck: false, path: '/etc/Tolvane/policy.json', present: true },
        errors,
      );
      const section = banned.locator('#settings-section-about');
      await section.getByText('Update checks are turned off by your administrator.').waitFor();
      expect((await section.locator('[data-check-updates]').count()) === 0, 'no check button');
      await banned.locator('#settings-section-privacy > button').click();
      const toggle = banned.locator('[data-row="autoUpdate"] [role="switch"]');
      await toggle.waitFor();
      expect((await toggle.getAttribute('aria-checked')) === 'false', 'switch off');
      expect(await toggle.isDisabled(), 'switch locked');
      await banned.screenshot({ path: join(shots, 'privacy-admin.png') });
      await banned.close();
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
