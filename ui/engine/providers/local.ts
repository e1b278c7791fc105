// The local-only gate: while local-only mode is on, no text leaves this computer or the
// local network. The policy wins over the user's setting.
import { writable } from 'svelte/store';
import { invoke } from '$desktop/core';
import { AppError } from './app-error';
import {
  getSettingsSnapshot,
  providerDisplayName,
  type ProviderConfig,
  type Settings,
} from './config';

export { cloudProviderHosts } from './config';

/** The machine policy as the core loaded it; only `localOnly` matters here. */
export interface PolicyRecord {
  localOnly?: boolean;
  allowUpdateCheck?: boolean;
  historyRetentionDays?: number | null;
  disableHistory?: boolean;
  disableLearning?: boolean;
  path?: string;
  present?: boolean;
  error?: string | null;
}

export interface PrivacyState {
  loaded: boolean;
  localOnly: boolean;
  policy: PolicyRecord;
}

export const privacyStore = writable<PrivacyState>({ loaded: false, localOnly: false, policy: {} });

/** Providers that are always on the internet, whatever address they were given. */
export const cloudProviders = ['openai', 'claude', 'gemini', 'openrouter'] as const;

let policyPromise: Promise<PolicyRecord> | null = null;

/** The policy, read once for the page's lifetime; a failed read counts as no policy. */
export function cachedPolicy(): Promise<PolicyRecord> {
  policyPromise ??= invoke<PolicyRecord | null>('get_policy').then(
    (p) => (p && typeof p === 'object' ? p : {}),
    () => ({}),
  );
  return policyPromise;
}

export function effectiveLocalOnly(settings: Settings, policy: PolicyRecord): boolean {
  if (typeof policy.localOnly === 'boolean') return policy.localOnly;
  return settings.localOnly === 'true';
}

export async function readProviderSettings(): Promise<PrivacyState> {
  const policy = await cachedPolicy();
  const settings = await getSettingsSnapshot();
  const state: PrivacyState = {
    loaded: true,
    localOnly: effectiveLocalOnly(settings, policy),
    policy,
  };
  privacyStore.set(state);
  return state;
}

export async function setLocalOnly(value: boolean): Promise<void> {
  const policy = await cachedPolicy();
  if (typeof policy.localOnly === 'boolean') return;
  await invoke('save_setting', { key: 'localOnly', value: value ? 'true' : 'false' });
  privacyStore.set({ loaded: true, localOnly: value, policy });
}

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

function parse(text: string): URL | null {
  const t = text.trim();
  if (!t) return null;
  try {
    return new URL(SCHEME.test(t) ? t : `http://${t}`);
  } catch {
    return null;
  }
}

function localIpv4(host: string): boolean | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!m) return null;
  const p = m.slice(1).map(Number);
  if (p.some((n) => n > 255)) return null;
  return (
    p[0] === 127 ||
    p[0] === 10 ||
    (p[0] === 172 && p[1] >= 16 && p[1] <= 31) ||
    (p[0] === 192 && p[1] === 168)
  );
}

function localIpv6(inner: string): boolean {
  if (inner === '::1') return true;
  const dotted = /^::ffff:(.+\..+)$/.exec(inner);
  if (dotted) return localIpv4(dotted[1]) === true;
  const hex = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(inner);
  if (hex) {
    const hi = parseInt(hex[1], 16);
    const lo = parseInt(hex[2], 16);
    return localIpv4(`${hi >> 8}.${hi & 255}.${lo >> 8}.${lo & 255}`) === true;
  }
  return /^f[cd][0-9a-f]{2}:/.test(inner);
}

/** Whether an address names this computer or the local network. */
export function isLocalAddress(text: string | null | undefined): boolean {
  const url = text ? parse(text) : null;
  if (!url) return false;
  let host = url.hostname.toLowerCase();
  if (host.endsWith('.')) host = host.slice(0, -1);
  if (host === 'localhost' || host.endsWith('.localhost') || host.endsWith('.local')) return true;
  if (host.startsWith('[') && host.endsWith(']')) return localIpv6(host.slice(1, -1));
  return localIpv4(host) === true;
}

export function isLocalTarget(provider: string, baseUrl: string): boolean {
  if ((cloudProviders as readonly string[]).includes(provider)) return false;
  return isLocalAddress(baseUrl);
}

/** Host and port of an address, or "". */
export function hostOfUrl(text: string | null | undefined): string {
  return (text ? parse(text) : null)?.host ?? '';
}

export async function assertProviderAllowed(
  config: Pick<ProviderConfig, 'provider' | 'baseUrl'>,
): Promise<void> {
  if (isLocalTarget(config.provider, config.baseUrl)) return;
  const state = await readProviderSettings();
  if (!state.localOnly) return;
  throw new AppError(
    'LOCAL_ONLY_BLOCKED',
    `Local-only mode is on, so Tolvane won't contact ${providerDisplayName(config.provider)} (${config.baseUrl}). Choose a local provider in Settings → AI provider.`,
    { params: { provider: config.provider } },
  );
}

export async function isProviderAllowed(
  config: Pick<ProviderConfig, 'provider' | 'baseUrl'>,
): Promise<boolean> {
  try {
    await assertProviderAllowed(config);
    return true;
  } catch {
    return false;
  }
}
