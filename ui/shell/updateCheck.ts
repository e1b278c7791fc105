// The automatic update check: once per start of the program, 15 s after the page started,
// and only when a day has passed since the last attempt. The administrator's policy and
// the user's setting can turn it off; what it finds waits in `foundUpdate` for the About
// section.
import { writable } from 'svelte/store';
import { invoke } from '$desktop/core';
import type { Update } from '$desktop/updater';
import { cachedPolicy, type PolicyRecord } from '$engine/providers/local';

export const LAST_CHECK_KEY = 'tolvane_last_update_check';
export const AUTO_CHECK_DELAY_MS = 15_000;
export const AUTO_CHECK_INTERVAL_MS = 86_400_000;

export interface FoundUpdate {
  version: string;
  notes: string;
  pending: Update;
}

export const foundUpdate = writable<FoundUpdate | null>(null);

type SettingsRecord = Record<string, unknown> | null | undefined;

export function isUpdateCheckAllowed(policy: PolicyRecord | null | undefined): boolean {
  return policy?.allowUpdateCheck !== false;
}

export function isAutoUpdateCheckOn(
  settings: SettingsRecord,
  policy: PolicyRecord | null | undefined,
): boolean {
  return isUpdateCheckAllowed(policy) && settings?.autoUpdateCheck !== 'false';
}

function lastCheck(): number {
  try {
    const value = Number(localStorage.getItem(LAST_CHECK_KEY) ?? '');
    return Number.isFinite(value) ? value : 0;
  } catch {
    return 0;
  }
}

export async function checkForUpdatesAutomatically(now: number = Date.now()): Promise<void> {
  try {
    const policy = await cachedPolicy();
    const settings = await invoke<SettingsRecord>('get_all_settings');
    if (!isAutoUpdateCheckOn(settings, policy)) return;
    if (now - lastCheck() < AUTO_CHECK_INTERVAL_MS) return;
    // Stored before asking: a check that fails or hangs is not repeated for a day.
    try {
      localStorage.setItem(LAST_CHECK_KEY, String(now));
    } catch {
      // Without storage the check still runs, once per start.
    }
    const { check } = await import('$desktop/updater');
    const update = await check();
    if (update)
      foundUpdate.set({ version: update.version, notes: update.body ?? '', pending: update });
  } catch (e) {
    console.warn('Automatic update check failed:', e);
  }
}

/** Starts the one automatic check of this run; answers a function that cancels it. */
export function scheduleUpdateCheck(delay: number = AUTO_CHECK_DELAY_MS): () => void {
  if (typeof window === 'undefined') return () => {};
  const timer = setTimeout(() => void checkForUpdatesAutomatically(Date.now()), delay);
  return () => clearTimeout(timer);
}
