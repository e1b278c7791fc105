// Test double of the core: tests register command handlers and emit events; nothing here
// is used by the program itself.
import { receive, setTransport } from './bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface CoreDouble {
  /** Answers `cmd` with the handler's value; a thrown text or Error becomes the error text. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Every call the page made, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Sends an event to the page as the core would. */
  emit(event: string, payload?: unknown): void;
  /** Removes the double and its handlers. */
  reset(): void;
}

export function installCoreDouble(): CoreDouble {
  const table = new Map<string, CommandHandler>();
  const double: CoreDouble = {
    calls: [],
    handle(cmd, handler) {
      table.set(cmd, handler);
    },
    emit(event, payload = null) {
      receive(JSON.stringify({ event, payload }));
    },
    reset() {
      table.clear();
      double.calls.length = 0;
      setTransport(null);
    },
  };
  setTransport({
    send(message) {
      const { id, cmd, args } = JSON.parse(message) as {
        id: number;
        cmd: string;
        args: Record<string, unknown>;
      };
      double.calls.push({ cmd, args });
      const handler = table.get(cmd);
      const answer = (ok: boolean, body: unknown) =>
        queueMicrotask(() =>
          receive(JSON.stringify(ok ? { id, ok, value: body ?? null } : { id, ok, error: body })),
        );
      if (!handler) {
        answer(false, `Command ${cmd} not found`);
        return;
      }
      Promise.resolve()
        .then(() => handler(args))
        .then(
          (value) => answer(true, value),
          (e) => answer(false, e instanceof Error ? e.message : String(e)),
        );
    },
  });
  return double;
}
