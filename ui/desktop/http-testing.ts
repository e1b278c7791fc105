// Test double of the core's HTTP client, speaking the protocol of ./http.ts on top of the
// core double: tests script answers per URL and read back what was requested and cancelled.
// Nothing here is used by the program itself.
import { installCoreDouble, type CoreDouble } from './testing';
import { decodeBase64, encodeBase64 } from './http';

/** One read of the body: text (sent as UTF-8) or bytes; or a pause, a hang, a failure. */
export type ScriptedChunk =
  string | Uint8Array | { delay: number } | { hold: true } | { error: string };

export interface ScriptedResponse {
  status?: number;
  statusText?: string;
  headers?: Record<string, string> | [string, string][];
  /** The body, chunk by chunk; `body` is a shorthand for one chunk. */
  chunks?: ScriptedChunk[];
  body?: string | Uint8Array;
  /** The connection fails with this text instead of answering. */
  error?: string;
  /** Milliseconds before the status arrives. */
  delay?: number;
  /** The status never arrives (until the request is cancelled). */
  hold?: boolean;
  url?: string;
}

export interface RecordedRequest {
  rid: number;
  method: string;
  url: string;
  headers: [string, string][];
  /** The request body as text, or null. */
  body: string | null;
  connectTimeout: number | null;
  header(name: string): string | undefined;
  json(): unknown;
}

type Match = string | RegExp | ((req: RecordedRequest) => boolean);
type Answer = ScriptedResponse | ((req: RecordedRequest) => ScriptedResponse);

export interface HttpDouble {
  core: CoreDouble;
  /**
   * Answers requests whose URL contains `match` (or matches the pattern or predicate): each
   * request takes the next answer, the last one repeats. Earlier routes win.
   */
  respond(match: Match, ...answers: Answer[]): void;
  requests: RecordedRequest[];
  cancels: { cmd: 'fetch_cancel' | 'fetch_cancel_body'; rid: number }[];
  /** Body reads answered so far. */
  reads: number;
  reset(): void;
}

interface Pending {
  req: RecordedRequest;
  answer: ScriptedResponse | null;
  cancelled: boolean;
  wake: (() => void) | null;
}

interface Body {
  chunks: ScriptedChunk[];
  cancelled: boolean;
  wake: (() => void) | null;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function bytesOf(chunk: string | Uint8Array): Uint8Array {
  return typeof chunk === 'string' ? new TextEncoder().encode(chunk) : chunk;
}

export function installHttpDouble(core: CoreDouble = installCoreDouble()): HttpDouble {
  const routes: { match: Match; answers: Answer[]; used: number }[] = [];
  const requests = new Map<number, Pending>();
  const bodies = new Map<number, Body>();
  let nextRid = 1;

  const matches = (m: Match, req: RecordedRequest) =>
    typeof m === 'string' ? req.url.includes(m) : m instanceof RegExp ? m.test(req.url) : m(req);

  const pick = (req: RecordedRequest): ScriptedResponse | null => {
    const route = routes.find((r) => matches(r.match, req));
    if (!route) return null;
    const a = route.answers[Math.min(route.used++, route.answers.length - 1)];
    return typeof a === 'function' ? a(req) : a;
  };

  const double: HttpDouble = {
    core,
    requests: [],
    cancels: [],
    reads: 0,
    respond(match, ...answers) {
      routes.push({ match, answers, used: 0 });
    },
    reset() {
      routes.length = 0;
      requests.clear();
      bodies.clear();
      double.requests.length = 0;
      double.cancels.length = 0;
      double.reads = 0;
      core.reset();
    },
  };

  core.handle('plugin:http|fetch', (args) => {
    const cfg = args.clientConfig as {
      method: string;
      url: string;
      headers: [string, string][];
      data: string | null;
      connectTimeout: number | null;
    };
    const rid = nextRid++;
    const body = cfg.data == null ? null : new TextDecoder().decode(decodeBase64(cfg.data));
    const req: RecordedRequest = {
      rid,
      method: cfg.method,
      url: cfg.url,
      headers: cfg.headers,
      body,
      connectTimeout: cfg.connectTimeout,
      header: (name) => cfg.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1],
      json: () => (body == null ? null : JSON.parse(body)),
    };
    double.requests.push(req);
    requests.set(rid, { req, answer: pick(req), cancelled: false, wake: null });
    return rid;
  });

  core.handle('plugin:http|fetch_send', async (args) => {
    const p = requests.get(args.rid as number);
    if (!p) throw 'unknown request';
    const a = p.answer;
    if (!a) throw `error sending request for url (${p.req.url}): no answer scripted`;
    if (a.delay) await sleep(a.delay);
    if (a.hold && !p.cancelled) await new Promise<void>((r) => (p.wake = r));
    if (p.cancelled) throw 'Request cancelled';
    if (a.error) throw a.error;
    const rid = nextRid++;
    const chunks = a.chunks ?? (a.body != null ? [a.body] : []);
    bodies.set(rid, { chunks: [...chunks], cancelled: false, wake: null });
    const headers = Array.isArray(a.headers) ? a.headers : Object.entries(a.headers ?? {});
    return {
      status: a.status ?? 200,
      statusText: a.statusText ?? '',
      url: a.url ?? p.req.url,
      headers,
      rid,
    };
  });

  core.handle('plugin:http|fetch_read_body', async (args) => {
    const b = bodies.get(args.rid as number);
    if (!b) throw 'unknown body';
    for (;;) {
      if (b.cancelled) return { data: '', done: true };
      const c = b.chunks.shift();
      if (c === undefined) {
        bodies.delete(args.rid as number);
        return { data: '', done: true };
      }
      if (typeof c === 'object' && !(c instanceof Uint8Array)) {
        if ('delay' in c) await sleep(c.delay);
        else if ('hold' in c) await new Promise<void>((r) => (b.wake = r));
        else throw c.error;
        continue;
      }
      double.reads++;
      return { data: encodeBase64(bytesOf(c)), done: false };
    }
  });

  core.handle('plugin:http|fetch_cancel', (args) => {
    const rid = args.rid as number;
    double.cancels.push({ cmd: 'fetch_cancel', rid });
    const p = requests.get(rid);
    if (p) {
      p.cancelled = true;
      p.wake?.();
    }
    return null;
  });

  core.handle('plugin:http|fetch_cancel_body', (args) => {
    const rid = args.rid as number;
    double.cancels.push({ cmd: 'fetch_cancel_body', rid });
    const b = bodies.get(rid);
    if (b) {
      b.cancelled = true;
      b.wake?.();
      bodies.delete(rid);
    }
    return null;
  });

  return double;
}
