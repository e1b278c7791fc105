// Ollama's chat client and the Ollama calls the engine needs around it.
import { fetch as shellFetch, type HttpFetch } from '$desktop/http';
import { joinUrl, type ProviderConfig, type ShowDetails } from './config';
import { generationCancelled, streamError, thinkingOnlyError } from './errors';
import { rejectedField } from './openai';
import { parseJson, postJson, readLines } from './stream';
import type { FinishReason, ProviderRequest, ProviderResult } from './types';

/** The keep_alive sent to Ollama, or undefined to send none. */
export function keepAliveFor(config: ProviderConfig): string | number | undefined {
  if (config.keepAlive === null) return undefined;
  if (config.keepAlive === undefined) return '30m';
  return config.keepAlive;
}

export function ollamaContextSize(chars: number, maxTokens: number): number {
  const n = Math.ceil(chars / 3.5) + maxTokens + 256;
  return Math.min(16384, Math.max(4096, Math.ceil(n / 2048) * 2048));
}

export function ollamaModelKey(name: string): string {
  return (name.includes(':') ? name : `${name}:latest`).toLowerCase();
}

type Body = Record<string, unknown>;

interface Exchange {
  text: string;
  thinkingChars: number;
  model: string;
  finishReason: FinishReason;
  usage?: { in?: number; out?: number };
  serverMs?: { load?: number; prompt?: number; gen?: number };
}

const ms = (ns: unknown) =>
  typeof ns === 'number' && Number.isFinite(ns) ? Math.round(ns / 1e6) : undefined;

function withoutUndefined<T extends object>(o: T): T {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as T;
}

async function sendOllamaChat(
  body: Body,
  config: ProviderConfig,
  onDelta: (text: string) => void,
  signal: AbortSignal | null | undefined,
  http: HttpFetch | undefined,
): Promise<Exchange> {
  const url = joinUrl(config.baseUrl, '/api/chat');
  let response;
  try {
    response = await postJson(http, config, url, {}, body, signal);
  } catch (e) {
    if ('think' in body && rejectedField(e, [400], /think/i)) delete body.think;
    else if (
      'format' in body &&
      rejectedField(e, [400, 501], /format|schema|json|structured output/i)
    ) {
      delete body.format;
    } else throw e;
    response = await postJson(http, config, url, {}, body, signal);
  }
  const out: Exchange = { text: '', thinkingChars: 0, model: config.model, finishReason: 'other' };
  for await (const line of readLines(response, signal)) {
    if (!line.trim()) continue;
    const data = parseJson(line);
    if (!data) continue;
    if (data.error !== undefined && data.error !== null) {
      const detail = typeof data.error === 'string' ? data.error : JSON.stringify(data.error);
      throw streamError(config.provider, 'PROVIDER_ERROR', 'Ollama', detail);
    }
    const message = data.message as { content?: unknown; thinking?: unknown } | undefined;
    if (typeof message?.content === 'string' && message.content) {
      out.text += message.content;
      onDelta(message.content);
    }
    if (typeof message?.thinking === 'string') out.thinkingChars += message.thinking.length;
    if (typeof data.model === 'string' && data.model) out.model = data.model;
    if (data.done === true) {
      const reason = data.done_reason;
      out.finishReason =
        reason === 'length' ? 'length' : reason === 'stop' || reason == null ? 'stop' : 'other';
      out.usage = withoutUndefined({
        in: data.prompt_eval_count as number | undefined,
        out: data.eval_count as number | undefined,
      });
      if (data.load_duration !== undefined || data.eval_duration !== undefined) {
        out.serverMs = withoutUndefined({
          load: ms(data.load_duration),
          prompt: ms(data.prompt_eval_duration),
          gen: ms(data.eval_duration),
        });
      }
    }
  }
  return out;
}

