import { describe, expect, it } from 'vitest';
import type { ProviderConfig } from './config';
import { errorDetailFromBody, providerHttpError, unreachableError } from './errors';

const openai: ProviderConfig = {
  provider: 'openai',
  baseUrl: 'https://api.openai.com/v1',
  model: 'gpt-4o',
};

describe('HTTP error mapping', () => {
  it.each([
    [
      401,
      '{"error":{"message":"Incorrect API key provided"}}',
      'PROVIDER_AUTH',
      undefined,
      'OpenAI rejected the API key. Check it in Settings. (Incorrect API key provided)',
    ],
    [403, '', 'PROVIDER_AUTH', undefined, 'OpenAI rejected the API key. Check it in Settings.'],
    [
      400,
      '[{"error":{"code":400,"message":"API key not valid. Please pass a valid API key."}}]',
      'PROVIDER_AUTH',
      undefined,
      undefined,
    ],
    [
      404,
      'Not Found',
      'MODEL_NOT_FOUND',
      undefined,
      'The model "gpt-4o" was not found on OpenAI. Choose another model in Settings.',
    ],
    [500, '{"error":"model \'gpt-4o\' not found"}', 'MODEL_NOT_FOUND', undefined, undefined],
    [
      429,
      '{"message":"Rate limit reached"}',
      'RATE_LIMITED',
      undefined,
      'OpenAI is limiting requests right now. Wait a moment and try again. (Rate limit reached)',
    ],
    [
      503,
      '',
      'PROVIDER_ERROR',
      'errors.providerError.http',
      'OpenAI returned an error (HTTP 503).',
    ],
    [
      502,
      'Bad gateway',
      'PROVIDER_ERROR',
      'errors.providerError.httpDetail',
      'OpenAI returned an error (HTTP 502): Bad gateway',
    ],
  ])('%i %s → %s', (status, body, code, key, message) => {
    const e = providerHttpError(openai, status, body);
    expect(e).toMatchObject({ code, provider: 'openai', status, name: 'ProviderError' });
    expect(e.params).toEqual({ status, detail: errorDetailFromBody(body), model: 'gpt-4o' });
    expect(e.messageKey).toBe(key);
    if (message) expect(e.message).toBe(message);
  });

  it('reads the detail from the shapes providers send, else the first 300 characters', () => {
    expect(errorDetailFromBody('{"error":{"message":"bad"}}')).toBe('bad');
    expect(errorDetailFromBody('{"error":"no"}')).toBe('no');
    expect(errorDetailFromBody('[{"error":{"message":"listed"}}]')).toBe('listed');
    expect(errorDetailFromBody('{"message":"plain"}')).toBe('plain');
    expect(errorDetailFromBody('{"error":{"code":5}}')).toBe('{"error":{"code":5}}');
    const page = `  <html>${'x'.repeat(1000)}</html>`;
    expect(errorDetailFromBody(page)).toBe(page.trim().slice(0, 300));
  });

  it('names the local server and its address when it cannot be reached', () => {
    const cause = new Error('connection refused');
    expect(
      unreachableError(
        { provider: 'ollama', baseUrl: 'http://localhost:11434', model: 'm' },
        cause,
      ),
    ).toMatchObject({
      code: 'PROVIDER_UNREACHABLE',
      messageKey: 'errors.unreachable.ollama',
      params: { url: 'http://localhost:11434' },
      message: "Can't reach Ollama at http://localhost:11434. Make sure Ollama is running.",
      cause,
    });
    expect(unreachableError(openai, cause)).toMatchObject({
      message: "Can't reach OpenAI. Check your internet connection.",
      messageKey: undefined,
    });
  });
});
