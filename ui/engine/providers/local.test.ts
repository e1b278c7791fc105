import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { hostOfUrl, isLocalAddress, isLocalTarget } from './local';

describe('locality', () => {
  it.each([
    ['127.0.0.1', true],
    ['http://127.0.0.1:11434', true],
    ['localhost:11434', true],
    ['http://localhost.:1234/v1', true],
    ['[::1]:11434', true],
    ['http://0x7f.1/', true],
    ['http://2130706433', true],
    ['10.1.2.3', true],
    ['172.16.0.1', true],
    ['172.31.255.1', true],
    ['172.32.0.1', false],
    ['172.15.0.1', false],
    ['192.168.1.20:8080', true],
    ['169.254.169.254', false],
    ['100.64.0.1', false],
    ['0.0.0.0', false],
    ['foo.local', true],
    ['NAS.LOCAL.', true],
    ['printer.localhost', true],
    ['mybox', false],
    ['api.openai.com', false],
    ['https://8.8.8.8', false],
    ['http://127.0.0.1@evil.example', false],
    ['http://evil.example#@127.0.0.1', false],
    ['http://127.0.0.1.evil.example', false],
    ['http://localhost.evil.example', false],
    ['[fd12:3456::1]', true],
    ['[fc00::1]', true],
    ['[fe80::1]', false],
    ['[fc0::1]', false],
    ['[::ffff:192.168.0.5]', true],
    ['[::ffff:7f00:1]', true],
    ['[::ffff:808:808]', false],
    ['', false],
    ['   ', false],
    ['http://[::1', false],
  ])('%j is local: %s', (text, local) => {
    expect(isLocalAddress(text)).toBe(local);
  });

  it('never counts a cloud provider as local, and reads host and port', () => {
    expect(isLocalTarget('openai', 'http://localhost:8080')).toBe(false);
    expect(isLocalTarget('custom', 'http://192.168.1.20:8080')).toBe(true);
    expect(hostOfUrl('HTTP://API.Example:8443/v1')).toBe('api.example:8443');
    expect(hostOfUrl('nonsense url')).toBe('');
  });
});

describe('local-only gate', () => {
  // The policy is cached for the page's lifetime, so each case loads the modules afresh.
  async function fresh(policy: unknown, settings: Record<string, string> | Error) {
    vi.resetModules();
    const { installCoreDouble } = await import('$desktop/testing');
    const local = await import('./local');
    const core = installCoreDouble();
    core.handle('get_policy', () => {
      if (policy instanceof Error) throw policy.message;
      return policy;
    });
    core.handle('get_all_settings', () => {
      if (settings instanceof Error) throw settings.message;
      return settings;
    });
    core.handle('save_setting', () => null);
    cleanup = () => core.reset();
    return { core, local };
  }
  let cleanup = () => {};
  afterEach(() => cleanup());

  const cmds = (core: { calls: { cmd: string }[] }) => core.calls.map((c) => c.cmd);

  it('lets local targets through without reading anything, and blocks the rest', async () => {
    const { core, local } = await fresh(null, { localOnly: 'true' });
    await local.assertProviderAllowed({ provider: 'ollama', baseUrl: 'localhost:11434' });
    await local.assertProviderAllowed({ provider: 'custom', baseUrl: 'http://192.168.1.20:8080' });
    expect(core.calls).toEqual([]);
    await expect(
      local.assertProviderAllowed({ provider: 'custom', baseUrl: 'https://llm.example.com/v1' }),
    ).rejects.toMatchObject({
      name: 'AppError',
      code: 'LOCAL_ONLY_BLOCKED',
      params: { provider: 'custom' },
    });
    await expect(
      local.assertProviderAllowed({ provider: 'openai', baseUrl: 'http://127.0.0.1:1' }),
    ).rejects.toMatchObject({
      code: 'LOCAL_ONLY_BLOCKED',
      message:
        "Local-only mode is on, so Tolvane won't contact OpenAI (http://127.0.0.1:1). Choose a local provider in Settings → AI provider.",
    });
    expect(await local.isProviderAllowed({ provider: 'gemini', baseUrl: 'https://x' })).toBe(false);
    expect(cmds(core).filter((c) => c === 'get_policy')).toHaveLength(1);
    expect(get(local.privacyStore)).toEqual({ loaded: true, localOnly: true, policy: {} });
  });

  it.each([
    [{ localOnly: false }, { localOnly: 'true' }, false],
    [{ localOnly: true }, { localOnly: 'false' }, true],
    [{}, { localOnly: 'TRUE' }, false],
    [new Error('no policy'), { localOnly: 'true' }, true],
    [{ localOnly: true }, new Error('DB_ERROR'), true],
    [{}, new Error('DB_ERROR'), false],
  ])('policy %j with settings %j: local-only %s', async (policy, settings, on) => {
    const { local } = await fresh(policy, settings);
    expect((await local.readProviderSettings()).localOnly).toBe(on);
    expect(
      await local.isProviderAllowed({ provider: 'claude', baseUrl: 'https://api.anthropic.com' }),
    ).toBe(!on);
  });

  it('switches the mode unless the policy decides it', async () => {
    const forced = await fresh({ localOnly: false }, { localOnly: 'true' });
    await forced.local.setLocalOnly(true);
    expect(cmds(forced.core)).not.toContain('save_setting');

    const free = await fresh({}, {});
    await free.local.setLocalOnly(true);
    expect(free.core.calls.find((c) => c.cmd === 'save_setting')?.args).toEqual({
      key: 'localOnly',
      value: 'true',
    });
    expect(get(free.local.privacyStore)).toEqual({ loaded: true, localOnly: true, policy: {} });
  });
});

describe('local-only gate on downloads and trials', () => {
  it('refuses a download or a trial on a remote server before sending anything', async () => {
    vi.resetModules();
    const { installCoreDouble } = await import('$desktop/testing');
    const runtime = await import('./runtime');
    const core = installCoreDouble();
    core.handle('get_policy', () => ({ localOnly: true }));
    core.handle('get_all_settings', () => ({}));
    const sent: string[] = [];
    const http = async (url: string) => {
      sent.push(url);
      throw new Error('must not be called');
    };
    try {
      await expect(
        runtime.pullOllamaModel('https://ollama.example.com', 'gemma3:4b', () => {}, null, http),
      ).rejects.toMatchObject({ code: 'LOCAL_ONLY_BLOCKED', params: { provider: 'ollama' } });
      await expect(
        runtime.runLocalModelTests('lmstudio', 'http://8.8.8.8:1234', 'm', () => {}, null, http),
      ).rejects.toMatchObject({ code: 'LOCAL_ONLY_BLOCKED', params: { provider: 'lmstudio' } });
      expect(sent).toEqual([]);
    } finally {
      core.reset();
    }
  });
});
