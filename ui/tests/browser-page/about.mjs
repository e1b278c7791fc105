// The About section in Chromium against the built page (ui/build) with a bridge double in
// place of the core: update check, download with progress, restart, the licence notice,
// and the administrator's ban on update checks. Builds nothing: run `npm run build` in ui
// first. Ends with one line "N passed, N failed"; exits non-zero on any failure.
import { join } from 'node:path';
import { expect } from '../support/browser.mjs';
import { openDoubledPage, origin, runTests, shots } from './double.mjs';

// Runs in the page before its scripts. The updater answers one update; its download
// waits for the test to send progress and to let it finish.
function answers(machinePolicy) {
  let finishDownload = null;
  window.__answers = {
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
  window.__emitDownload = (event, data) =>
    window.__tolvane.receive(
      JSON.stringify({ event: 'updater-download', payload: { id: 41, event, data } }),
    );
  window.__finishDownload = () => finishDownload?.();
}

async function openPage(browser, machinePolicy, errors) {
  const page = await openDoubledPage(browser, { answers, arg: machinePolicy, errors });
  await page.goto(`${origin}/`);
  await page.locator('[data-version="1.0.0"]').waitFor({ timeout: 10_000 });
  await page.locator('[data-open-settings]').click();
  await page.locator('#settings-section-about > button').click();
  await page.locator('[data-app-version]').waitFor();
  return page;
}

const calls = (page, cmd) =>
  page.evaluate((c) => window.__calls.filter(([name]) => name === c).map(([, a]) => a), cmd);

runTests('npm run build', async ({ browser, errors, test }) => {
  const page = await openPage(
    browser,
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
    expect(notes === 'Faster start\nFixes in the settings panel', `notes ${JSON.stringify(notes)}`);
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
    expect((await calls(page, 'plugin:process|restart')).length === 0, 'restart waits for install');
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
});
