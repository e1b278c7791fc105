import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CoreDouble } from '$desktop/testing';

let core: CoreDouble;
let sv: typeof import('svelte');
let component: Record<string, unknown> | null = null;

type Policy = Record<string, unknown> | null;

// The policy is read once per page load: every test starts a fresh page.
async function show(
  policy: Policy,
  settings: Record<string, string> = {},
  storeFields: Record<string, unknown> = {},
  props: Record<string, unknown> = {},
) {
  core?.reset();
  vi.resetModules();
  core = (await import('$desktop/testing')).installCoreDouble();
  core.handle('get_policy', () => policy);
  core.handle('get_all_settings', () => settings);
  core.handle('save_setting', () => null);
  core.handle('clear_history', () => null);
  sv = await import('svelte');
  const Privacy = (await import('./PrivacySection.svelte')).default;
  const { SettingsStore } = await import('./store.svelte');
  const store = new SettingsStore();
  Object.assign(store, storeFields);
  const target = document.createElement('div');
  document.body.append(target);
  const onOpenProvider = vi.fn();
  const onHistoryCleared = vi.fn();
  component = sv.mount(Privacy, {
    target,
    props: {
      store,
      expanded: true,
      onToggle: () => {},
      onOpenProvider,
      onHistoryCleared,
      ...props,
    },
  });
  await vi.waitFor(() =>
    expect(row(target, 'autoUpdate').sw.disabled && !policyLocksUpdate(policy)).toBe(false),
  );
  await settle();
  return { target, store, onOpenProvider, onHistoryCleared };
}

const policyLocksUpdate = (p: Policy) => p?.allowUpdateCheck === false;

async function settle() {
  for (let i = 0; i < 4; i++) {
    await sv.tick();
    await new Promise((r) => setTimeout(r));
  }
  sv.flushSync();
}

function row(target: HTMLElement, name: string) {
  const el = target.querySelector<HTMLElement>(`[data-row="${name}"]`)!;
  return {
    el,
    sw: el.querySelector<HTMLButtonElement>('[role="switch"]')!,
    select: el.querySelector<HTMLSelectElement>('select')!,
    locked: el.querySelector('[data-lock-note]') !== null,
  };
}
const on = (b: HTMLButtonElement) => b.getAttribute('aria-checked') === 'true';
const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
const saves = () =>
  core.calls.filter((c) => c.cmd === 'save_setting').map((c) => [c.args.key, c.args.value]);
const options = (select: HTMLSelectElement) =>
  [...select.options].map((o) => [o.value, o.textContent?.trim()]);

