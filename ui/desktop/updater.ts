// The desktop shell's updater. The core fetches the release manifest, downloads the package
// and runs it only when its signature verifies; the page sees a handle and progress events.
import { invoke, listen } from './core';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: null };

type DownloadPayload = { id: number } & DownloadEvent;

type CheckAnswer = {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
};

export interface Update {
  readonly rid: number;
  readonly version: string;
  readonly currentVersion: string;
  readonly date?: string;
  readonly body?: string;
  /** Downloads and installs the update; resolves once it is installed. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

const DOWNLOAD_EVENT = 'updater-download';

function toUpdate(answer: CheckAnswer): Update {
  const { rid } = answer;
  return {
    rid,
    version: answer.version,
    currentVersion: answer.currentVersion,
    ...(answer.date != null ? { date: answer.date } : {}),
    ...(answer.body != null ? { body: answer.body } : {}),
    async downloadAndInstall(onEvent) {
      // Listen first: the core emits progress while the command is still running.
      const stop = await listen<DownloadPayload>(DOWNLOAD_EVENT, ({ payload }) => {
        if (!onEvent || !payload || payload.id !== rid) return;
        const { id: _id, ...event } = payload;
        onEvent(event as DownloadEvent);
      });
      try {
        await invoke<null>('plugin:updater|download_and_install', { rid });
      } finally {
        stop();
      }
    },
  };
}

/** Asks the update service for a newer version; null when this one is the latest. */
export async function check(): Promise<Update | null> {
  const answer = await invoke<CheckAnswer | null>('plugin:updater|check');
  return answer ? toUpdate(answer) : null;
}
