// Sending a provider request and reading its streamed body: chunks, lines, server-sent events.
import { fetch as shellFetch, type HttpFetch, type HttpResponse } from '$desktop/http';
import type { ProviderConfig } from './config';
import { generationCancelled, isAbortError, providerHttpError, unreachableError } from './errors';

export { joinUrl } from './config';

/** POSTs a JSON body; answers a 2xx response whose body is still to be read. */
export async function postJson(
  http: HttpFetch | undefined,
  config: ProviderConfig,
  url: string,
  headers: Record<string, string>,
  body: unknown,
  signal?: AbortSignal | null,
): Promise<HttpResponse> {
  if (signal?.aborted) throw generationCancelled();
  let response: HttpResponse;
  try {
    response = await (http ?? shellFetch)(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify(body),
      signal,
    });
  } catch (e) {
    if (signal?.aborted || isAbortError(e)) throw generationCancelled();
    throw unreachableError(config, e);
  }
  if (!response.ok) {
    let text = '';
    try {
      text = await response.text();
    } catch {
      // An unreadable error body leaves only the status to report.
    }
    if (signal?.aborted) throw generationCancelled();
    throw providerHttpError(config, response.status, text);
  }
  return response;
}

/** The body as decoded text pieces, a character split between chunks joined. */
export async function* readTextChunks(
  response: HttpResponse,
  signal?: AbortSignal | null,
): AsyncGenerator<string> {
  if (!response.body) {
    const text = await response.text();
    if (signal?.aborted) throw generationCancelled();
    yield text;
    return;
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoder('utf-8');
  let ended = false;
  const onAbort = () => {
    reader.cancel().catch(() => {});
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    for (;;) {
      if (signal?.aborted) throw generationCancelled();
      let chunk;
      try {
        chunk = await reader.read();
      } catch (e) {
        if (signal?.aborted) throw generationCancelled();
        throw e;
      }
      if (signal?.aborted) throw generationCancelled();
      if (chunk.done) {
        ended = true;
        break;
      }
      const text = decoder.decode(chunk.value, { stream: true });
      if (text) yield text;
    }
    const rest = decoder.decode();
    if (rest) yield rest;
  } finally {
    signal?.removeEventListener('abort', onAbort);
    // A reader that stops early releases the body in the core.
    if (!ended) reader.cancel().catch(() => {});
    try {
      reader.releaseLock();
    } catch {
      // Nothing to release.
    }
  }
}

export async function* readLines(
  response: HttpResponse,
  signal?: AbortSignal | null,
): AsyncGenerator<string> {
  let buffer = '';
  for await (const piece of readTextChunks(response, signal)) {
    buffer += piece;
    let nl = buffer.indexOf('\n');
    if (nl < 0) continue;
    let start = 0;
    while (nl >= 0) {
      const line = buffer.slice(start, nl);
      yield line.endsWith('\r') ? line.slice(0, -1) : line;
      start = nl + 1;
      nl = buffer.indexOf('\n', start);
    }
    buffer = buffer.slice(start);
  }
  const last = buffer.endsWith('\r') ? buffer.slice(0, -1) : buffer;
  if (last.trim()) yield last;
}

export interface SseEvent {
  event?: string;
  data: string;
}

export async function* readSseEvents(
  response: HttpResponse,
  signal?: AbortSignal | null,
): AsyncGenerator<SseEvent> {
  let name: string | undefined;
  let data: string[] = [];
  for await (const line of readLines(response, signal)) {
    if (line === '') {
      if (data.length > 0)
        yield name === undefined
          ? { data: data.join('\n') }
          : { event: name, data: data.join('\n') };
      name = undefined;
      data = [];
      continue;
    }
    if (line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') name = value;
    else if (field === 'data') data.push(value);
  }
  if (data.length > 0)
    yield name === undefined ? { data: data.join('\n') } : { event: name, data: data.join('\n') };
}

/** Parses JSON; what does not parse is skipped by the callers. */
export function parseJson(text: string): Record<string, unknown> | undefined {
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' ? (v as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}
