import { describe, expect, it, vi } from 'vitest';
import type { HttpInit } from '$desktop/http';
import {
  listHasModel,
  listLmStudioModels,
  listOllamaModels,
  parseParameterSize,
  pullOllamaModel,
  runLocalModelTests,
  type PullProgress,
} from './runtime';
import { fixture, memoryHttp } from './test-support';

describe('local servers', () => {
  it('lists Ollama models with their sizes', async () => {
    const http = memoryHttp({
      chunks: [
        JSON.stringify({
          models: [
            { name: 'gemma3:4b', details: { parameter_size: '4.3B' } },
            { name: 'all-minilm:22m', details: { parameter_size: '22M' } },
            { name: 'mystery:latest', details: {} },
            { name: '' },
          ],
        }),
      ],
    });
    expect(await listOllamaModels('http://localhost:11434//', http)).toEqual({
      provider: 'ollama',
      baseUrl: 'http://localhost:11434',
      running: true,
      models: ['gemma3:4b', 'all-minilm:22m', 'mystery:latest'],
      sizes: { 'gemma3:4b': 4.3, 'all-minilm:22m': 0.022 },
    });
    expect(http.requests[0].url).toBe('http://localhost:11434/api/tags');
  });

  it('lists LM Studio models without embedding models; a silent server is not running', async () => {
    const http = memoryHttp({
      chunks: [
        '{"data":[{"id":"qwen3-8b"},{"id":"text-embedding-nomic-embed-text-v1.5"},{"id":""}]}',
      ],
    });
    expect(await listLmStudioModels('http://127.0.0.1:1234', http)).toEqual({
      provider: 'lmstudio',
      baseUrl: 'http://127.0.0.1:1234/v1',
      running: true,
      models: ['qwen3-8b'],
    });
    expect(http.requests[0].url).toBe('http://127.0.0.1:1234/v1/models');
    for (const answer of [
      { status: 500, chunks: ['{}'] },
      { chunks: ['<html>'] },
      { error: new Error('refused') },
    ]) {
      expect(await listLmStudioModels(undefined, memoryHttp(answer))).toMatchObject({
        running: false,
        models: [],
      });
    }
  });

  it('gives up a probe after its time limit', async () => {
    const hangs = (_: string, init?: HttpInit) =>
      new Promise<never>((_, reject) =>
        init?.signal?.addEventListener('abort', () => reject(new Error('cancelled'))),
      );
    vi.useFakeTimers();
    try {
      let settled = false;
      const status = listOllamaModels(undefined, hangs).finally(() => (settled = true));
      await vi.advanceTimersByTimeAsync(2499);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect((await status).running).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['7B', 7],
    ['3.8B', 3.8],
    ['500M', 0.5],
    [' 14 b ', 14],
    ['7 billion', undefined],
    ['', undefined],
  ])('size text %j is %j', (text, size) => expect(parseParameterSize(text)).toBe(size));

  it('compares model names as Ollama does', () => {
    expect(listHasModel(['Gemma3', 'llama3.1:8b'], 'gemma3:latest')).toBe(true);
    expect(listHasModel(['llama3.1:8b'], 'LLAMA3.1:8B')).toBe(true);
    expect(listHasModel(['llama3.1:8b'], 'llama3.1')).toBe(false);
  });
});

describe('model download', () => {
  const pull = async (...answers: Parameters<typeof memoryHttp>) => {
    const progress: PullProgress[] = [];
    const http = memoryHttp(...answers);
    const done = pullOllamaModel(
      'http://localhost:11434/',
      'gemma3:4b',
      (p) => progress.push(p),
      null,
      http,
    );
    return { done, progress, http };
  };

  it('reports every status line, the final success included', async () => {
    const { done, progress, http } = await pull({ chunks: [fixture('ollama-pull.ndjson')] });
    await done;
    expect(http.requests[0]).toMatchObject({
      url: 'http://localhost:11434/api/pull',
      method: 'POST',
      body: { model: 'gemma3:4b', stream: true },
    });
    expect(progress.map((p) => p.fraction)).toEqual([null, null, 0.5, 1, null, null, null]);
    expect(progress[2]).toEqual({
      status: 'pulling 74701a8c35f6',
      fraction: 0.5,
      completed: 660541344,
      total: 1321082688,
    });
    expect(progress.at(-1)?.status).toBe('success');
  });

  it.each([
    [
      { chunks: ['{"status":"pulling manifest"}\n{"status":"verifying sha256 digest"}\n'] },
      'The download stopped before it finished.',
    ],
    [
      {
        chunks: [
          '{"status":"pulling x","total":10,"completed":5}\n{"error":"max retries exceeded"}\n{"status":"success"}\n',
        ],
      },
      'max retries exceeded',
    ],
    [
      { status: 404, chunks: ['{"error":"pull model manifest: file does not exist"}'] },
      'pull model manifest: file does not exist',
    ],
    [{ status: 502, chunks: ['Bad Gateway'] }, 'HTTP 502'],
  ])('fails with the server text: %j', async (answer, message) => {
    const { done } = await pull(answer);
    await expect(done).rejects.toThrow(message);
  });
});

describe('model trial', () => {
  const sse = (content: string) =>
    `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;
  const line = (content: string) => `${JSON.stringify({ message: { content }, done: false })}\n`;

  it('runs the three tasks in order and goes on after a failure', async () => {
    const http = memoryHttp(
      { chunks: [line(' Ich habe gestern mit meinen Kollegen … gesprochen. ')] },
      { status: 500, chunks: ['{"error":"llama runner process has terminated"}'] },
      { chunks: [line('Danke für Ihre schnelle Antwort.')] },
    );
    const seen: string[] = [];
    const results = await runLocalModelTests(
      'ollama',
      'localhost:11434',
      'gemma3:4b',
      (r) => seen.push(r.id),
      null,
      http,
    );
    expect(seen).toEqual(['grammar', 'reply', 'translate']);
    expect(results.map((r) => [r.id, r.text, r.error === undefined])).toEqual([
      ['grammar', 'Ich habe gestern mit meinen Kollegen … gesprochen.', true],
      ['reply', '', false],
      ['translate', 'Danke für Ihre schnelle Antwort.', true],
    ]);
    expect(results[1].error).toMatchObject({ code: 'PROVIDER_ERROR', status: 500 });
    const first = http.requests[0].body as {
      messages: { content: string }[];
      options: Record<string, number>;
    };
    expect(first.options).toMatchObject({ num_predict: 300, temperature: 0.2, top_p: 0.9 });
    expect(first.messages[1].content).toContain('gesprecht');
    expect((http.requests[1].body as { messages: { content: string }[] }).messages[1].content).toBe(
      'Write a two-sentence reply agreeing to this request:\n\n"Hi, could we move tomorrow\'s meeting to 3 pm? Thanks, Anna"',
    );
  });

  it('a stopped run answers the tasks that finished before the stop', async () => {
    const c = new AbortController();
    const http = memoryHttp({ chunks: [sse('fertig')] });
    const results = await runLocalModelTests(
      'lmstudio',
      'http://127.0.0.1:1234',
      'qwen3-8b',
      () => c.abort(),
      c.signal,
      http,
    );
    expect(results[0].text).toBe('fertig');
    expect(http.requests).toHaveLength(1);
    expect(results.map((r) => r.id)).toEqual(['grammar']);
    expect(http.requests[0].url).toBe('http://127.0.0.1:1234/v1/chat/completions');
  });
});
