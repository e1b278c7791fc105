// A page in Chromium bridged to a running tolvane-harness, as the web view bridges it to the
// core: served from a made-up origin under the policy the core sends, its messages sent to
// the harness as invoke lines, answers and events handed back to the page's receive entry.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { collectProblems, serveBuild } from '../support/browser.mjs';

export const origin = 'https://tolvane.test';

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
  const problems = collectProblems(page);
  await serveBuild(page, { origin, dir, csp: policy.value });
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
