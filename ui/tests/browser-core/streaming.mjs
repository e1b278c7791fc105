// A response body streamed from loopback through the core's HTTP client into the page: each
// chunk arrives on its own, and an abort mid-body ends the transfer in the core.
import { createServer } from 'node:http';
import { startHarness } from '../../../tests/harness/client.mjs';
import { expect, until } from '../support/browser.mjs';
import { openBridgedPage } from './bridge.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// /held sends its first chunk and waits for release() before the rest; /endless ticks
// until the connection goes away.
function startChunkServer() {
  let release;
  const released = new Promise((r) => (release = r));
  const endless = { sent: 0, closedAt: null, finished: false };
  const server = createServer(async (req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
    if (req.url === '/held') {
      res.write('chunk-1\n');
      await released;
      res.write('chunk-2\n');
      await sleep(30);
      res.end('chunk-3\n');
      return;
    }
    res.on('close', () => (endless.closedAt ??= Date.now()));
    for (let i = 1; i <= 600 && !res.destroyed; i++) {
      res.write(`tick-${i}\n`);
      endless.sent = i;
      await sleep(50);
    }
    endless.finished = !res.destroyed;
    res.end();
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        release: () => release(),
        endless,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      }),
    ),
  );
}

export default async function streaming({ binary, browser, testDir, check }) {
  const server = await startChunkServer();
  const harness = startHarness(binary, { timeoutMs: 60000 });
  const bridged = await openBridgedPage(browser, harness, testDir);
  const { page } = bridged;
  const run = (i) => page.evaluate((n) => window.__e2e.runs[n], i);
  try {
    await page.goto('https://tolvane.test/');
    await page.waitForSelector('main[data-e2e-ready="true"]', {
      state: 'attached',
      timeout: 15000,
    });

    await check(
      'a streamed body reaches the page chunk by chunk, before the rest is sent',
      async () => {
        const i = await page.evaluate((u) => window.__e2e.startStream(u), `${server.url}/held`);
        // The server holds everything after the first chunk until the page has shown it.
        const first = await until(
          async () => (await run(i)).chunks[0],
          `no first chunk: ${JSON.stringify(await run(i))}`,
        );
        expect(first.text === 'chunk-1\n', `first chunk ${JSON.stringify(first.text)}`);
        server.release();
        const done = await until(async () => {
          const r = await run(i);
          return r.done || r.error ? r : null;
        }, 'the stream did not end');
        expect(!done.error, `stream failed: ${JSON.stringify(done.error)}`);
        expect(done.status === 200, `status ${done.status}`);
        const text = done.chunks.map((c) => c.text).join('');
        expect(text === 'chunk-1\nchunk-2\nchunk-3\n', `body ${JSON.stringify(text)}`);
        expect(done.chunks[1].at > first.at, 'later chunks arrive later');
      },
    );

    await check('aborting mid-body fails the read and stops the transfer in the core', async () => {
      const i = await page.evaluate((u) => window.__e2e.startStream(u), `${server.url}/endless`);
      await until(async () => (await run(i)).chunks.length >= 3, 'fewer than three chunks');
      await page.evaluate((n) => window.__e2e.abortStream(n), i);
      const ended = await until(async () => {
        const r = await run(i);
        return r.error || r.done ? r : null;
      }, 'the read did not end after the abort');
      expect(ended.error?.name === 'AbortError', `ended with ${JSON.stringify(ended)}`);
      expect(
        ended.chunks.every((c) => c.at <= ended.abortedAt),
        'a chunk reached the reader after the abort',
      );
      // The core drops the connection: the server stops long before its 600 ticks.
      await until(() => server.endless.closedAt !== null, 'the server connection stayed open');
      const sent = server.endless.sent;
      await sleep(200);
      expect(!server.endless.finished && server.endless.sent === sent, 'the server kept sending');
      expect(sent < 600, `the server sent all ${sent} ticks`);
    });

    await check('after an abort the core still serves the next request', async () => {
      const i = await page.evaluate((u) => window.__e2e.startStream(u), `${server.url}/endless`);
      await until(async () => (await run(i)).chunks.length >= 1, 'no chunk after the abort');
      await page.evaluate((n) => window.__e2e.abortStream(n), i);
      await until(async () => (await run(i)).error, 'the second abort did not end the read');
      expect(bridged.problems.length === 0, `page errors: ${bridged.problems.join(' | ')}`);
    });
  } finally {
    await bridged.stop();
    await harness.send({ do: 'quit' }).catch(() => null);
    await harness.close();
    await server.close();
  }
}
