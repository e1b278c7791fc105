// The Anthropic messages client.
import type { HttpFetch } from '$desktop/http';
import { joinUrl, type ProviderConfig } from './config';
import { ProviderError, streamError } from './errors';
import { rejectedField } from './openai';
import { parseJson, postJson, readSseEvents } from './stream';
import type { FinishReason, ProviderRequest, ProviderResult } from './types';

export const claudeAdaptiveModels = /^claude-(opus|sonnet|fable|mythos)-(5|4-[6-9])/;
export const claudeFixedTemperatureModels = /^claude-(opus|sonnet|fable|mythos)-(5|4-[7-9])/;
export const claudeFallbackModels = /^claude-(opus-5|fable-5-1|sonnet-5-5)/;

const FALLBACK_BETA = 'server-side-fallback-2026-07-01';

export function claudeRequestBody(
  request: ProviderRequest,
  model: string,
  withFallback: boolean,
): Record<string, unknown> {
  const adaptive = claudeAdaptiveModels.test(model);
  const body: Record<string, unknown> = {
    model,
    max_tokens: adaptive ? Math.max(request.maxTokens, 4096) : request.maxTokens,
    system: request.system,
    messages: request.messages,
    stream: true,
  };
  if (adaptive) body.output_config = { effort: 'low' };
  if (!claudeFixedTemperatureModels.test(model)) body.temperature = request.sampling.temperature;
  if (request.stop && request.stop.length > 0) body.stop_sequences = request.stop;
  if (withFallback) body.fallbacks = 'default';
  return body;
}

function finishReasonOf(stop: string | undefined): FinishReason {
  if (stop === 'end_turn' || stop === 'stop_sequence') return 'stop';
  if (stop === 'max_tokens' || stop === 'model_context_window_exceeded') return 'length';
  return 'other';
}

export async function streamClaude(
  request: ProviderRequest,
  config: ProviderConfig,
  onDelta: (text: string) => void,
  signal?: AbortSignal | null,
  http?: HttpFetch,
): Promise<ProviderResult> {
  const url = joinUrl(config.baseUrl, '/v1/messages');
  const headers: Record<string, string> = {
    'x-api-key': config.apiKey ?? '',
    'anthropic-version': '2023-06-01',
  };
  const fallback = claudeFallbackModels.test(config.model);
  let response;
  if (fallback) {
    try {
      response = await postJson(
        http,
        config,
        url,
        { ...headers, 'anthropic-beta': FALLBACK_BETA },
        claudeRequestBody(request, config.model, true),
        signal,
      );
    } catch (e) {
      if (!rejectedField(e, [400], /fallback|beta/i)) throw e;
    }
  }
  response ??= await postJson(
    http,
    config,
    url,
    headers,
    claudeRequestBody(request, config.model, false),
    signal,
  );

  let text = '';
  let model = config.model;
  let usage: { in?: number; out?: number } | undefined;
  let stopReason: string | undefined;
  let explanation = '';
  for await (const event of readSseEvents(response, signal)) {
    const data = parseJson(event.data);
    if (!data) continue;
    const type = typeof data.type === 'string' ? data.type : event.event;
    if (type === 'error') {
      const err = (data.error ?? {}) as { message?: unknown; type?: unknown };
      const detail = typeof err.message === 'string' && err.message ? err.message : 'stream error';
      throw streamError(
        config.provider,
        err.type === 'overloaded_error' ? 'RATE_LIMITED' : 'PROVIDER_ERROR',
        'Claude',
        detail,
      );
    }
    if (type === 'message_start' && data.message && typeof data.message === 'object') {
      const m = data.message as { model?: unknown; usage?: { input_tokens?: number } };
      if (typeof m.model === 'string' && m.model) model = m.model;
      usage = { in: m.usage?.input_tokens };
    } else if (type === 'content_block_delta') {
      const d = data.delta as { type?: unknown; text?: unknown } | undefined;
      if (d?.type === 'text_delta' && typeof d.text === 'string' && d.text) {
        text += d.text;
        onDelta(d.text);
      }
    } else if (type === 'message_delta') {
      const d = (data.delta ?? {}) as {
        stop_reason?: unknown;
        stop_details?: { explanation?: unknown };
      };
      if (typeof d.stop_reason === 'string') stopReason = d.stop_reason;
      const ex = d.stop_details?.explanation;
      if (typeof ex === 'string' && ex) explanation = ex;
      const out = (data.usage as { output_tokens?: unknown } | undefined)?.output_tokens;
      if (typeof out === 'number') usage = { ...(usage ?? {}), out };
    }
  }
  if (stopReason === 'refusal') {
    throw new ProviderError(
      'REFUSED',
      `Claude declined to write this text${explanation ? `: ${explanation}` : '.'} Try rephrasing the request.`,
      {
        provider: config.provider,
        params: { detail: explanation },
        messageKey: 'errors.refused.claude',
      },
    );
  }
  const r: ProviderResult = { text, finishReason: finishReasonOf(stopReason), model };
  if (usage) r.usage = usage;
  return r;
}
