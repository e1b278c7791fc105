// What the browser runners share: Chromium, serving a page build from a made-up origin as
// the core's asset server does, and counting results into the closing "N passed, N failed".
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

export function launchBrowser() {
  return chromium.launch({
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
}

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

// The core's asset routing: the app's routes get index.html, a missing file a real 404.
function assetPath(pathname) {
  if (pathname === '/' || !extname(pathname.slice(pathname.lastIndexOf('/') + 1)))
    return '/index.html';
  return pathname;
}

/** Serves the page built in `dir` under `origin`, its HTML under the policy `csp`. */
export async function serveBuild(page, { origin, dir, csp }) {
  await page.route(`${origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    const file = normalize(join(dir, assetPath(decodeURIComponent(url.pathname))));
    if (!file.startsWith(dir + '/') || !existsSync(file)) {
      return route.fulfill({ status: 404, contentType: 'text/plain', body: 'Not Found' });
    }
    const type = types[extname(file)] ?? 'application/octet-stream';
    const headers = type === 'text/html' ? { 'Content-Security-Policy': csp } : {};
    return route.fulfill({ status: 200, contentType: type, headers, body: readFileSync(file) });
  });
}

/** Collects the page's errors and console errors into `problems`. */
export function collectProblems(page, problems = []) {
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  return problems;
}

/**
 * Counts results. `check` runs one named test and prints its line (`passLine`/`failLine`
 * shape them), `fail` counts a failure outside a test, `finish` prints the summary and exits.
 */
export function results({
  passLine = (name) => `PASS ${name}`,
  failLine = (name, e) => `FAIL ${name}: ${e?.message ?? e}`,
} = {}) {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, fn) {
      try {
        await fn();
        console.log(passLine(name));
        passed++;
      } catch (e) {
        console.log(failLine(name, e));
        failed++;
      }
    },
    skip(name, reason) {
      console.log(`SKIP ${name}: ${reason}`);
    },
    fail(line) {
      console.log(line);
      failed++;
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed ? 1 : 0);
    },
  };
}

export function expect(cond, message) {
  if (!cond) throw new Error(message);
}

/** Waits until `fn()` is truthy (polled); throws `message` after `ms`. */
export async function until(fn, message, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(message);
    await new Promise((r) => setTimeout(r, 25));
  }
}
