// The settings panel of the app page on the real core: a profile edit is stored by the core
// and is there again after a reload that starts from empty page storage.
import { startHarness } from '../../../tests/harness/client.mjs';
import { expect, until } from '../support/browser.mjs';
import { openBridgedPage } from './bridge.mjs';

async function openProfile(page) {
  await page.waitForSelector('main[data-version="1.0.0"]', { timeout: 15000 });
  await page.locator('[data-open-settings]').click();
  await page.locator('#settings-section-profile > button').click();
  const first = page.locator('input[name="firstName"]');
  await first.waitFor();
  return first;
}

export default async function settings({ binary, browser, appDir, check }) {
  const harness = startHarness(binary, { timeoutMs: 60000 });
  const bridged = await openBridgedPage(browser, harness, appDir, {
    viewport: { width: 600, height: 640 },
  });
  const { page } = bridged;
  const stored = async () => (await harness.send({ invoke: 'get_all_settings' }))?.value ?? {};
  try {
    await page.goto('https://tolvane.test/');

    await check('a profile edit in the settings panel is stored by the core', async () => {
      const first = await openProfile(page);
      expect(
        (await first.inputValue()) === '',
        `a fresh profile shows ${await first.inputValue()}`,
      );
      await first.pressSequentially('Grace', { delay: 20 });
      await page.locator('input[name="lastName"]').fill('Hopper');
      await until(
        async () => {
          const s = await stored();
          return s.firstName === 'Grace' && s.lastName === 'Hopper';
        },
        `the core holds ${JSON.stringify(await stored())}`,
      );
    });

    await check(
      'after a reload with empty page storage the panel shows the stored profile',
      async () => {
        // The page mirrors settings in local storage; without it only the core can answer.
        await page.evaluate(() => localStorage.clear());
        const loads = bridged.calls.filter((c) => c.cmd === 'get_all_settings').length;
        await page.reload();
        const first = await openProfile(page);
        await until(async () => (await first.inputValue()) === 'Grace', 'first name not shown');
        const last = await page.locator('input[name="lastName"]').inputValue();
        expect(last === 'Hopper', `last name ${JSON.stringify(last)}`);
        expect(
          bridged.calls.filter((c) => c.cmd === 'get_all_settings').length > loads,
          'the reloaded page did not ask the core',
        );
      },
    );

    await check('the app page met no errors on the real core', async () => {
      expect(bridged.problems.length === 0, `page errors: ${bridged.problems.join(' | ')}`);
    });
  } finally {
    await bridged.stop();
    await harness.send({ do: 'quit' }).catch(() => null);
    await harness.close();
  }
}
