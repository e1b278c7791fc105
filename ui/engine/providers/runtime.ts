// The local servers: finding them and their models, downloading an Ollama model, trying a
// model on three fixed tasks, and the page-wide note of a model being loaded.
import { writable } from 'svelte/store';
import { invoke } from '$desktop/core';
import { fetch as shellFetch, type HttpFetch } from '$desktop/http';
import { providerClientFor } from './clients';
import {
  DEFAULT_LMSTUDIO_URL,
  DEFAULT_OLLAMA_URL,
  joinUrl,
  modelProfileFor,
  normalizeLmStudioUrl,
  normalizeOllamaUrl,
  type ProviderConfig,
  type ProviderId,
} from './config';
import { assertProviderAllowed } from './local';
import { ollamaModelKey } from './ollama';
import { readLines } from './stream';

export const PROBE_TIMEOUT_MS = 2500;

export interface ModelLoading {
  provider: ProviderId;
  model: string;
  since: number;
}

/** Set and cleared only by the AI service's model-load watch. */
export const modelLoadingState = writable<ModelLoading | null>(null);

export interface LocalServerStatus {
  provider: 'ollama' | 'lmstudio';
  baseUrl: string;
  running: boolean;
  models: string[];
  sizes?: Record<string, number>;
}

export interface PullProgress {
  status: string;
  fraction: number | null;
  completed?: number;
  total?: number;
}

export interface LocalModelTest {
  id: 'grammar' | 'reply' | 'translate';
  labelKey: string;
  system: string;
  prompt: string;
}

export interface LocalModelTestResult {
  id: LocalModelTest['id'];
  text: string;
  ms: number;
  error?: unknown;
}

export const localModelTests: readonly LocalModelTest[] = [
  {
    id: 'grammar',
    labelKey: 'localModels.test.grammar',
    system: 'You correct German text. Reply with the corrected sentence only, no explanation.',
    prompt:
      'Ich habe gestern mit meine Kollegen über das Projekt gesprecht, aber wir haben noch keine Entscheidung getroffen weil der Budget fehlt.',
  },
  {
    id: 'reply',
    labelKey: 'localModels.test.reply',
    system: 'You write short, friendly emails. Reply with the email text only.',
    prompt:
      'Write a two-sentence reply agreeing to this request:\n\n"Hi, could we move tomorrow\'s meeting to 3 pm? Thanks, Anna"',
  },
  {
    id: 'translate',
    labelKey: 'localModels.test.translate',
    system: 'You translate English into German. Reply with the translation only.',
    prompt: 'Thank you for your quick reply. I will send you the updated documents by Friday.',
  },
];

export function listHasModel(list: readonly string[], model: string): boolean {
  const key = ollamaModelKey(model);
  return list.some((name) => ollamaModelKey(name) === key);
}

export async function systemMemoryGb(): Promise<number | null> {
  try {
    const gb = await invoke<number | null>('system_memory_gb');
    return typeof gb === 'number' ? gb : null;
  } catch {
    return null;
  }
}

export function parseParameterSize(text: string | null | undefined): number | undefined {
  const m = /^\s*(\d+(?:\.\d+)?)\s*([bm])\s*$/i.exec(text ?? '');
  if (!m) return undefined;
  const n = Number(m[1]);
  return m[2].toLowerCase() === 'b' ? n : n / 1000;
}

