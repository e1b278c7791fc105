// The OpenAI-compatible chat-completions client (OpenAI, OpenRouter, LM Studio, custom).
import type { HttpFetch } from '$desktop/http';
import { joinUrl, type ProviderConfig } from './config';
import { ProviderError, streamError, thinkingOnlyError } from './errors';
import { parseJson, postJson, readSseEvents } from './stream';
import type { FinishReason, ProviderRequest, ProviderResult } from './types';

export function isOpenAiReasoningModel(model: string): boolean {
  const name = model.replace(/^openai\//, '');
  return /^(o\d|gpt-5)/i.test(name) && !/chat/i.test(name);
}

export function mapFinishReason(reason: string): FinishReason {
  if (reason === 'stop' || reason === 'eos' || reason === 'end_turn') return 'stop';
  if (reason === 'length' || reason === 'max_tokens') return 'length';
  if (reason === 'content_filter') return 'refusal';
  return 'other';
}

export function responseFormatFor(
  request: ProviderRequest,
  provider: string,
): Record<string, unknown> | undefined {
  if (!request.json) return undefined;
  const { name, schema } = request.json;
  if ((provider === 'openai' || provider === 'lmstudio') && schema) {
    return { type: 'json_schema', json_schema: { name, schema, strict: provider === 'openai' } };
  }
  if (provider === 'lmstudio') return undefined;
  return { type: 'json_object' };
}

/** Whether a failure is a 400 whose message names one of the words. */
export function rejectedField(e: unknown, statuses: number[], words: RegExp): boolean {
  return (
    e instanceof ProviderError &&
    e.status !== undefined &&
    statuses.includes(e.status) &&
    words.test(e.message)
  );
}

function isReasoningFor(config: ProviderConfig): boolean {
  return (
    (config.provider === 'openai' || config.provider === 'openrouter') &&
    isOpenAiReasoningModel(config.model)
  );
}

type Body = Record<string, unknown>;

interface Exchange {
  text: string;
  finishReason: FinishReason;
  model: string;
  usage?: { in?: number; out?: number };
  thinkingChars: number;
}

async function sendChatCompletion(
  body: Body,
  config: ProviderConfig,
  headers: Record<string, string>,
  onDelta: (text: string) => void,
  signal: AbortSignal | null | undefined,
  http: HttpFetch | undefined,
): Promise<Exchange> {
  const url = joinUrl(config.baseUrl, '/chat/completions');
  let response;
  try {
    response = await postJson(http, config, url, headers, body, signal);
  } catch (e) {
    if (!('response_format' in body) || !rejectedField(e, [400], /response_format|json|schema/i)) {
      throw e;
    }
    delete body.response_format;
    response = await postJson(http, config, url, headers, body, signal);
  }
  const out: Exchange = { text: '', finishReason: 'other', model: config.model, thinkingChars: 0 };
  for await (const event of readSseEvents(response, signal)) {
    if (event.data === '[DONE]') break;
    const data = parseJson(event.data);
    if (!data) continue;
    if (data.error !== undefined && data.error !== null) {
      const err = data.error as { message?: unknown } | string;
      const detail =
        typeof err === 'string'
          ? err
          : typeof err.message === 'string'
            ? err.message
            : 'unknown error';
      const prefix = config.provider === 'lmstudio' ? 'LM Studio' : config.provider;
      throw streamError(config.provider, 'PROVIDER_ERROR', prefix, detail);
    }
    if (typeof data.model === 'string' && data.model) out.model = data.model;
    const choice = (data.choices as Body[] | undefined)?.[0];
    const delta = choice?.delta as Body | undefined;
    const content = delta?.content;
    if (typeof content === 'string' && content) {
      out.text += content;
      onDelta(content);
    }
    const reasoning = delta?.reasoning_content ?? delta?.reasoning;
    if (typeof reasoning === 'string') out.thinkingChars += reasoning.length;
    if (typeof choice?.finish_reason === 'string') {
      out.finishReason = mapFinishReason(choice.finish_reason);
    }
    const usage = data.usage as Body | undefined | null;
    if (usage && typeof usage === 'object') {
      out.usage = {
        in: usage.prompt_tokens as number | undefined,
        out: usage.completion_tokens as number | undefined,
      };
    }
  }
  return out;
}

function result(x: Exchange): ProviderResult {
  const r: ProviderResult = { text: x.text, finishReason: x.finishReason, model: x.model };
  if (x.usage) r.usage = x.usage;
  if (x.thinkingChars > 0) r.thinkingChars = x.thinkingChars;
  return r;
}

const thinkingOnly = (x: Exchange) =>
  !x.text.trim() && x.thinkingChars > 0 && x.finishReason !== 'refusal';

export async function streamOpenAiCompatible(
  request: ProviderRequest,
  config: ProviderConfig,
  onDelta: (text: string) => void,
  signal?: AbortSignal | null,
  http?: HttpFetch,
): Promise<ProviderResult> {
  const headers: Record<string, string> = { ...(config.extraHeaders ?? {}) };
  if (config.apiKey) headers.Authorization = `Bearer ${config.apiKey}`;
  const reasoningModel = isReasoningFor(config);
  const body: Body = {
    model: config.model,
    messages: [{ role: 'system', content: request.system }, ...request.messages],
    stream: true,
  };
  if (reasoningModel) {
    body.max_completion_tokens = Math.max(request.maxTokens, 4096);
    body.reasoning_effort = 'low';
  } else {
    body.max_tokens = request.maxTokens;
    body.temperature = request.sampling.temperature;
    body.top_p = request.sampling.topP;
  }
  if (request.sampling.seed !== undefined) body.seed = request.sampling.seed;
  if (request.stop && request.stop.length > 0) body.stop = request.stop;
  if (config.provider === 'openai' || config.provider === 'openrouter') {
    body.stream_options = { include_usage: true };
  }
  const format = responseFormatFor(request, config.provider);
  if (format) body.response_format = format;

  const send = () => sendChatCompletion(body, config, headers, onDelta, signal, http);
  let x = await send();
  if (thinkingOnly(x)) {
    const field = 'max_completion_tokens' in body ? 'max_completion_tokens' : 'max_tokens';
    const v = body[field] as number;
    body[field] = Math.min(16384, Math.max(2 * v, v + 2048));
    if (!reasoningModel) body.reasoning_effort = 'low';
    try {
      x = await send();
    } catch (e) {
      if (reasoningModel || !(e instanceof ProviderError) || e.status !== 400) throw e;
      delete body.reasoning_effort;
      x = await send();
    }
    if (thinkingOnly(x)) throw thinkingOnlyError(config.provider, config.model);
  }
  if (x.finishReason === 'refusal') {
    throw new ProviderError(
      'REFUSED',
      'The provider declined to write this text (content filter).',
      { provider: config.provider, messageKey: 'errors.refused.contentFilter' },
    );
  }
  return result(x);
}
