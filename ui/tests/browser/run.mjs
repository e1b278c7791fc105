// The built page in Chromium, bridged to the real core in tolvane-harness: the page is
// served under the policy the core sends, its messages go to the harness as invoke lines
// and the answers come back through the page's own receive entry point.
// Usage: node ui/tests/browser/run.mjs [path/to/tolvane-harness]. Ends with "N passed, N failed".
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../../../tests/harness/client.mjs';
import { openBridgedPage, origin } from '../browser-core/bridge.mjs';
import { launchBrowser, results } from '../support/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../..');
const binary = resolve(process.argv[2] ?? join(repo, 'build/tolvane-harness'));
// TOLVANE_PAGE_BUILD: another build of the page (it must be the one embedded in the harness).
const pageDir = resolve(process.env.TOLVANE_PAGE_BUILD ?? join(repo, 'ui/build'));

const { check, fail, finish } = results();

async function main() {
  if (!existsSync(binary)) throw new Error(`no harness at ${binary}`);
  if (!existsSync(join(pageDir, 'index.html'))) throw new Error(`no built page in ${pageDir}`);
  const harness = startHarness(binary);
  const browser = await launchBrowser();
  let bridged = null;
  try {
    bridged = await openBridgedPage(browser, harness, pageDir);
    const { page, problems } = bridged;
    await page.goto(`${origin}/`);

    await check(
      'the page boots under the core policy and its call of the core comes back',
      async () => {
        try {
          await page.waitForSelector('main[data-version="1.0.0"]', { timeout: 15000 });
        } catch {
          const version = await page
            .locator('main')
            .getAttribute('data-version')
            .catch(() => null);
          throw new Error(
            `data-version is ${JSON.stringify(version)}; page errors: ${problems.join(' | ') || 'none'}`,
          );
        }
      },
    );

    await check('an error of the core reaches the page as its text', async () => {
      const error = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const receive = window.__tolvane.receive;
            window.__tolvane.receive = (text) => {
              const m = JSON.parse(text);
              if (m.id === 9001) resolve(m.error);
              else receive(text);
            };
            window.webkit.messageHandlers.tolvane.postMessage(
              JSON.stringify({ id: 9001, cmd: 'plugin:process|exit', args: { code: 0 } }),
            );
          }),
      );
      if (error !== 'Command plugin:process|exit not allowed by ACL')
        throw new Error(`got ${JSON.stringify(error)}`);
    });

    await check('an inline script without a listed hash is refused', async () => {
      const ran = await page.evaluate(() => {
        window.__injected = false;
        const s = document.createElement('script');
        s.textContent = 'window.__injected = true;';
        document.body.appendChild(s);
        return window.__injected;
      });
      if (ran) throw new Error('the script ran');
    });
  } finally {
    await bridged?.stop();
    await browser.close();
    await harness.send({ do: 'quit' }).catch(() => null);
    await harness.close();
  }
}

try {
  await main();
} catch (e) {
  fail(`FAIL browser layer: ${e.message}`);
}
finish();
