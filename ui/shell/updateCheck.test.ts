import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { CoreDouble } from '$desktop/testing';

let core: CoreDouble;
const DAY = 86_400_000;
const HOUR = 3_600_000;
const NOW = 1_800_000_000_000;

// The policy is read once per page load, so each test loads the modules afresh, with a
// core double on the fresh bridge.
async function fresh() {
  core?.reset();
  vi.resetModules();
  core = (await import('$desktop/testing')).installCoreDouble();
  core.handle('plugin:updater|check', () => null);
}

async function page(policy: Record<string, unknown> | null, settings: Record<string, string> = {}) {
  await fresh();
  core.handle('get_policy', () => policy);
  core.handle('get_all_settings', () => settings);
  return import('./updateCheck');
}

const checks = () => core.calls.filter((c) => c.cmd === 'plugin:updater|check').length;

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => {
  core.reset();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('isUpdateCheckAllowed and isAutoUpdateCheckOn', () => {
  it.each([
    [{}, {}, true, true],
    [{ allowUpdateCheck: true }, {}, true, true],
    [{ allowUpdateCheck: false }, {}, false, false],
    [{}, { autoUpdateCheck: 'false' }, true, false],
    [{}, { autoUpdateCheck: 'true' }, true, true],
    [{ allowUpdateCheck: false }, { autoUpdateCheck: 'true' }, false, false],
  ])('policy %o, settings %o', async (policy, settings, allowed, auto) => {
    const m = await page(null);
    expect(m.isUpdateCheckAllowed(policy)).toBe(allowed);
    expect(m.isAutoUpdateCheckOn(settings, policy)).toBe(auto);
  });
});

describe('checkForUpdatesAutomatically', () => {
  it.each([
    ['23 hours ago', String(NOW - 23 * HOUR), false],
    ['24 hours ago', String(NOW - 24 * HOUR), true],
    ['a week ago', String(NOW - 7 * DAY), true],
    ['unreadable', 'abc', true],
    ['missing', null, true],
  ])('a last check %s: runs %s', async (_name, stored, runs) => {
    if (stored !== null) localStorage.setItem('tolvane_last_update_check', stored);
    const m = await page(null);
    await m.checkForUpdatesAutomatically(NOW);
    expect(checks()).toBe(runs ? 1 : 0);
    expect(localStorage.getItem('tolvane_last_update_check')).toBe(runs ? String(NOW) : stored);
  });

  it('runs when local storage cannot be used at all', async () => {
    const m = await page(null);
    const refuse = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(refuse);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(refuse);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await m.checkForUpdatesAutomatically(NOW);
    expect(checks()).toBe(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it('stores the time before asking the updater', async () => {
    const m = await page(null);
    let storedWhenAsked: string | null = null;
    core.handle('plugin:updater|check', () => {
      storedWhenAsked = localStorage.getItem('tolvane_last_update_check');
      throw 'UPDATE_CHECK: network down';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await m.checkForUpdatesAutomatically(NOW);
    expect(storedWhenAsked).toBe(String(NOW));
    expect(warn).toHaveBeenCalledWith(
      'Automatic update check failed:',
      'UPDATE_CHECK: network down',
    );
    expect(get(m.foundUpdate)).toBeNull();
  });

  it.each([
    ['the policy forbids checks', { allowUpdateCheck: false }, {}],
    ['the user turned it off', {}, { autoUpdateCheck: 'false' }],
  ])('does nothing when %s', async (_name, policy, settings) => {
    const m = await page(policy, settings);
    await m.checkForUpdatesAutomatically(NOW);
    expect(checks()).toBe(0);
    expect(localStorage.getItem('tolvane_last_update_check')).toBeNull();
  });

  it('keeps a found update without notes for the About section', async () => {
    const m = await page(null);
    core.handle('plugin:updater|check', () => ({
      rid: 3,
      version: '2.1.0',
      currentVersion: '2.0.0',
      date: null,
      body: null,
    }));
    await m.checkForUpdatesAutomatically(NOW);
    const found = get(m.foundUpdate)!;
    expect(found).toMatchObject({ version: '2.1.0', notes: '' });
    expect(found.pending.rid).toBe(3);
  });

  it('reads a failed policy read as no policy', async () => {
    await fresh();
    core.handle('get_policy', () => {
      throw 'Command get_policy not found';
    });
    core.handle('get_all_settings', () => null);
    const m = await import('./updateCheck');
    await m.checkForUpdatesAutomatically(NOW);
    expect(checks()).toBe(1);
  });
});

describe('scheduleUpdateCheck', () => {
  it('checks once, 15 s after the start', async () => {
    const m = await page(null);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(NOW);
    m.scheduleUpdateCheck();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(core.calls.some((c) => c.cmd === 'get_all_settings')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await vi.waitFor(() => expect(checks()).toBe(1));
    expect(localStorage.getItem('tolvane_last_update_check')).toBe(String(NOW + 15_000));
  });
});
