// What the settings store needs of the writing engine. The default answers what the
// engine answers when nothing can be reached; the real service is plugged in with
// `setSettingsEngine` once it is available.

export type KeepAlive = '5m' | '30m' | '1h' | 'always';

export interface SettingsEngine {
  /** Model ids of the provider chosen in the stored settings; [] on any failure. Never throws. */
  listModels(): Promise<string[]>;
  /** Whether the chosen provider answers; false on any failure. Never throws. */
  checkHealth(): Promise<boolean>;
  normalizeOllamaUrl(text?: string | null): string;
  normalizeLmStudioUrl(text?: string | null): string;
  normalizeKeepAlive(text?: string | null): KeepAlive;
}

export const DEFAULT_OLLAMA_URL = 'http://localhost:11434';
export const DEFAULT_LMSTUDIO_URL = 'http://127.0.0.1:1234/v1';

const keepAliveChoices: readonly string[] = ['5m', '30m', '1h', 'always'];

function stripSlashes(text: string): string {
  return text.replace(/\/+$/, '');
}

export const defaultSettingsEngine: SettingsEngine = {
  listModels: async () => [],
  checkHealth: async () => false,
  normalizeOllamaUrl(text) {
    const trimmed = (text ?? '').trim();
    if (!trimmed) return DEFAULT_OLLAMA_URL;
    return stripSlashes(trimmed) || DEFAULT_OLLAMA_URL;
  },
  normalizeLmStudioUrl(text) {
    const base = stripSlashes((text ?? '').trim()) || DEFAULT_LMSTUDIO_URL;
    return base.endsWith('/v1') ? base : `${base}/v1`;
  },
  normalizeKeepAlive(text) {
    return text && keepAliveChoices.includes(text) ? (text as KeepAlive) : '30m';
  },
};

let current: SettingsEngine = defaultSettingsEngine;

export function settingsEngine(): SettingsEngine {
  return current;
}

/** Plugs in the writing engine's operations; null goes back to the defaults. */
export function setSettingsEngine(engine: SettingsEngine | null): void {
  current = engine ?? defaultSettingsEngine;
}
