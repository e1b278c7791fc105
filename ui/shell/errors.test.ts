import { describe, expect, it } from 'vitest';
import { AppError, describeError, errorMessageKey, formatError } from './errors';

describe('describeError', () => {
  it.each([
    ['PASTE_NO_TARGET', 'PASTE_NO_TARGET', {}, 'PASTE_NO_TARGET'],
    [
      'HOTKEY_CONFLICT: Control+Alt+K',
      'HOTKEY_CONFLICT',
      { detail: 'Control+Alt+K' },
      'Control+Alt+K',
    ],
    ['ABC', 'ABC', {}, 'ABC'],
    ['A_1', 'A_1', {}, 'A_1'],
    ['KIT_INVALID:', 'KIT_INVALID', {}, 'KIT_INVALID:'],
    [
      '  DB_ERROR: Failed to x:\nline two  ',
      'DB_ERROR',
      { detail: 'Failed to x:\nline two' },
      'Failed to x:\nline two',
    ],
  ])('%j is a code', (text, code, params, message) => {
    expect(describeError(text)).toEqual({ code, params, message });
  });

  it.each(['AB', 'Abc_DEF: x', 'ABC DEF', 'plain words', '_A_B', 'A_'])('%j is no code', (text) => {
    expect(describeError(text)).toEqual({ params: {}, message: text });
  });

  it('reads objects with a code, and the provider as a parameter', () => {
    const e = new AppError('API_KEY_MISSING', 'no key', { params: { a: 1 }, messageKey: 'x.y' });
    expect(describeError(e)).toEqual({
      code: 'API_KEY_MISSING',
      messageKey: 'x.y',
      params: { a: 1 },
      message: 'no key',
    });
    expect(
      describeError({ code: 'PROVIDER_AUTH', provider: 'openai', params: { provider: 'claude' } })
        .params,
    ).toEqual({ provider: 'claude' });
    expect(describeError({ code: 'PROVIDER_AUTH', provider: 'openai' }).params).toEqual({
      provider: 'openai',
    });
  });

  it('gives other values their text', () => {
    expect(describeError(null).message).toBe('null');
    expect(describeError(new Error('boom')).message).toBe('boom');
    expect(describeError({ a: 1 }).message).toBe('{"a":1}');
    expect(describeError(undefined).message).toBe('undefined');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(describeError(cyclic).message).toBe('[object Object]');
  });
});

describe('AppError', () => {
  it('carries its parts and only a given cause', () => {
    const cause = new Error('inner');
    const e = new AppError('X_Y', 'text', { cause });
    expect([e.name, e.code, e.message, e.cause]).toEqual(['AppError', 'X_Y', 'text', cause]);
    expect(e).toBeInstanceOf(Error);
    expect('cause' in new AppError('X_Y', 'text')).toBe(false);
    expect('params' in new AppError('X_Y', 'text')).toBe(false);
  });
});

describe('formatError', () => {
  it('shows the stored message of a code with its detail', () => {
    expect(formatError('PASTE_NO_TARGET')).toMatch(/^There is no app to paste into\./);
    expect(formatError('HOTKEY_CONFLICT: Control+Alt+K')).toBe(
      'Tolvane already uses Control+Alt+K. Choose a different shortcut.',
    );
    expect(formatError('KIT_INVALID: kit.name is empty')).toBe(
      'Some details of the kit are missing or too long. (kit.name is empty)',
    );
    expect(formatError('DB_ERROR: Failed to get setting: disk I/O error')).toBe(
      'Something went wrong while saving or reading your data. (Failed to get setting: disk I/O error)',
    );
  });

  it('falls back to the detail, a fallback key, or the unknown text', () => {
    expect(errorMessageKey('SOME_NEW_CODE: boom')).toBeUndefined();
    expect(formatError('SOME_NEW_CODE: boom')).toBe('boom');
    const tr = (key: string, fallback?: unknown, params?: Record<string, unknown>) =>
      `${key}|${String(fallback)}|${JSON.stringify(params)}`;
    expect(
      formatError('SOME_NEW_CODE: boom', tr, {
        fallbackKey: 'x.failed',
        fallback: 'Failed: {detail}',
      }),
    ).toBe('x.failed|Failed: {detail}|{"detail":"boom"}');
    expect(formatError('')).toBe('Something went wrong. Please try again.');
    expect(formatError(null)).toBe('null');
  });

  it('names providers by their display names', () => {
    expect(formatError({ code: 'PROVIDER_AUTH', provider: 'openai' })).toBe(
      'OpenAI rejected the API key. Check it in Settings.',
    );
    expect(formatError({ code: 'PROVIDER_AUTH', provider: 'custom' })).toBe(
      'the custom provider rejected the API key. Check it in Settings.',
    );
    expect(formatError({ code: 'PROVIDER_UNREACHABLE', params: { provider: 'lmstudio' } })).toBe(
      "Can't reach LM Studio. Check your internet connection.",
    );
    expect(formatError({ code: 'UNKNOWN_PROVIDER', provider: 'acme' })).toBe(
      'Unknown cloud provider: acme',
    );
  });

  it('prefers a message key the English table holds, and turns a nested reason into its message', () => {
    const e = new AppError('PROVIDER_ERROR', 'x', { messageKey: 'errors.code.ABORTED' });
    expect(formatError(e)).toBe('Generation cancelled.');
    const missingKey = new AppError('ABORTED', 'x', { messageKey: 'errors.nothing.here' });
    expect(formatError(missingKey)).toBe('Generation cancelled.');
    const tr = (key: string, _f?: unknown, params?: Record<string, unknown>) =>
      key === 'errors.code.ABORTED' ? 'cancelled' : `${key} ${JSON.stringify(params)}`;
    expect(formatError({ code: 'REFUSED', params: { reason: 'ABORTED' } }, tr)).toBe(
      'errors.code.REFUSED {"reason":"cancelled"}',
    );
  });
});
