import { call, subscribe } from './bridge';

/** Calls a core command. Rejects with the core's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return call(cmd, args) as Promise<T>;
}

export type Event<T> = { event: string; payload: T };
export type UnlistenFn = () => void;

/** Listens to an event of the core; resolves with the function that stops listening. */
export async function listen<T = unknown>(
  event: string,
  handler: (e: Event<T>) => void,
): Promise<UnlistenFn> {
  return subscribe(event, (payload) => handler({ event, payload: payload as T }));
}
