// The page's error for failures that are not a provider exchange (configuration, local-only
// mode). Same shape as the shell's AppError, which this should become a re-export of.
type Params = Record<string, unknown>;

export interface AppErrorOptions {
  params?: Params;
  messageKey?: string;
  cause?: unknown;
}

export class AppError extends Error {
  code: string;
  params?: Params;
  messageKey?: string;

  constructor(code: string, message: string, options: AppErrorOptions = {}) {
    super(message, options.cause === undefined ? undefined : { cause: options.cause });
    this.name = 'AppError';
    this.code = code;
    if (options.params !== undefined) this.params = options.params;
    if (options.messageKey !== undefined) this.messageKey = options.messageKey;
  }
}
