// Errors of the writing engine. They are thrown, carry a code in upper snake case, the
// params of their message and, where "errors.code." + code does not fit, a key of their own.
import type { ProviderConfig, ProviderId } from './config';
import { providerDisplayName } from './config';

type Params = Record<string, unknown>;

export { AppError } from './app-error';

export type ProviderErrorCode =
  | 'PROVIDER_UNREACHABLE'
  | 'PROVIDER_AUTH'
  | 'MODEL_NOT_FOUND'
  | 'RATE_LIMITED'
  | 'PROVIDER_ERROR'
  | 'REFUSED'
  | 'EMPTY_RESPONSE'
  | 'ABORTED';

export interface ProviderErrorInit {
  provider?: string;
  status?: number;
  params?: Params;
  messageKey?: string;
  cause?: unknown;
}

/** What a provider exchange produced when it did not produce text. */
export class ProviderError extends Error {
  code: ProviderErrorCode;
  provider?: string;
  status?: number;
  params?: Params;
  messageKey?: string;

  constructor(code: ProviderErrorCode, message: string, init: ProviderErrorInit = {}) {
    super(message, init.cause === undefined ? undefined : { cause: init.cause });
    this.name = code === 'ABORTED' ? 'AbortError' : 'ProviderError';
    this.code = code;
    if (init.provider !== undefined) this.provider = init.provider;
    if (init.status !== undefined) this.status = init.status;
    if (init.params !== undefined) this.params = init.params;
    if (init.messageKey !== undefined) this.messageKey = init.messageKey;
  }
}

export function isAbortError(error: unknown): boolean {
  if (!error || typeof error !== 'object') return false;
  const e = error as { name?: unknown; code?: unknown };
  return e.name === 'AbortError' || e.code === 'ABORTED';
}

export function generationCancelled(): ProviderError {
  return new ProviderError('ABORTED', 'Generation cancelled.');
}

export function unreachableError(config: ProviderConfig, cause: unknown): ProviderError {
  const url = config.baseUrl;
  const p = config.provider;
  const [message, messageKey] =
    p === 'ollama'
      ? [`Can't reach Ollama at ${url}. Make sure Ollama is running.`, 'errors.unreachable.ollama']
      : p === 'lmstudio'
        ? [
            `Can't reach LM Studio at ${url}. Start LM Studio and turn on its local server.`,
            'errors.unreachable.lmstudio',
          ]
        : p === 'custom'
          ? [
              `Can't reach the custom provider at ${url}. Check the address and your connection.`,
              'errors.unreachable.custom',
            ]
          : [`Can't reach ${providerDisplayName(p)}. Check your internet connection.`, undefined];
  return new ProviderError('PROVIDER_UNREACHABLE', message, {
    provider: p,
    params: { url },
    messageKey,
    cause,
  });
}

/** The detail of an error body: the provider's own message where it gives one. */
export function errorDetailFromBody(bodyText: string): string {
  try {
    const j = JSON.parse(bodyText) as unknown;
    if (j && typeof j === 'object') {
      const o = j as { error?: unknown; message?: unknown };
      if (typeof o.error === 'string') return o.error;
      if (o.error && typeof o.error === 'object') {
        const m = (o.error as { message?: unknown }).message;
        if (typeof m === 'string') return m;
      }
      if (Array.isArray(j)) {
        const first = j[0] as { error?: { message?: unknown } } | undefined;
        const m = first?.error?.message;
        if (m !== undefined && m !== null) return String(m);
      }
      if (typeof o.message === 'string') return o.message;
    }
  } catch {
    // Not JSON: fall through to the raw text.
  }
  return bodyText.trim().slice(0, 300);
}

const INVALID_KEY = /api[ _-]?key (not valid|invalid)|invalid api[ _-]?key/i;
const MODEL_MISSING = /model .*not found|no such model|does not exist|unknown model/i;

export function providerHttpError(
  config: ProviderConfig,
  status: number,
  bodyText: string,
): ProviderError {
  const detail = errorDetailFromBody(bodyText);
  const name = providerDisplayName(config.provider);
  const base = {
    provider: config.provider,
    status,
    params: { status, detail, model: config.model },
  };
  const paren = detail ? ` (${detail})` : '';
  if (status === 401 || status === 403 || (status === 400 && INVALID_KEY.test(detail))) {
    return new ProviderError(
      'PROVIDER_AUTH',
      `${name} rejected the API key. Check it in Settings.${paren}`,
      base,
    );
  }
  if (status === 404 || MODEL_MISSING.test(detail)) {
    return new ProviderError(
      'MODEL_NOT_FOUND',
      `The model "${config.model}" was not found on ${name}. Choose another model in Settings.`,
      base,
    );
  }
  if (status === 429) {
    return new ProviderError(
      'RATE_LIMITED',
      `${name} is limiting requests right now. Wait a moment and try again.${paren}`,
      base,
    );
  }
  return detail
    ? new ProviderError('PROVIDER_ERROR', `${name} returned an error (HTTP ${status}): ${detail}`, {
        ...base,
        messageKey: 'errors.providerError.httpDetail',
      })
    : new ProviderError('PROVIDER_ERROR', `${name} returned an error (HTTP ${status}).`, {
        ...base,
        messageKey: 'errors.providerError.http',
      });
}

export function thinkingOnlyError(provider: ProviderId | string, model: string): ProviderError {
  return new ProviderError(
    'EMPTY_RESPONSE',
    `${model} only produced its reasoning ("thinking") and no answer. Choose a model without thinking, or turn thinking off for this model.`,
    { provider, params: { model }, messageKey: 'errors.thinkingOnly' },
  );
}

/** A stream's own error event or line. */
export function streamError(
  provider: string,
  code: 'PROVIDER_ERROR' | 'RATE_LIMITED',
  prefix: string,
  detail: string,
): ProviderError {
  return new ProviderError(code, `${prefix}: ${detail}`, { provider, params: { detail } });
}
