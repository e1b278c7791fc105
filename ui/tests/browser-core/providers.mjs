// Each provider client streams a whole answer from the fake provider server through the core's
// HTTP client: the request the server got, the deltas and the result the page got.
import { startHarness } from '../../../tests/harness/client.mjs';
import {
  ANSWER,
  ANSWER_PIECES,
  startProviderServer,
} from '../../../tests/fakes/provider_server.mjs';
import { createServer } from 'node:net';
import { expect } from '../support/browser.mjs';
import { openBridgedPage } from './bridge.mjs';

// A loopback port that was free a moment ago: nothing listens on it.
function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// One row per wire format: the page's config, the route the server must see, and what of
// the request shows the client sent its key and model.
function cases(url) {
  return [
    {
      name: 'openai-compatible',
      config: { provider: 'openai', baseUrl: `${url}/v1`, model: 'gpt-4o', apiKey: 'sk-e2e' },
      path: '/v1/chat/completions',
      sent: (r) => r.headers.authorization === 'Bearer sk-e2e' && r.body.stream === true,
      usage: { in: 21, out: 9 },
    },
    {
      name: 'claude',
      config: { provider: 'claude', baseUrl: url, model: 'claude-haiku-4-5', apiKey: 'ant-e2e' },
      path: '/v1/messages',
      sent: (r) =>
        r.headers['x-api-key'] === 'ant-e2e' &&
        r.headers['anthropic-version'] === '2023-06-01' &&
        r.body.system === 'You rewrite e-mails.',
      usage: { in: 21, out: 9 },
    },
    {
      name: 'gemini',
      config: { provider: 'gemini', baseUrl: url, model: 'gemini-2.5-flash', apiKey: 'g-e2e' },
      path: '/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse',
      sent: (r) =>
        r.headers['x-goog-api-key'] === 'g-e2e' &&
        r.body.contents?.[0]?.parts?.[0]?.text === 'Tell the team the report is ready.',
      usage: { in: 21, out: 5 },
    },
    {
      name: 'ollama',
      config: { provider: 'ollama', baseUrl: url, model: 'gemma3:4b' },
      path: '/api/chat',
      sent: (r) =>
        r.body.stream === true && r.body.keep_alive === '30m' && !r.headers.authorization,
      usage: { in: 21, out: 9 },
    },
  ];
}

export default async function providers({ binary, browser, testDir, check }) {
  const server = await startProviderServer({ delayMs: 10 });
  const harness = startHarness(binary, { timeoutMs: 60000 });
  const bridged = await openBridgedPage(browser, harness, testDir);
  const { page } = bridged;
  try {
    await page.goto('https://tolvane.test/');
    await page.waitForSelector('main[data-e2e-ready="true"]', {
      state: 'attached',
      timeout: 15000,
    });

    for (const c of cases(server.url)) {
      await check(`the ${c.name} client streams a whole answer through the core`, async () => {
        const before = server.requests.length;
        const got = await page.evaluate((config) => window.__e2e.runProvider(config), c.config);
        expect(!got.error, `failed: ${JSON.stringify(got.error)}`);
        const requests = server.requests.slice(before);
        expect(requests.length === 1, `requests ${JSON.stringify(requests.map((r) => r.path))}`);
        const [r] = requests;
        expect(r.method === 'POST' && r.path === c.path, `sent ${r.method} ${r.path}`);
        expect(r.body?.model === undefined || r.body.model === c.config.model, 'model sent');
        expect(c.sent(r), `request ${JSON.stringify({ headers: r.headers, body: r.body })}`);
        // One delta per streamed piece, in order, joined across split bytes and characters.
        expect(
          JSON.stringify(got.deltas) === JSON.stringify(ANSWER_PIECES),
          `deltas ${JSON.stringify(got.deltas)}`,
        );
        expect(got.result.text === ANSWER, `text ${JSON.stringify(got.result.text)}`);
        expect(got.result.finishReason === 'stop', `finish ${got.result.finishReason}`);
        expect(
          JSON.stringify(got.result.usage) === JSON.stringify(c.usage),
          `usage ${JSON.stringify(got.result.usage)}`,
        );
      });
    }

    await check("Ollama's model list comes back through the core", async () => {
      const status = await page.evaluate((u) => window.__e2e.listOllamaModels(u), server.url);
      expect(status.running === true, `status ${JSON.stringify(status)}`);
      expect(status.models.join(',') === 'gemma3:4b,qwen3:14b', `models ${status.models}`);
      expect(status.sizes?.['qwen3:14b'] === 14.8, `sizes ${JSON.stringify(status.sizes)}`);
    });

    await check('a provider that is not listening fails with the unreachable code', async () => {
      const port = await freePort();
      const got = await page.evaluate((config) => window.__e2e.runProvider(config), {
        provider: 'ollama',
        baseUrl: `http://127.0.0.1:${port}`,
        model: 'gemma3:4b',
      });
      expect(got.error?.code === 'PROVIDER_UNREACHABLE', `got ${JSON.stringify(got)}`);
      expect(got.error.message.includes(`127.0.0.1:${port}`), `message ${got.error.message}`);
      expect(bridged.problems.length === 0, `page errors: ${bridged.problems.join(' | ')}`);
    });
  } finally {
    await bridged.stop();
    await harness.send({ do: 'quit' }).catch(() => null);
    await harness.close();
    await server.close();
  }
}