beforeEach(() => {
  Element.prototype.animate = function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    setTimeout(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
});

afterEach(() => {
  if (component) sv.unmount(component);
  component = null;
  document.body.innerHTML = '';
  core.reset();
  vi.restoreAllMocks();
});

describe('Privacy section: what the policy locks', () => {
  it('without a policy nothing is locked and the stored values show', async () => {
    const { target } = await show(null, {
      autoUpdateCheck: 'false',
      historyRetentionDays: '30',
      historyDisabled: 'false',
      localOnly: 'true',
    });
    for (const name of ['localOnly', 'autoUpdate', 'retention', 'historyOff'])
      expect(row(target, name).locked, name).toBe(false);
    expect(on(row(target, 'localOnly').sw)).toBe(true);
    expect(on(row(target, 'autoUpdate').sw)).toBe(false);
    expect(row(target, 'retention').select.value).toBe('30');
    expect(target.querySelector('[data-policy-active]')).toBeNull();
  });

  it.each([
    ['localOnly false', { localOnly: false }, 'localOnly', false],
    ['localOnly true', { localOnly: true }, 'localOnly', true],
    ['allowUpdateCheck false', { allowUpdateCheck: false }, 'autoUpdate', false],
    ['disableHistory true', { disableHistory: true }, 'historyOff', true],
    ['disableHistory false', { disableHistory: false }, 'historyOff', false],
  ])(
    '%s: the switch shows the policy value, disabled, with the note',
    async (_n, p, name, value) => {
      // The stored settings say the opposite; the policy wins.
      const { target } = await show(
        { ...p, present: true, path: '/etc/Tolvane/policy.json' },
        { localOnly: String(!value), autoUpdateCheck: 'true', historyDisabled: String(!value) },
      );
      const r = row(target, name);
      expect(on(r.sw)).toBe(value);
      expect(r.sw.disabled).toBe(true);
      expect(r.locked).toBe(true);
      expect(text(target.querySelector('[data-policy-active]'))).toBe(
        'Some of these settings are managed by your administrator.',
      );
      r.sw.click();
      await settle();
      expect(saves()).toEqual([]);
    },
  );

  it('allowUpdateCheck true leaves the update switch usable', async () => {
    const { target } = await show({ allowUpdateCheck: true, present: true });
    const r = row(target, 'autoUpdate');
    expect([on(r.sw), r.sw.disabled, r.locked]).toEqual([true, false, false]);
    expect(text(target.querySelector('[data-online="updates"] .help'))).toContain(
      'Once a day and when you click "Check for updates"',
    );
  });

  it('allowUpdateCheck false: the update row reads the administrator sentence', async () => {
    const { target } = await show({ allowUpdateCheck: false });
    expect(text(target.querySelector('[data-online="updates"] .help'))).toBe(
      'Nothing: update checks are turned off by your administrator.',
    );
  });

  it.each([
    ['null: Forever', null, '', 'Forever', 4],
    ['14: one more option after 90 days', 14, '14', '14 days', 5],
    ['7: one of the choices', 7, '7', '7 days', 4],
  ])('historyRetentionDays %s', async (_n, days, value, label, count) => {
    const { target } = await show({ historyRetentionDays: days }, { historyRetentionDays: '90' });
    const r = row(target, 'retention');
    expect(r.select.value).toBe(value);
    expect(r.select.selectedOptions[0]?.textContent?.trim()).toBe(label);
    expect(r.select.disabled).toBe(true);
    expect(r.locked).toBe(true);
    expect(r.select.options).toHaveLength(count);
  });

  it('shows the policy error in a warning', async () => {
    const { target } = await show({
      localOnly: true,
      allowUpdateCheck: false,
      present: true,
      error: 'not valid JSON: line 1',
    });
    expect(text(target.querySelector('[data-policy-error]'))).toBe(
      'The administrator policy file has a problem, so the strictest network settings apply: not valid JSON: line 1',
    );
  });
});

describe('Privacy section: provider texts', () => {
  it('local-only from the policy with OpenAI: blocked, named, with a way out', async () => {
    const { target, onOpenProvider } = await show(
      { localOnly: true },
      {},
      { aiProviderType: 'cloud', aiCloudProvider: 'openai' },
    );
    expect(text(target.querySelector('.section-summary'))).toBe('Local only');
    expect(text(target.querySelector('[data-provider-blocked]'))).toContain(
      'Your AI provider, OpenAI (ChatGPT), is on the internet, so it is blocked now.',
    );
    expect(text(target.querySelector('[data-online="ai"] .help'))).toBe(
      'Nothing: local-only mode blocks OpenAI (ChatGPT).',
    );
    target.querySelector<HTMLButtonElement>('[data-provider-blocked] button')!.click();
    expect(onOpenProvider).toHaveBeenCalledOnce();
  });

  it('a local Ollama at its default address', async () => {
    const { target } = await show(null);
    expect(text(target.querySelector('[data-online="ai"] .help'))).toBe(
      'Ollama at localhost:11434: on this computer or your local network. Your text stays there.',
    );
    expect(text(target.querySelector('.section-summary'))).toBe('');
    expect(target.querySelector('[data-provider-blocked]')).toBeNull();
  });

  it('a custom provider without an address: "?" as host, cloud allowed', async () => {
    const { target } = await show(
      null,
      {},
      { aiProviderType: 'cloud', aiCloudProvider: 'custom', customBaseUrl: '' },
    );
    expect(text(target.querySelector('[data-online="ai"] .help'))).toMatch(
      /^Custom \/ Third Party \(\?\): your prompt/,
    );
    expect(text(target.querySelector('.section-summary'))).toBe('Cloud AI allowed');
  });

  it('turning local-only on saves it and blocks the cloud provider at once', async () => {
    const { target } = await show(null, {}, { aiProviderType: 'cloud', aiCloudProvider: 'claude' });
    row(target, 'localOnly').sw.click();
    await settle();
    expect(saves()).toEqual([['localOnly', 'true']]);
    expect(text(target.querySelector('[data-online="ai"] .help'))).toBe(
      'Nothing: local-only mode blocks Anthropic (Claude).',
    );
  });
});

describe('Privacy section: history', () => {
  it('a stored retention of "abc" shows Forever', async () => {
    const { target } = await show(null, { historyRetentionDays: 'abc' });
    expect(row(target, 'retention').select.value).toBe('');
    expect(options(row(target, 'retention').select).map(([v]) => v)).toEqual(['7', '30', '90', '']);
  });

  it('history off disables the retention choice; back on restores it', async () => {
    const { target } = await show(null, { historyRetentionDays: '7' });
    const select = () => row(target, 'retention').select;
    expect(select().disabled).toBe(false);
    row(target, 'historyOff').sw.click();
    await settle();
    expect(select().disabled).toBe(true);
    row(target, 'historyOff').sw.click();
    await settle();
    expect([select().disabled, select().value]).toEqual([false, '7']);
    select().value = '90';
    select().dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(saves()).toEqual([
      ['historyDisabled', 'true'],
      ['historyDisabled', 'false'],
      ['historyRetentionDays', '90'],
    ]);
  });

  it('a failed save is logged and the control keeps the new value', async () => {
    const { target } = await show(null);
    core.handle('save_setting', () => {
      throw 'DB_ERROR: Failed to save setting: disk full';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    row(target, 'autoUpdate').sw.click();
    await settle();
    expect(error).toHaveBeenCalledWith(
      'Failed to save autoUpdateCheck:',
      'DB_ERROR: Failed to save setting: disk full',
    );
    expect(on(row(target, 'autoUpdate').sw)).toBe(false);
  });

  async function confirmDelete(target: HTMLElement) {
    const trigger = [...target.querySelectorAll('button')].find(
      (b) => text(b) === 'Delete all history',
    )!;
    trigger.click();
    await settle();
    [...target.querySelectorAll('button')].find((b) => text(b) === 'Delete all')!.click();
    await settle();
  }

  it('deleting all history after confirming empties the page list and says so', async () => {
    const { target, onHistoryCleared } = await show(null);
    await confirmDelete(target);
    expect(core.calls.filter((c) => c.cmd === 'clear_history')).toHaveLength(1);
    expect(onHistoryCleared).toHaveBeenCalledOnce();
    const notice = target.querySelector('[data-notice="success"]')!;
    expect([text(notice), notice.getAttribute('role')]).toEqual(['History deleted.', 'status']);
  });

  it('a failed delete shows the formatted error and keeps the page list', async () => {
    const { target, onHistoryCleared } = await show(null);
    core.handle('clear_history', () => {
      throw 'DB_ERROR: Failed to clear history: locked';
    });
    await confirmDelete(target);
    expect(onHistoryCleared).not.toHaveBeenCalled();
    const notice = target.querySelector('[data-notice="error"]')!;
    expect(notice.getAttribute('role')).toBe('alert');
    expect(text(notice)).not.toBe('');
  });
});
