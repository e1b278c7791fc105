// The page's HTTP client: requests run in the core, which holds the connection, the TLS
// stack and the URL scope; the page only sees the answer. Protocol with the core:
//
//   plugin:http|fetch            {clientConfig: {method, url, headers: [[name, value], ...],
//                                 data: base64 text | null, connectTimeout: ms | null}}
//                                → request id (number)
//   plugin:http|fetch_send       {rid} → {status, statusText, url, headers: [[name, value], ...],
//                                 rid: the body's id}
//   plugin:http|fetch_read_body  {rid: body id} → {data: base64 text of the next chunk,
//                                 done: boolean}; done is true, with empty data, at the end
//   plugin:http|fetch_cancel     {rid}: cancels the request before or during send
//   plugin:http|fetch_cancel_body {rid: body id}: releases the body before its end
//
// Aborting the signal makes the pending step reject with an AbortError and sends the
// matching cancel, so the core drops the connection at once. A failed connection rejects
// with the core's error text.
import { invoke } from './core';

export interface HttpInit {
  method?: string;
  headers?: Record<string, string> | [string, string][] | Headers;
  body?: string | Uint8Array | null;
  signal?: AbortSignal | null;
  /** Limit on establishing the connection, in milliseconds. */
  connectTimeout?: number;
}

export interface HttpBodyReader {
  read(): Promise<{ done: false; value: Uint8Array } | { done: true; value: undefined }>;
  cancel(reason?: unknown): Promise<void>;
  releaseLock(): void;
}

export interface HttpBody {
  readonly locked: boolean;
  getReader(): HttpBodyReader;
}

export interface HttpResponse {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  readonly headers: Headers;
  readonly url: string;
  /** Null for the statuses that carry no body. */
  readonly body: HttpBody | null;
  text(): Promise<string>;
  json(): Promise<unknown>;
}

export type HttpFetch = (input: string, init?: HttpInit) => Promise<HttpResponse>;

type SendAnswer = {
  status: number;
  statusText?: string;
  url?: string;
  headers?: [string, string][];
  rid: number;
};
type ReadAnswer = { data?: string; done: boolean };

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

/** The error of a cancelled request; its name is the one callers test. */
export function abortError(): Error {
  const e = new Error('Request cancelled');
  e.name = 'AbortError';
  return e;
}

function toError(e: unknown): Error {
  return e instanceof Error ? e : new Error(typeof e === 'string' ? e : String(e));
}

