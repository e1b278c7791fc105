// The only page code that talks to the core. Messages go out as JSON text through the
// web view's script message handler; answers and events come back as JSON text handed to
// `receive`, which parses them (a native answer is data, never script).

export type Answer =
  { id: number; ok: true; value: unknown } | { id: number; ok: false; error: string };
export type EventMessage = { event: string; payload: unknown };

/** Where outgoing messages go. The web view provides one; tests install their own. */
export interface Transport {
  send(message: string): void;
}

type Pending = { resolve: (value: unknown) => void; reject: (error: string) => void };
type Handler = (payload: unknown) => void;

interface NativeHost {
  webkit?: { messageHandlers?: { tolvane?: { postMessage(message: string): void } } };
  __tolvane?: { receive(text: string): void };
}

let transport: Transport | null = null;
let nextId = 1;
const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<Handler>>();

function host(): NativeHost {
  return globalThis as unknown as NativeHost;
}

function defaultTransport(): Transport | null {
  const handler = host().webkit?.messageHandlers?.tolvane;
  return handler ? { send: (m) => handler.postMessage(m) } : null;
}

/** Replaces the transport (tests, the browser bridge); `null` goes back to the web view's. */
export function setTransport(t: Transport | null): void {
  transport = t;
}

/** Handles one message from the core: an answer to a call, or an event. */
export function receive(text: string): void {
  let message: Answer | EventMessage;
  try {
    message = JSON.parse(text);
  } catch {
    console.error('bridge: unreadable message from the core');
    return;
  }
  // Valid JSON that is not an object (null, a number) would throw below.
  if (!message || typeof message !== 'object') {
    console.error('bridge: unreadable message from the core');
    return;
  }
  if ('event' in message) {
    for (const h of [...(handlers.get(message.event) ?? [])]) {
      try {
        h(message.payload);
      } catch (e) {
        console.error(`bridge: listener of ${message.event} failed`, e);
      }
    }
    return;
  }
  const p = pending.get(message.id);
  if (!p) return;
  pending.delete(message.id);
  if (message.ok) p.resolve(message.value);
  else p.reject(message.error);
}

/** Sends a command; resolves with its value, rejects with the core's error text. */
export function call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const t = transport ?? defaultTransport();
  if (!t) return Promise.reject('bridge: no connection to the core');
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      t.send(JSON.stringify({ id, cmd, args }));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
}

/** Subscribes to a core event; answers the function that ends the subscription. */
export function subscribe(event: string, handler: Handler): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

// The core delivers answers and events by calling this one entry point.
host().__tolvane = { receive };
