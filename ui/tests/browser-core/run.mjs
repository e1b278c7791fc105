// The page on the real core: Chromium pages bridged to tolvane-harness, talking to loopback
// servers through the core's own HTTP client and updater. Builds the test page (engine and
// desktop code, ui/tests/browser-core/page) first; the app page must be built already (the
// one embedded in the harness).
// Usage: node ui/tests/browser-core/run.mjs [path/to/tolvane-harness] [suite: streaming,
// providers, settings or about].
// Ends with "N passed, N failed".
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, results } from '../support/browser.mjs';
import about from './about.mjs';
import providers from './providers.mjs';
import settings from './settings.mjs';
import streaming from './streaming.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '../..');
const binary = resolve(process.argv[2] ?? join(ui, '../build/tolvane-harness'));
const only = process.argv[3];
// TOLVANE_PAGE_BUILD: another build of the app page (it must be the one embedded in the harness).
const appDir = resolve(process.env.TOLVANE_PAGE_BUILD ?? join(ui, 'build'));
const testDir = join(here, 'build');

const { check, skip, fail, finish } = results();

async function main() {
  if (!existsSync(binary)) throw new Error(`no harness at ${binary}`);
  if (!existsSync(join(appDir, 'index.html'))) throw new Error(`no built page in ${appDir}`);
  const built = spawnSync('npx', ['vite', 'build', '--config', join(here, 'vite.config.ts')], {
    cwd: ui,
    encoding: 'utf8',
  });
  if (built.status !== 0) throw new Error(`the test page did not build:\n${built.stderr}`);

  const browser = await launchBrowser();
  const ctx = { binary, browser, appDir, testDir, check, skip };
  try {
    for (const suite of [streaming, providers, settings, about]) {
      if (only && suite.name !== only) continue;
      try {
        await suite(ctx);
      } catch (e) {
        fail(`FAIL ${suite.name}: ${e?.stack ?? e}`);
      }
    }
  } finally {
    await browser.close();
  }
}

try {
  await main();
} catch (e) {
  fail(`FAIL browser-core layer: ${e?.message ?? e}`);
}
finish();
