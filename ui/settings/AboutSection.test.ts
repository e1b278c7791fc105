import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CoreDouble } from '$desktop/testing';

let core: CoreDouble;
// Loaded afresh with the page, so the components and the test share one runtime.
let sv: typeof import('svelte');
let component: Record<string, unknown> | null = null;

const found = { rid: 5, version: '2.1.0', currentVersion: '2.0.0', date: null, body: null };

// The policy is read once per page load: every test starts a fresh page.
async function page(policy: Record<string, unknown> | null = null) {
  core?.reset();
  vi.resetModules();
  core = (await import('$desktop/testing')).installCoreDouble();
  core.handle('get_policy', () => policy);
  core.handle('get_all_settings', () => ({}));
  core.handle('plugin:updater|check', () => null);
  core.handle('plugin:process|restart', () => null);
  core.handle('plugin:opener|open_url', () => null);
  sv = await import('svelte');
  const About = await import('./AboutSection.svelte');
  const shell = await import('$shell/updateCheck');
  return { About, shell };
}

async function show(
  About: Awaited<ReturnType<typeof page>>['About'],
  props: Record<string, unknown> = {},
) {
  const target = document.createElement('div');
  document.body.append(target);
  const update = new About.UpdateState();
  const onShowThirdPartyLicenses = vi.fn();
  component = sv.mount(About.default, {
    target,
    props: {
      update,
      appVersion: '2.0.0',
      expanded: true,
      onToggle: () => {},
      onShowThirdPartyLicenses,
      ...props,
    },
  });
  await vi.waitFor(() => expect(core.calls.some((c) => c.cmd === 'get_all_settings')).toBe(true));
  await settle();
  return { target, update, onShowThirdPartyLicenses };
}

async function settle() {
  await vi.waitFor(() => expect(document.body.textContent).not.toContain('Checking for updates'));
  for (let i = 0; i < 5; i++) {
    await sv.tick();
    await new Promise((r) => setTimeout(r));
  }
  sv.flushSync();
}

const q = (target: HTMLElement, selector: string) => target.querySelector<HTMLElement>(selector);
const text = (target: HTMLElement) => target.textContent?.replace(/\s+/g, ' ') ?? '';

