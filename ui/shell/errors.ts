// Turns any failure (a core error text, an AppError, a provider error) into a message for
// the user: the translated text stored for its code, with the technical detail as {detail}.
import { hasMessage, translate, type Message, type Params } from '$i18n';

export type Translator = (key: string, fallback?: Message, params?: Params) => string;

export interface AppErrorOptions {
  params?: Params;
  messageKey?: string;
  cause?: unknown;
}

export class AppError extends Error {
  code: string;
  declare params?: Params;
  declare messageKey?: string;

  constructor(code: string, message: string, options: AppErrorOptions = {}) {
    super(message, options.cause === undefined ? undefined : { cause: options.cause });
    this.name = 'AppError';
    this.code = code;
    if (options.params !== undefined) this.params = options.params;
    if (options.messageKey !== undefined) this.messageKey = options.messageKey;
  }
}

export interface ErrorDescription {
  code?: string;
  messageKey?: string;
  params: Params;
  message: string;
}

function messageOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (
    value &&
    typeof value === 'object' &&
    typeof (value as { message?: unknown }).message === 'string'
  ) {
    return (value as { message: string }).message;
  }
  try {
    const json = JSON.stringify(value);
    if (typeof json === 'string') return json;
  } catch {
    // fall through to the plain conversion
  }
  return String(value);
}

// A code is upper snake case (A_1, PASTE_NO_TARGET) or three or more capitals (ABC).
const codePattern = /^([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+|[A-Z]{3,})(?::\s*([\s\S]*))?$/;

export function describeError(value: unknown): ErrorDescription {
  const message = messageOf(value);
  if (
    value &&
    typeof value === 'object' &&
    typeof (value as { code?: unknown }).code === 'string'
  ) {
    const v = value as { code: string; messageKey?: unknown; params?: unknown; provider?: unknown };
    const params: Params =
      v.params && typeof v.params === 'object' ? { ...(v.params as Params) } : {};
    if (typeof v.provider === 'string' && params.provider === undefined)
      params.provider = v.provider;
    return {
      code: v.code,
      ...(typeof v.messageKey === 'string' ? { messageKey: v.messageKey } : {}),
      params,
      message,
    };
  }
  const match = codePattern.exec(message.trim());
  if (!match) return { params: {}, message };
  const detail = match[2] ?? '';
  return {
    code: match[1],
    params: detail ? { detail } : {},
    message: detail || message,
  };
}

export function errorMessageKey(value: unknown): string | undefined {
  const d = describeError(value);
  if (d.messageKey && hasMessage(d.messageKey)) return d.messageKey;
  if (d.code && hasMessage(`errors.code.${d.code}`)) return `errors.code.${d.code}`;
  return undefined;
}

const providerNames: Record<string, string> = {
  ollama: 'Ollama',
  lmstudio: 'LM Studio',
  openai: 'OpenAI',
  claude: 'Claude',
  gemini: 'Gemini',
  openrouter: 'OpenRouter',
};

export function providerDisplayName(id: string, tr: Translator = translate): string {
  if (id === 'custom') return tr('errors.providerName.custom', 'the custom provider');
  return providerNames[id] ?? id;
}

export interface FormatErrorOptions {
  fallbackKey?: string;
  fallback?: string;
}

export function formatError(
  value: unknown,
  tr: Translator = translate,
  options: FormatErrorOptions = {},
): string {
  const d = describeError(value);
  const key = errorMessageKey(value);
  if (key) {
    const params: Params = { ...d.params };
    if (typeof params.provider === 'string')
      params.provider = providerDisplayName(params.provider, tr);
    if (typeof params.reason === 'string' && params.reason !== '') {
      params.reason = formatError(params.reason, tr);
    }
    return tr(key, undefined, params);
  }
  if (options.fallbackKey) {
    return tr(options.fallbackKey, options.fallback, { detail: d.message });
  }
  return d.message || tr('errors.unknown', 'Something went wrong. Please try again.');
}
