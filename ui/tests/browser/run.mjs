// The built page in Chromium, bridged to the real core in tolvane-harness: the page is
// served under the policy the core sends, its messages go to the harness as invoke lines
// and the answers come back through the page's own receive entry point.
// Usage: node ui/tests/browser/run.mjs [path/to/tolvane-harness]. Ends with "N passed, N failed".
import { existsSync, readFileSync } from 'node:fs';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startHarness } from '../../../tests/harness/client.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../..');
const binary = resolve(process.argv[2] ?? join(repo, 'build/tolvane-harness'));
// TOLVANE_PAGE_BUILD: another build of the page (it must be the one embedded in the harness).
const pageDir = resolve(process.env.TOLVANE_PAGE_BUILD ?? join(repo, 'ui/build'));
const origin = 'https://tolvane.test';

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

// The same routing as the core's asset server: the app's routes get index.html.
function assetPath(pathname) {
  if (pathname === '/' || !extname(pathname.slice(pathname.lastIndexOf('/') + 1)))
    return '/index.html';
  return pathname;
}

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    console.log(`PASS ${name}`);
    passed++;
  } catch (e) {
    console.log(`FAIL ${name}: ${e.message}`);
    failed++;
  }
}

async function main() {
  if (!existsSync(binary)) throw new Error(`no harness at ${binary}`);
  if (!existsSync(join(pageDir, 'index.html'))) throw new Error(`no built page in ${pageDir}`);
  const harness = startHarness(binary);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ],
  });
  try {
    const policy = await harness.send({ do: 'csp', path: '/index.html' });
    if (!policy?.ok) throw new Error(`the harness gave no policy: ${JSON.stringify(policy)}`);

    const context = await browser.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(m.text());
    });
    page.on('pageerror', (e) => problems.push(String(e)));

    await page.route(`${origin}/**`, async (route) => {
      const url = new URL(route.request().url());
      const path = assetPath(decodeURIComponent(url.pathname));
      const file = normalize(join(pageDir, path));
      if (!file.startsWith(pageDir + '/') || !existsSync(file)) {
        return route.fulfill({ status: 404, contentType: 'text/plain', body: 'Not Found' });
      }
      const type = types[extname(file)] ?? 'application/octet-stream';
      const headers = type === 'text/html' ? { 'Content-Security-Policy': policy.value } : {};
      return route.fulfill({ status: 200, contentType: type, headers, body: readFileSync(file) });
    });
    // Anything else the page reaches for is not ours.
    await page.route(
      (url) => !url.href.startsWith(origin),
      (route) => route.abort(),
    );

    // Stands in for the web view's script message handler: {id, cmd, args} goes to the
    // harness as an invoke line, and its answer back as JSON text to the page.
    await page.exposeFunction('__tolvaneToCore', async (text) => {
      const { id, cmd, args } = JSON.parse(text);
      const answer = await harness.send({ invoke: cmd, args: args ?? {} });
      if (!answer) return JSON.stringify({ id, ok: false, error: 'the core has ended' });
      return JSON.stringify(
        answer.ok ? { id, ok: true, value: answer.value } : { id, ok: false, error: answer.error },
      );
    });
    await page.addInitScript(() => {
      window.webkit = {
        messageHandlers: {
          tolvane: {
            postMessage: (text) => {
              window.__tolvaneToCore(text).then((answer) => window.__tolvane.receive(answer));
            },
          },
        },
      };
    });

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
    await browser.close();
    await harness.send({ do: 'quit' }).catch(() => null);
    await harness.close();
  }
}

try {
  await main();
} catch (e) {
  console.log(`FAIL browser layer: ${e.message}`);
  failed++;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