beforeEach(() => {
  localStorage.clear();
  // jsdom has no Web Animations; the section frame's slide needs a stand-in that ends at once.
  Element.prototype.animate = function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    setTimeout(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  if (component) sv.unmount(component);
  component = null;
  document.body.innerHTML = '';
  core.reset();
  vi.restoreAllMocks();
});

describe('About section', () => {
  it('shows the version, the check button and no administrator notice by default', async () => {
    const { About } = await page();
    const { target } = await show(About);
    expect(q(target, '[data-app-version]')?.textContent).toBe('v2.0.0');
    expect(q(target, '.section-summary')?.textContent?.trim()).toBe('v2.0.0');
    expect(q(target, '[data-check-updates]')).not.toBeNull();
    expect(q(target, '[data-updates-off]')).toBeNull();
  });

  it('shows "…" while the version is unknown', async () => {
    const { About } = await page();
    const { target } = await show(About, { appVersion: undefined });
    expect(q(target, '[data-app-version]')?.textContent).toBe('…');
  });

  it('offers no check when the policy forbids it, and says so', async () => {
    const { About } = await page({ allowUpdateCheck: false, present: true, path: '/etc/x' });
    const { target } = await show(About);
    expect(q(target, '[data-check-updates]')).toBeNull();
    expect(text(target)).toContain('Update checks are turned off by your administrator.');
  });

  it('says so when no update is found, and the button stays', async () => {
    const { About } = await page();
    const { target } = await show(About);
    q(target, '[data-check-updates]')!.click();
    await vi.waitFor(() => expect(text(target)).toContain("You're on the latest version."));
    expect(q(target, '[data-check-updates]')).not.toBeNull();
  });

  it('shows a found update with its notes and the header badge', async () => {
    const { About } = await page();
    core.handle('plugin:updater|check', () => ({ ...found, body: 'Line one\nLine two' }));
    const { target, update } = await show(About);
    q(target, '[data-check-updates]')!.click();
    await settle();
    expect(update.updateStatus).toBe('available');
    expect(text(target)).toContain('Update available: v2.1.0');
    expect(q(target, '[data-release-notes]')?.textContent).toBe('Line one\nLine two');
    expect(q(target, '[data-update-badge]')?.textContent?.trim()).toBe('Update available');
    expect(q(target, '[data-check-updates]')).toBeNull();
  });

  it('shows a failed check through the error texts and offers the button again', async () => {
    const { About } = await page();
    core.handle('plugin:updater|check', () => {
      throw 'connection refused';
    });
    const { target, update } = await show(About);
    q(target, '[data-check-updates]')!.click();
    await settle();
    expect(update.updateStatus).toBe('idle');
    expect(q(target, '[data-update-error]')?.textContent).toBe(
      "Couldn't check for updates. (connection refused)",
    );
    expect(q(target, '[data-check-updates]')).not.toBeNull();
  });

  it('takes over what the automatic check found, also after "up to date"', async () => {
    const { About, shell } = await page();
    const { target, update } = await show(About);
    q(target, '[data-check-updates]')!.click();
    await settle();
    expect(update.updateStatus).toBe('up-to-date');
    const { check } = await import('$desktop/updater');
    core.handle('plugin:updater|check', () => found);
    const pending = (await check())!;
    shell.foundUpdate.set({ version: '2.1.0', notes: '', pending });
    await settle();
    expect(update.updateStatus).toBe('available');
    expect(update.pendingUpdate).toBe(pending);
    expect(text(target)).toContain('Update available: v2.1.0');
    expect(q(target, '[data-release-notes]')).toBeNull();
  });

  describe('download and install', () => {
    async function available() {
      const { About } = await page();
      core.handle('plugin:updater|check', () => found);
      const view = await show(About);
      q(view.target, '[data-check-updates]')!.click();
      await settle();
      let finish: (ok: boolean) => void = () => {};
      core.handle(
        'plugin:updater|download_and_install',
        () =>
          new Promise((resolve, reject) => {
            finish = (ok) => (ok ? resolve(null) : reject('UPDATE_SIGNATURE: bad signature'));
          }),
      );
      q(view.target, '[data-download-install]')!.click();
      await settle();
      const emit = (event: string, data: unknown) =>
        core.emit('updater-download', { id: found.rid, event, data });
      return { ...view, emit, finish: (ok: boolean) => finish(ok) };
    }

    it('without a content length: a pulsing bar and no numbers', async () => {
      const { target, emit } = await available();
      emit('Started', { contentLength: null });
      emit('Progress', { chunkLength: 1000 });
      await settle();
      expect(text(target)).toContain('Downloading update...');
      expect(q(target, '[data-progress-bar]')?.classList.contains('pulsing')).toBe(true);
      expect(q(target, '[data-percent]')).toBeNull();
      expect(q(target, '[data-progress-mb]')).toBeNull();
    });

    it('with a content length: the percentage and MB with one decimal, then restarts', async () => {
      const { target, update, emit, finish } = await available();
      emit('Started', { contentLength: 10_485_760 });
      emit('Progress', { chunkLength: 2_097_152 });
      emit('Progress', { chunkLength: 3_145_728 });
      await settle();
      expect(update.downloadProgress).toEqual({ downloaded: 5_242_880, total: 10_485_760 });
      expect(q(target, '[data-percent]')?.textContent).toBe('50%');
      expect(q(target, '[data-progress-mb]')?.textContent).toBe('5.0 / 10.0 MB');
      expect(q(target, '[data-progress-bar] .fill')?.style.width).toBe('50%');
      expect(q(target, '[data-progress-bar]')?.classList.contains('pulsing')).toBe(false);
      emit('Finished', null);
      await settle();
      expect(text(target)).toContain('Update installed — restarting...');
      expect(core.calls.some((c) => c.cmd === 'plugin:process|restart')).toBe(false);
      finish(true);
      await settle();
      expect(core.calls.at(-1)?.cmd).toBe('plugin:process|restart');
    });

    it('a failed install shows the error and offers the button again', async () => {
      const { target, update, emit, finish } = await available();
      emit('Started', { contentLength: 100 });
      finish(false);
      await settle();
      expect(update.updateStatus).toBe('available');
      expect(q(target, '[data-update-error]')?.textContent).toBe(
        "Couldn't install the update. (bad signature)",
      );
      expect(q(target, '[data-download-install]')).not.toBeNull();
      expect(core.calls.some((c) => c.cmd === 'plugin:process|restart')).toBe(false);
    });
  });

  it('opens the two documents in the browser and the licences in the panel', async () => {
    const { About } = await page();
    const { target, onShowThirdPartyLicenses } = await show(About);
    q(target, '[data-link="eula"]')!.click();
    q(target, '[data-link="privacy"]')!.click();
    q(target, '[data-link="licenses"]')!.click();
    await settle();
    expect(
      core.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args.url),
    ).toEqual([About.EULA_URL, About.PRIVACY_POLICY_URL]);
    expect(onShowThirdPartyLicenses).toHaveBeenCalledOnce();
  });
});