export async function streamOllama(
  request: ProviderRequest,
  config: ProviderConfig,
  onDelta: (text: string) => void,
  signal?: AbortSignal | null,
  http?: HttpFetch,
): Promise<ProviderResult> {
  const messages = [{ role: 'system', content: request.system }, ...request.messages];
  const chars = messages.reduce((n, m) => n + m.content.length, 0);
  const options: Body = {
    temperature: request.sampling.temperature,
    top_p: request.sampling.topP,
    num_predict: request.maxTokens,
    num_ctx: ollamaContextSize(chars, request.maxTokens),
  };
  if (request.sampling.seed !== undefined) options.seed = request.sampling.seed;
  if (request.stop && request.stop.length > 0) options.stop = request.stop;
  const body: Body = { model: config.model, messages, stream: true };
  const keepAlive = keepAliveFor(config);
  if (keepAlive !== undefined) body.keep_alive = keepAlive;
  body.options = options;
  if (request.profile.reasoning) body.think = false;
  if (request.json) body.format = request.json.schema ?? 'json';

  let x = await sendOllamaChat(body, config, onDelta, signal, http);
  if (!x.text.trim() && x.thinkingChars > 0) {
    body.think = false;
    options.num_predict = Math.min(8192, Math.max(2 * request.maxTokens, request.maxTokens + 1024));
    x = await sendOllamaChat(body, config, onDelta, signal, http);
    if (!x.text.trim() && x.thinkingChars > 0)
      throw thinkingOnlyError(config.provider, config.model);
  }
  const r: ProviderResult = { text: x.text, finishReason: x.finishReason, model: x.model };
  if (x.usage) r.usage = x.usage;
  if (x.thinkingChars > 0) r.thinkingChars = x.thinkingChars;
  if (x.serverMs) r.serverMs = x.serverMs;
  return r;
}

/** Asks Ollama to load the model without generating; every failure is ignored. */
export async function preloadOllamaModel(config: ProviderConfig, http?: HttpFetch): Promise<void> {
  const body: Body = { model: config.model };
  const keepAlive = keepAliveFor(config);
  if (keepAlive !== undefined) body.keep_alive = keepAlive;
  body.options = { num_ctx: ollamaContextSize(0, 0) };
  try {
    const response = await (http ?? shellFetch)(joinUrl(config.baseUrl, '/api/generate'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    // Drain the answer so the core can free it.
    await response.text().catch(() => {});
  } catch {
    // A warm-up that fails changes nothing.
  }
}

/** Names of the models Ollama holds in memory, or null when that cannot be told in time. */
export async function loadedOllamaModels(
  baseUrl: string,
  http?: HttpFetch,
  limit = 1500,
): Promise<string[] | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limit);
  try {
    const response = await (http ?? shellFetch)(joinUrl(baseUrl, '/api/ps'), {
      signal: controller.signal,
    });
    if (!response.ok) {
      response.body
        ?.getReader()
        .cancel()
        .catch(() => {});
      return null;
    }
    const data = (await response.json()) as { models?: unknown } | null;
    if (!data || !Array.isArray(data.models)) return null;
    const names: string[] = [];
    for (const m of data.models as { name?: unknown; model?: unknown }[]) {
      for (const n of [m?.name, m?.model]) if (typeof n === 'string' && n) names.push(n);
    }
    return names;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/** The show key of a config: one cache entry per address and model. */
export function showKey(config: ProviderConfig): string {
  return `${config.baseUrl}|${config.model}`;
}

/**
 * Ollama's details of a model, cached on success. The run's signal is honoured so that a
 * cancelled run does not wait for a slow server; a failure answers empty details.
 */
export async function ollamaShow(
  config: ProviderConfig,
  cache: Map<string, ShowDetails>,
  signal?: AbortSignal | null,
  http?: HttpFetch,
): Promise<ShowDetails> {
  const key = showKey(config);
  const cached = cache.get(key);
  if (cached) return cached;
  if (signal?.aborted) throw generationCancelled();
  try {
    const response = await (http ?? shellFetch)(joinUrl(config.baseUrl, '/api/show'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: config.model }),
      signal,
    });
    if (!response.ok) {
      response.body
        ?.getReader()
        .cancel()
        .catch(() => {});
      return {};
    }
    const data = (await response.json()) as {
      details?: { parameter_size?: unknown };
      capabilities?: unknown;
    } | null;
    const details: ShowDetails = {};
    const size = data?.details?.parameter_size;
    if (typeof size === 'string' && size) details.paramSize = size;
    if (Array.isArray(data?.capabilities)) {
      const caps = data.capabilities.filter((c): c is string => typeof c === 'string');
      if (caps.length > 0) details.capabilities = caps;
    }
    cache.set(key, details);
    return details;
  } catch {
    if (signal?.aborted) throw generationCancelled();
    return {};
  }
}
