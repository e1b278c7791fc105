// A page in Chromium bridged to a running tolvane-harness, as the web view bridges it to the
// core: served from a made-up origin under the policy the core sends, its messages sent to
// the harness as invoke lines, answers and events handed back to the page's receive entry.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

export const origin = 'https://tolvane.test';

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

/**
 * Opens the page built in `dir` in a fresh browser context, bridged to `harness` (from
 * startHarness). Answers {page, context, calls, events, problems, stop}: `calls` lists the
 * commands the page sent ({cmd, args}), `events` the core events handed to it, `problems`
 * the page's errors.
 */
export async function openBridgedPage(browser, harness, dir, { viewport } = {}) {
  if (!existsSync(join(dir, 'index.html'))) throw new Error(`no built page in ${dir}`);
  const policy = await harness.send({ do: 'csp', path: '/index.html' });
  if (!policy?.ok) throw new Error(`the harness gave no policy: ${JSON.stringify(policy)}`);
  // Each page build has its own boot script; the policy only lists the embedded build's.
  const html = readFileSync(join(dir, 'index.html'), 'utf8');
  for (const [, script] of html.matchAll(/<script>([\s\S]*?)<\/script>/g)) {
    const hash = `'sha256-${createHash('sha256').update(script).digest('base64')}'`;
    if (!policy.value.includes(hash))
      throw new Error(
        `${dir} is not the page embedded in this harness (its boot script is not in the ` +
          'policy): rebuild the harness, or point TOLVANE_PAGE_BUILD at its page',
      );
  }

  const context = await browser.newContext(viewport ? { viewport } : {});
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));

  await page.route(`${origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    const file = normalize(join(dir, assetPath(decodeURIComponent(url.pathname))));
    if (!file.startsWith(dir + '/') || !existsSync(file)) {
      return route.fulfill({ status: 404, contentType: 'text/plain', body: 'Not Found' });
    }
    const type = types[extname(file)] ?? 'application/octet-stream';
    const headers = type === 'text/html' ? { 'Content-Security-Policy': policy.value } : {};
    return route.fulfill({ status: 200, contentType: type, headers, body: readFileSync(file) });
  });
  // The page reaches nothing else: its requests go through the core.
  await page.route(
    (url) => !url.href.startsWith(origin),
    (route) => route.abort(),
  );

  const calls = [];
  const events = [];
  let ended = false;
  // Commands sent and not yet answered; the idle poll waits for none.
  let inFlight = 0;
  // The events the core emitted so far. Taken after every answer and handed over before it,
  // as the web view delivers them: progress emitted while a command ran precedes its answer.
  const takeEvents = async () => {
    if (ended) return [];
    const got = await harness.send({ do: 'events' }).catch(() => null);
    if (!got?.ok) return [];
    events.push(...got.value);
    return got.value;
  };

  await page.exposeFunction('__tolvaneToCore', async (text) => {
    const { id, cmd, args } = JSON.parse(text);
    calls.push({ cmd, args });
    inFlight++;
    let answer = null;
    try {
      answer = ended ? null : await harness.send({ invoke: cmd, args: args ?? {} });
    } finally {
      inFlight--;
    }
    if (!answer) {
      // A web view whose core has ended (a restart) gets no answer at all.
      ended = true;
      return { events: [], answer: null };
    }
    inFlight++;
    const delivered = await takeEvents().finally(() => inFlight--);
    return {
      events: delivered.map((e) => JSON.stringify(e)),
      answer: JSON.stringify(
        answer.ok ? { id, ok: true, value: answer.value } : { id, ok: false, error: answer.error },
      ),
    };
  });
  await page.addInitScript(() => {
    window.webkit = {
      messageHandlers: {
        tolvane: {
          postMessage: (text) => {
            window.__tolvaneToCore(text).then(({ events, answer }) => {
              for (const e of events) window.__tolvane.receive(e);
              if (answer) window.__tolvane.receive(answer);
            });
          },
        },
      },
    };
  });

  // Events emitted while the page sends nothing (timers of the core) still arrive. Only then:
  // a poll queued behind a running command would take the events its answer must carry.
  let polling = false;
  const poll = setInterval(async () => {
    if (polling || inFlight > 0) return;
    polling = true;
    try {
      for (const e of await takeEvents()) {
        await page.evaluate((t) => window.__tolvane?.receive(t), JSON.stringify(e)).catch(() => {});
      }
    } finally {
      polling = false;
    }
  }, 250);

  return {
    page,
    context,
    calls,
    events,
    problems,
    /** Marks the core as gone (it ended on purpose); later messages get no answer. */
    coreEnded() {
      ended = true;
    },
    async stop() {
      clearInterval(poll);
      await context.close().catch(() => {});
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
