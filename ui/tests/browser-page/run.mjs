// The settings panel in Chromium as a user uses it, against the built page (ui/build) with
// a bridge double in place of the core. Builds nothing: run `npx vite build` in ui first.
// Ends with one line "N passed, N failed"; exits non-zero on any failure.
import { join } from 'node:path';
import { expect } from '../support/browser.mjs';
import { openDoubledPage, origin, runTests, shots } from './double.mjs';

// Runs in the page before its scripts: answers the bridge from a table of canned settings.
function answers() {
  const settings = {
    firstName: 'Ada',
    lastName: 'Lovelace',
    mainLanguage: 'English',
    uiLanguage: 'en',
    windowWidth: '600',
  };
  const saved = [];
  const table = {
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
  window.__answers = table;
}

runTests('npx vite build', async ({ browser, errors, test }) => {
  const page = await openDoubledPage(browser, { answers, errors });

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
});