export function encodeBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function headerPairs(headers: HttpInit['headers']): [string, string][] {
  if (!headers) return [];
  if (headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map(([k, v]) => [k, v]);
  return Object.entries(headers);
}

function toHeaders(pairs: [string, string][] | undefined): Headers {
  const h = new Headers();
  for (const [k, v] of pairs ?? []) {
    try {
      h.append(k, v);
    } catch {
      // A header the web platform cannot hold is dropped rather than failing the answer.
    }
  }
  return h;
}

/**
 * Runs `step` unless the signal is cancelled first; on cancellation the pending step is
 * abandoned (its late answer is ignored) and `onAbort` tells the core.
 */
function guarded<T>(
  step: Promise<T>,
  signal: AbortSignal | null | undefined,
  onAbort: () => void,
): Promise<T> {
  if (!signal) {
    return step.catch((e: unknown) => {
      throw toError(e);
    });
  }
  if (signal.aborted) {
    onAbort();
    step.catch(() => {});
    return Promise.reject(abortError());
  }
  return new Promise<T>((resolve, reject) => {
    const abort = () => {
      onAbort();
      reject(abortError());
    };
    signal.addEventListener('abort', abort, { once: true });
    step.then(
      (v) => {
        signal.removeEventListener('abort', abort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', abort);
        reject(signal.aborted ? abortError() : toError(e));
      },
    );
  });
}

function silently(p: Promise<unknown>): void {
  p.catch(() => {});
}

class CoreBody implements HttpBody {
  private finished = false;
  private cancelled = false;
  private reader: HttpBodyReader | null = null;

  // A cancellation between reads must reach the core too, or it keeps the connection open.
  private readonly onAbort = () => this.release();

  constructor(
    private readonly rid: number,
    private readonly signal: AbortSignal | null | undefined,
  ) {
    signal?.addEventListener('abort', this.onAbort, { once: true });
  }

  get locked(): boolean {
    return this.reader !== null;
  }

  private finish(): void {
    this.finished = true;
    this.signal?.removeEventListener('abort', this.onAbort);
  }

  private release(): void {
    if (this.finished || this.cancelled) return;
    this.cancelled = true;
    this.signal?.removeEventListener('abort', this.onAbort);
    silently(invoke('plugin:http|fetch_cancel_body', { rid: this.rid }));
  }

  getReader(): HttpBodyReader {
    if (this.reader) throw new TypeError('The body is already being read');
    const reader: HttpBodyReader = {
      read: async () => {
        if (this.signal?.aborted && !this.finished) throw abortError();
        if (this.finished || this.cancelled) return { done: true, value: undefined };
        const answer = await guarded(
          invoke<ReadAnswer>('plugin:http|fetch_read_body', { rid: this.rid }),
          this.signal,
          () => this.release(),
        );
        // A reader cancelled meanwhile ends like a finished stream.
        if (this.cancelled) return { done: true, value: undefined };
        if (answer.done) {
          this.finish();
          const tail = answer.data ? decodeBase64(answer.data) : null;
          if (tail && tail.length > 0) return { done: false, value: tail };
          return { done: true, value: undefined };
        }
        return { done: false, value: decodeBase64(answer.data ?? '') };
      },
      cancel: async () => {
        this.release();
      },
      releaseLock: () => {
        if (this.reader === reader) this.reader = null;
      },
    };
    this.reader = reader;
    return reader;
  }

  async bytes(): Promise<Uint8Array> {
    const reader = this.getReader();
    const parts: Uint8Array[] = [];
    let size = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parts.push(value);
        size += value.length;
      }
    } finally {
      reader.releaseLock();
    }
    const all = new Uint8Array(size);
    let at = 0;
    for (const p of parts) {
      all.set(p, at);
      at += p.length;
    }
    return all;
  }
}

/** Sends a request through the core; answers once the status and headers have arrived. */
export async function fetch(input: string, init: HttpInit = {}): Promise<HttpResponse> {
  const signal = init.signal ?? null;
  if (signal?.aborted) throw abortError();
  const body =
    init.body == null
      ? null
      : typeof init.body === 'string'
        ? new TextEncoder().encode(init.body)
        : init.body;
  const clientConfig = {
    method: (init.method ?? 'GET').toUpperCase(),
    url: input,
    headers: headerPairs(init.headers),
    data: body ? encodeBase64(body) : null,
    connectTimeout: init.connectTimeout ?? null,
  };

  const ridCall = invoke<number>('plugin:http|fetch', { clientConfig });
  // A cancellation while the id is on its way is sent once the id is known.
  const rid = await guarded(ridCall, signal, () => {
    ridCall.then(
      (id) => silently(invoke('plugin:http|fetch_cancel', { rid: id })),
      () => {},
    );
  });
  const sent = await guarded(invoke<SendAnswer>('plugin:http|fetch_send', { rid }), signal, () =>
    silently(invoke('plugin:http|fetch_cancel', { rid })),
  );

  const status = sent.status;
  let coreBody: CoreBody | null = new CoreBody(sent.rid, signal);
  if (NULL_BODY_STATUS.has(status)) {
    // Nothing will be read: free the core's resource now.
    coreBody.getReader().cancel();
    coreBody = null;
  }
  const text = async () => (coreBody ? new TextDecoder().decode(await coreBody.bytes()) : '');
  return {
    status,
    statusText: sent.statusText ?? '',
    ok: status >= 200 && status < 300,
    headers: toHeaders(sent.headers),
    url: sent.url ?? input,
    body: coreBody,
    text,
    json: async () => JSON.parse(await text()),
  };
}
