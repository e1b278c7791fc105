// The page's error for failures that are not a provider exchange.
export { AppError } from '$shell/errors';
export type { AppErrorOptions } from '$shell/errors';