/** GET with a time limit; null for anything but a JSON answer of a success status. */
export async function probeJson(http: HttpFetch, url: string): Promise<unknown> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
  try {
    const response = await http(url, { method: 'GET', signal: controller.signal });
    if (!response.ok) {
      response.body
        ?.getReader()
        .cancel()
        .catch(() => {});
      return null;
    }
    return await response.json();
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function listOllamaModels(
  baseUrl: string = DEFAULT_OLLAMA_URL,
  http: HttpFetch = shellFetch,
): Promise<LocalServerStatus> {
  const base = normalizeOllamaUrl(baseUrl);
  const answer = (await probeJson(http, joinUrl(base, '/api/tags'))) as {
    models?: unknown;
  } | null;
  const models: string[] = [];
  const sizes: Record<string, number> = {};
  if (answer && Array.isArray(answer.models)) {
    for (const entry of answer.models as {
      name?: unknown;
      details?: { parameter_size?: unknown };
    }[]) {
      if (typeof entry?.name !== 'string' || !entry.name) continue;
      models.push(entry.name);
      const size = entry.details?.parameter_size;
      const b = typeof size === 'string' ? parseParameterSize(size) : undefined;
      if (b !== undefined) sizes[entry.name] = b;
    }
  }
  const status: LocalServerStatus = {
    provider: 'ollama',
    baseUrl: base,
    running: answer !== null,
    models,
  };
  if (Object.keys(sizes).length > 0) status.sizes = sizes;
  return status;
}

export async function listLmStudioModels(
  baseUrl: string = DEFAULT_LMSTUDIO_URL,
  http: HttpFetch = shellFetch,
): Promise<LocalServerStatus> {
  const base = normalizeLmStudioUrl(baseUrl);
  const answer = (await probeJson(http, joinUrl(base, '/models'))) as { data?: unknown } | null;
  const models: string[] = [];
  if (answer && Array.isArray(answer.data)) {
    for (const entry of answer.data as { id?: unknown }[]) {
      if (typeof entry?.id === 'string' && entry.id && !/embed/i.test(entry.id))
        models.push(entry.id);
    }
  }
  return { provider: 'lmstudio', baseUrl: base, running: answer !== null, models };
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** Downloads an Ollama model, reporting every status line; resolves once it succeeded. */
export async function pullOllamaModel(
  baseUrl: string,
  model: string,
  onProgress: (p: PullProgress) => void,
  signal?: AbortSignal | null,
  http: HttpFetch = shellFetch,
): Promise<void> {
  const base = normalizeOllamaUrl(baseUrl);
  await assertProviderAllowed({ provider: 'ollama', baseUrl: base });
  const response = await http(joinUrl(base, '/api/pull'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ model, stream: true }),
    signal,
  });
  if (!response.ok) {
    let error: unknown;
    try {
      error = ((await response.json()) as { error?: unknown } | null)?.error;
    } catch {
      // No readable error body.
    }
    throw new Error(typeof error === 'string' && error ? error : `HTTP ${response.status}`);
  }
  let finished = false;
  for await (const line of readLines(response, signal)) {
    if (!line.trim()) continue;
    let data: Record<string, unknown>;
    try {
      data = JSON.parse(line) as Record<string, unknown>;
    } catch {
      continue;
    }
    if (!data || typeof data !== 'object') continue;
    if (data.error !== undefined && data.error !== null) throw new Error(String(data.error));
    if (data.status === 'success') finished = true;
    const completed = num(data.completed);
    const total = num(data.total);
    const progress: PullProgress = {
      status: typeof data.status === 'string' ? data.status : '',
      fraction: total && completed !== undefined ? Math.min(1, completed / total) : null,
    };
    if (completed !== undefined) progress.completed = completed;
    if (total !== undefined) progress.total = total;
    onProgress(progress);
  }
  if (!finished) throw new Error('The download stopped before it finished.');
}

/** Tries a model on the fixed tasks, one after another; a failed task does not stop the rest. */
export async function runLocalModelTests(
  provider: 'ollama' | 'lmstudio',
  baseUrl: string,
  model: string,
  onResult: (r: LocalModelTestResult) => void,
  signal?: AbortSignal | null,
  http: HttpFetch = shellFetch,
): Promise<LocalModelTestResult[]> {
  const config: ProviderConfig = {
    provider,
    baseUrl: provider === 'ollama' ? normalizeOllamaUrl(baseUrl) : normalizeLmStudioUrl(baseUrl),
    model,
  };
  await assertProviderAllowed(config);
  const client = providerClientFor(provider);
  const profile = modelProfileFor(provider, model);
  const results: LocalModelTestResult[] = [];
  for (const test of localModelTests) {
    if (signal?.aborted) break;
    let collected = '';
    const start = performance.now();
    let result: LocalModelTestResult;
    try {
      const answer = await client(
        {
          system: test.system,
          messages: [{ role: 'user', content: test.prompt }],
          maxTokens: 300,
          sampling: { temperature: 0.2, topP: 0.9 },
          profile,
        },
        config,
        (piece) => {
          collected += piece;
        },
        signal,
        http,
      );
      result = {
        id: test.id,
        text: (answer.text || collected).trim(),
        ms: Math.round(performance.now() - start),
      };
    } catch (error) {
      if (signal?.aborted) break;
      result = {
        id: test.id,
        text: collected.trim(),
        ms: Math.round(performance.now() - start),
        error,
      };
    }
    results.push(result);
    onResult(result);
  }
  return results;
}
