// Helpers for the provider tests and benchmarks: recorded streams and an in-memory HTTP
// function with the shell client's behaviour.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { HttpFetch, HttpInit, HttpResponse } from '$desktop/http';
import { modelProfileFor } from './config';
import type { ProviderRequest } from './types';

export function fixture(name: string): Uint8Array {
  return new Uint8Array(readFileSync(join(__dirname, 'fixtures', name)));
}

/** The bytes cut at the given offsets. */
export function cut(bytes: Uint8Array, ...at: number[]): Uint8Array[] {
  const points = [0, ...at, bytes.length];
  return points.slice(1).map((end, i) => bytes.subarray(points[i], end));
}

export interface MemoryAnswer {
  status?: number;
  chunks?: (Uint8Array | string)[];
  error?: Error;
}

export interface MemoryRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

/** An HTTP function answering from a list (the last answer repeats), recording requests. */
export function memoryHttp(...answers: MemoryAnswer[]): HttpFetch & { requests: MemoryRequest[] } {
  const requests: MemoryRequest[] = [];
  const fn = async (url: string, init: HttpInit = {}): Promise<HttpResponse> => {
    const headers = Object.fromEntries(
      Object.entries((init.headers as Record<string, string>) ?? {}),
    );
    requests.push({
      url,
      method: init.method ?? 'GET',
      headers,
      body: typeof init.body === 'string' ? JSON.parse(init.body) : null,
    });
    const a = answers[Math.min(requests.length - 1, answers.length - 1)];
    if (a.error) throw a.error;
    return memoryResponse(
      (a.chunks ?? []).map((c) => (typeof c === 'string' ? new TextEncoder().encode(c) : c)),
      a.status ?? 200,
    );
  };
  return Object.assign(fn, { requests });
}

export function memoryResponse(chunks: Uint8Array[], status = 200): HttpResponse {
  let i = 0;
  const body = {
    locked: false,
    getReader: () => ({
      read: async () =>
        i < chunks.length
          ? { done: false as const, value: chunks[i++] }
          : { done: true as const, value: undefined },
      cancel: async () => {
        i = chunks.length;
      },
      releaseLock: () => {},
    }),
  };
  const text = async () => {
    const out = chunks
      .slice(i)
      .map((c) => new TextDecoder().decode(c))
      .join('');
    i = chunks.length;
    return out;
  };
  return {
    status,
    statusText: '',
    ok: status >= 200 && status < 300,
    headers: new Headers(),
    url: '',
    body,
    text,
    json: async () => JSON.parse(await text()),
  };
}

export function request(overrides: Partial<ProviderRequest> = {}): ProviderRequest {
  return {
    system: 'You write emails.',
    messages: [{ role: 'user', content: 'Reply to Anna.' }],
    maxTokens: 1000,
    sampling: { temperature: 0.7, topP: 0.9 },
    profile: modelProfileFor('openai', 'gpt-4o'),
    ...overrides,
  };
}
