// Parse rate of each provider stream format on a long stream, and what the bridge adds per
// chunk between the core's body reads and onDelta.
import { bench, describe } from 'vitest';
import { installHttpDouble } from '$desktop/http-testing';
import { providerClientFor } from '$engine/providers/clients';
import { modelProfileFor, type ProviderConfig, type ProviderId } from '$engine/providers/config';
import { memoryHttp, request } from '$engine/providers/test-support';

const EVENTS = 5000;
const piece = 'Vielen Dank für Ihre Nachricht – ';

const streams: Record<string, { provider: ProviderId; model: string; body: string }> = {
  'OpenAI-compatible SSE': {
    provider: 'openai',
    model: 'gpt-4o',
    body:
      Array.from(
        { length: EVENTS },
        () =>
          `data: ${JSON.stringify({ id: 'chatcmpl-1', object: 'chat.completion.chunk', model: 'gpt-4o', choices: [{ index: 0, delta: { content: piece }, finish_reason: null }] })}\n\n`,
      ).join('') + 'data: [DONE]\n\n',
  },
  'Anthropic SSE': {
    provider: 'claude',
    model: 'claude-haiku-4-5',
    body: Array.from(
      { length: EVENTS },
      () =>
        `event: content_block_delta\ndata: ${JSON.stringify({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: piece } })}\n\n`,
    ).join(''),
  },
  'Gemini SSE': {
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    body: Array.from(
      { length: EVENTS },
      () =>
        `data: ${JSON.stringify({ candidates: [{ content: { parts: [{ text: piece }], role: 'model' }, index: 0 }], modelVersion: 'gemini-2.5-flash' })}\r\n\r\n`,
    ).join(''),
  },
  'Ollama NDJSON': {
    provider: 'ollama',
    model: 'llama3.1:8b',
    body: Array.from(
      { length: EVENTS },
      () =>
        `${JSON.stringify({ model: 'llama3.1:8b', created_at: '2026-01-01T09:00:00Z', message: { role: 'assistant', content: piece }, done: false })}\n`,
    ).join(''),
  },
};

const config = (provider: ProviderId, model: string): ProviderConfig => ({
  provider,
  baseUrl: 'http://127.0.0.1:9',
  model,
  apiKey: 'k',
});

/** The body cut into chunks of about 4 KiB, as a network read would deliver it. */
function chunked(text: string, size = 4096): Uint8Array[] {
  const bytes = new TextEncoder().encode(text);
  const out: Uint8Array[] = [];
  for (let i = 0; i < bytes.length; i += size) out.push(bytes.subarray(i, i + size));
  return out;
}

describe(`stream parsing, ${EVENTS} events`, () => {
  for (const [name, s] of Object.entries(streams)) {
    const chunks = chunked(s.body);
    const client = providerClientFor(s.provider);
    const req = request({ profile: modelProfileFor(s.provider, s.model) });
    bench(name, async () => {
      await client(req, config(s.provider, s.model), () => {}, null, memoryHttp({ chunks }));
    });
  }
});

describe('per-chunk path, 1000 chunks of one event each', () => {
  const events = Array.from(
    { length: 1000 },
    () => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\n\n`,
  );
  const bytes = events.map((e) => new TextEncoder().encode(e));
  const req = request();
  const cfg = config('openai', 'gpt-4o');

  bench('in memory (no bridge)', async () => {
    await providerClientFor('openai')(req, cfg, () => {}, null, memoryHttp({ chunks: bytes }));
  });

  bench('through the bridge and its test double', async () => {
    const http = installHttpDouble();
    http.respond('/', { chunks: events });
    try {
      await providerClientFor('openai')(req, cfg, () => {});
    } finally {
      http.reset();
    }
  });
});
