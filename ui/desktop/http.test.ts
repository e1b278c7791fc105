import { afterEach, describe, expect, it } from 'vitest';
import { fetch } from './http';
import { installHttpDouble } from './http-testing';

describe('http binding', () => {
  let http = installHttpDouble();
  afterEach(() => {
    http.reset();
    http = installHttpDouble();
  });

  const readAll = async (res: Awaited<ReturnType<typeof fetch>>) => {
    const reader = res.body!.getReader();
    const out: string[] = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return out;
      out.push(new TextDecoder().decode(value));
    }
  };

  it('sends method, headers, body and time limit, and streams the answer chunk by chunk', async () => {
    http.respond('/v1/chat', {
      status: 201,
      statusText: 'Created',
      headers: { 'Content-Type': 'text/event-stream' },
      chunks: ['data: a\n', new Uint8Array([0xc3]), new Uint8Array([0xbc]), 'end'],
    });
    const res = await fetch('https://api.example/v1/chat', {
      method: 'post',
      headers: { Authorization: 'Bearer k', 'Content-Type': 'application/json' },
      body: '{"q":"Grüße"}',
      connectTimeout: 5000,
    });
    expect([res.status, res.statusText, res.ok]).toEqual([201, 'Created', true]);
    expect(res.headers.get('content-type')).toBe('text/event-stream');
    expect(res.url).toBe('https://api.example/v1/chat');
    const req = http.requests[0];
    expect(req).toMatchObject({ method: 'POST', body: '{"q":"Grüße"}', connectTimeout: 5000 });
    expect(req.headers).toEqual([
      ['Authorization', 'Bearer k'],
      ['Content-Type', 'application/json'],
    ]);
    const chunks = await readAll(res);
    expect(chunks.length).toBe(4);
    expect(chunks[0]).toBe('data: a\n');
    expect(http.cancels).toEqual([]);
  });

  it('reads a whole body as text or JSON, and gives no body for 204', async () => {
    http.respond('/json', { body: '{"models":[{"name":"gemma3:4b"}]}' });
    http.respond('/empty', { status: 204 });
    http.respond('/err', { status: 503, chunks: ['Service ', 'Unavailable'] });
    expect(await (await fetch('http://localhost/json')).json()).toEqual({
      models: [{ name: 'gemma3:4b' }],
    });
    const empty = await fetch('http://localhost/empty');
    expect(empty.body).toBeNull();
    expect(await empty.text()).toBe('');
    const err = await fetch('http://localhost/err');
    expect(err.ok).toBe(false);
    expect(await err.text()).toBe('Service Unavailable');
    expect(http.requests[0].body).toBeNull();
  });

  it('rejects a failed connection with the core text', async () => {
    http.respond('/', { error: 'error sending request: connection refused' });
    const error = await fetch('http://localhost:11434/api/tags').catch((e) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe('error sending request: connection refused');
  });

  it('cancelled before the call, sends nothing', async () => {
    const c = new AbortController();
    c.abort();
    await expect(fetch('http://localhost/x', { signal: c.signal })).rejects.toMatchObject({
      name: 'AbortError',
      message: 'Request cancelled',
    });
    expect(http.requests).toEqual([]);
  });

  it('cancelled while waiting for the status, rejects and cancels the request', async () => {
    http.respond('/slow', { hold: true });
    const c = new AbortController();
    const pending = fetch('http://localhost/slow', { signal: c.signal });
    await new Promise((r) => setTimeout(r, 5));
    c.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    await new Promise((r) => setTimeout(r, 0));
    expect(http.cancels).toEqual([{ cmd: 'fetch_cancel', rid: http.requests[0].rid }]);
  });

  it('cancelled during the body, the pending read rejects and the body is released', async () => {
    http.respond('/stream', { chunks: ['first', { hold: true }, 'never'] });
    const c = new AbortController();
    const res = await fetch('http://localhost/stream', { signal: c.signal });
    const reader = res.body!.getReader();
    expect((await reader.read()).done).toBe(false);
    const next = reader.read();
    c.abort();
    await expect(next).rejects.toMatchObject({ name: 'AbortError' });
    await new Promise((r) => setTimeout(r, 0));
    expect(http.cancels.map((x) => x.cmd)).toEqual(['fetch_cancel_body']);
    expect(http.reads).toBe(1);
  });

  it('cancelled between reads, the body is released at once and the next read rejects', async () => {
    http.respond('/stream', { chunks: ['first', 'second'] });
    const c = new AbortController();
    const res = await fetch('http://localhost/stream', { signal: c.signal });
    const reader = res.body!.getReader();
    await reader.read();
    c.abort();
    await new Promise((r) => setTimeout(r, 0));
    expect(http.cancels.map((x) => x.cmd)).toEqual(['fetch_cancel_body']);
    await expect(reader.read()).rejects.toMatchObject({ name: 'AbortError' });
    expect(http.reads).toBe(1);
  });

  it('a body read to its end is not cancelled by a later abort', async () => {
    http.respond('/stream', { chunks: ['a'] });
    const c = new AbortController();
    const res = await fetch('http://localhost/stream', { signal: c.signal });
    expect(await res.text()).toBe('a');
    c.abort();
    await new Promise((r) => setTimeout(r, 0));
    expect(http.cancels).toEqual([]);
  });

  it('a reader cancelled early releases the body in the core', async () => {
    http.respond('/stream', { chunks: ['a', 'b', 'c'] });
    const res = await fetch('http://localhost/stream');
    const reader = res.body!.getReader();
    await reader.read();
    await reader.cancel();
    expect((await reader.read()).done).toBe(true);
    expect(http.cancels.map((x) => x.cmd)).toEqual(['fetch_cancel_body']);
  });
});
