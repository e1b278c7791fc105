// Gemini's streamed content generation client.
import type { HttpFetch } from '$desktop/http';
import type { ProviderConfig } from './config';
import { ProviderError, streamError } from './errors';
import { rejectedField } from './openai';
import { parseJson, postJson, readSseEvents } from './stream';
import type { FinishReason, ProviderRequest, ProviderResult } from './types';

export const geminiSafetyReasons = [
  'SAFETY',
  'RECITATION',
  'BLOCKLIST',
  'PROHIBITED_CONTENT',
  'SPII',
  'IMAGE_SAFETY',
];

export type GeminiThinkingConfig = { thinkingLevel: 'low' } | { thinkingBudget: number };

export function geminiThinkingConfig(model: string): GeminiThinkingConfig | undefined {
  if (/gemini-3/i.test(model)) return { thinkingLevel: 'low' };
  if (/gemini-2\.5-flash/i.test(model)) return { thinkingBudget: 0 };
  if (/gemini-2\.5-pro/i.test(model)) return { thinkingBudget: 128 };
  return undefined;
}

export function geminiRequestBody(
  request: ProviderRequest,
  model: string,
): Record<string, unknown> {
  const thinking = geminiThinkingConfig(model);
  const zeroBudget =
    thinking !== undefined && 'thinkingBudget' in thinking && thinking.thinkingBudget === 0;
  const generationConfig: Record<string, unknown> = {
    temperature: request.sampling.temperature,
    topP: request.sampling.topP,
    maxOutputTokens: request.maxTokens + (thinking && !zeroBudget ? 1024 : 0),
  };
  if (request.sampling.seed !== undefined) generationConfig.seed = request.sampling.seed;
  if (request.stop && request.stop.length > 0) generationConfig.stopSequences = request.stop;
  if (thinking) generationConfig.thinkingConfig = thinking;
  if (request.json) generationConfig.responseMimeType = 'application/json';
  return {
    systemInstruction: { parts: [{ text: request.system }] },
    contents: request.messages.map((m) => ({
      role: m.role === 'assistant' ? 'model' : 'user',
      parts: [{ text: m.content }],
    })),
    generationConfig,
  };
}

export async function streamGemini(
  request: ProviderRequest,
  config: ProviderConfig,
  onDelta: (text: string) => void,
  signal?: AbortSignal | null,
  http?: HttpFetch,
): Promise<ProviderResult> {
  const url = `${config.baseUrl.replace(/\/+$/, '')}/v1beta/models/${encodeURIComponent(config.model)}:streamGenerateContent?alt=sse`;
  const headers = { 'x-goog-api-key': config.apiKey ?? '' };
  const body = geminiRequestBody(request, config.model);
  const gen = body.generationConfig as Record<string, unknown>;
  let response;
  try {
    response = await postJson(http, config, url, headers, body, signal);
  } catch (e) {
    if ('thinkingConfig' in gen && rejectedField(e, [400], /think/i)) delete gen.thinkingConfig;
    else if ('responseMimeType' in gen && rejectedField(e, [400], /mime|json/i)) {
      delete gen.responseMimeType;
    } else throw e;
    response = await postJson(http, config, url, headers, body, signal);
  }

  let text = '';
  let model = config.model;
  let finishReason: FinishReason = 'other';
  let usage: { in?: number; out?: number } | undefined;
  for await (const event of readSseEvents(response, signal)) {
    const data = parseJson(event.data);
    if (!data) continue;
    if (data.error !== undefined && data.error !== null) {
      const m = (data.error as { message?: unknown }).message;
      throw streamError(
        config.provider,
        'PROVIDER_ERROR',
        'Gemini',
        typeof m === 'string' && m ? m : 'stream error',
      );
    }
    const block = (data.promptFeedback as { blockReason?: unknown } | undefined)?.blockReason;
    if (typeof block === 'string' && block) {
      throw new ProviderError(
        'REFUSED',
        `Gemini blocked this request (${block}). Try rephrasing it.`,
        {
          provider: config.provider,
          params: { reason: block },
          messageKey: 'errors.refused.geminiBlocked',
        },
      );
    }
    if (typeof data.modelVersion === 'string' && data.modelVersion) model = data.modelVersion;
    const candidate = (data.candidates as Record<string, unknown>[] | undefined)?.[0];
    const parts = (candidate?.content as { parts?: unknown } | undefined)?.parts;
    if (Array.isArray(parts)) {
      for (const part of parts as { text?: unknown; thought?: unknown }[]) {
        if (part.thought || typeof part.text !== 'string' || !part.text) continue;
        text += part.text;
        onDelta(part.text);
      }
    }
    const reason = candidate?.finishReason;
    if (typeof reason === 'string' && reason) {
      if (geminiSafetyReasons.includes(reason)) {
        throw new ProviderError(
          'REFUSED',
          `Gemini stopped because of its safety filter (${reason}). Try rephrasing the request.`,
          {
            provider: config.provider,
            params: { reason },
            messageKey: 'errors.refused.geminiSafety',
          },
        );
      }
      finishReason = reason === 'STOP' ? 'stop' : reason === 'MAX_TOKENS' ? 'length' : 'other';
    }
    const meta = data.usageMetadata as
      { promptTokenCount?: number; candidatesTokenCount?: number } | undefined;
    if (meta && typeof meta === 'object') {
      usage = { in: meta.promptTokenCount, out: meta.candidatesTokenCount };
    }
  }
  const r: ProviderResult = { text, finishReason, model };
  if (usage) r.usage = usage;
  return r;
}
