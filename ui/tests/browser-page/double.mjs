// The built page (ui/build) in Chromium with a bridge double in place of the core, for the
// runners of this folder: they differ only in what the double answers.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  collectProblems,
  expect,
  launchBrowser,
  results,
  serveBuild,
} from '../support/browser.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = join(ui, 'build');
export const shots = join(ui, 'test-results', 'browser-page');
export const origin = 'http://tolvane.page.test';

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

// Runs in the page after the runner's script has set window.__answers: every command goes to
// window.__calls and is answered a moment later, a promise once it settles.
function bridgeDouble() {
  const calls = [];
  const receive = (message) => window.__tolvane.receive(JSON.stringify(message));
  window.__calls = calls;
  window.webkit = {
    messageHandlers: {
      tolvane: {
        postMessage(text) {
          const { id, cmd, args } = JSON.parse(text);
          calls.push([cmd, args]);
          const answer = window.__answers[cmd];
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

/**
 * Runs the tests of `body({browser, errors, test})` in one Chromium, then checks that no
 * page error reached the console, and ends with the summary. `buildCommand` is what builds
 * ui/build if it is missing. Test lines are "ok" or FAIL with the first lines of the stack.
 */
export function runTests(buildCommand, body) {
  const {
    check: test,
    fail,
    finish,
  } = results({
    passLine: (name) => `ok   ${name}`,
    failLine: (name, e) =>
      `FAIL ${name}\n     ${String(e?.stack ?? e)
        .split('\n')
        .slice(0, 4)
        .join('\n     ')}`,
  });
  const main = async () => {
    if (!existsSync(join(build, 'index.html'))) {
      console.log(`no ui/build: run \`cd ui && ${buildCommand}\` first`);
      console.log('0 passed, 1 failed');
      process.exit(1);
    }
    mkdirSync(shots, { recursive: true });
    const browser = await launchBrowser();
    const errors = [];
    try {
      await body({ browser, errors, test });
      await test('no errors reached the console', async () => {
        expect(errors.length === 0, errors.join('\n'));
      });
    } finally {
      await browser.close();
    }
    finish();
  };
  main().catch((e) => {
    fail(String(e?.stack ?? e));
    finish();
  });
}

/**
 * A new page served from ui/build whose bridge is the double. `answers` runs in the page
 * (with `arg`) before its scripts and sets window.__answers, a table of command to answer
 * function; the page's errors go to `errors`.
 */
export async function openDoubledPage(browser, { answers, arg, errors }) {
  const page = await browser.newPage({ viewport: { width: 600, height: 640 } });
  collectProblems(page, errors);
  await page.addInitScript(answers, arg);
  await page.addInitScript(bridgeDouble);
  await serveBuild(page, {
    origin,
    dir: build,
    csp: policy(readFileSync(join(build, 'index.html'), 'utf8')),
  });
  return page;
}
