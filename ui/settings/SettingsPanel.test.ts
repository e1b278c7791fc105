import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { installCoreDouble, type CoreDouble } from '$desktop/testing';
import { setLanguage } from '$i18n';
import SettingsPanel from './SettingsPanel.svelte';

let core: CoreDouble;
let component: Record<string, unknown> | null;
let scrolled: Element[];

beforeEach(() => {
  localStorage.clear();
  core = installCoreDouble();
  core.handle('get_all_settings', () => ({
    windowWidth: '500',
    promptHeight: '300',
    mainLanguage: '',
  }));
  core.handle('save_setting', () => null);
  core.handle('get_secret_storage', () => 'keychain');
  core.handle('plugin:autostart|is_enabled', () => false);
  core.handle('plugin:app|version', () => '1.0.0');
  core.handle('plugin:window|start_dragging', () => null);
  scrolled = [];
  Element.prototype.scrollIntoView = function (this: Element) {
    scrolled.push(this);
  };
  // jsdom has no Web Animations; the sections' slide needs a stand-in that ends at once.
  Element.prototype.animate = function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    setTimeout(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  component = null;
});

afterEach(async () => {
  if (component) unmount(component);
  document.body.innerHTML = '';
  core.reset();
  await setLanguage('en');
});

async function open(props: Record<string, unknown> = {}) {
  const target = document.createElement('div');
  document.body.append(target);
  const onClose = vi.fn();
  component = mount(SettingsPanel, { target, props: { isOpen: true, onClose, ...props } as never });
  await vi.waitFor(() => expect(core.calls.some((c) => c.cmd === 'plugin:app|version')).toBe(true));
  await tick();
  flushSync();
  return { target, onClose };
}

const header = (target: HTMLElement, id: string) =>
  target.querySelector<HTMLButtonElement>(`#settings-section-${id} > button`)!;
const saves = () =>
  core.calls.filter((c) => c.cmd === 'save_setting').map((c) => [c.args.key, c.args.value]);

describe('SettingsPanel', () => {
  it('shows only the groups that have sections, in order, with their ids', async () => {
    const { target } = await open();
    const groups = [...target.querySelectorAll('[data-settings-group] h2')].map((h) => h.id);
    expect(groups).toEqual([
      'settings-group-general',
      'settings-group-ai',
      'settings-group-account',
    ]);
    const sections = [...target.querySelectorAll('[data-settings-section]')].map((s) => s.id);
    expect(sections).toEqual([
      'settings-section-preferences',
      'settings-section-profile',
      'settings-section-window',
      'settings-section-length',
      'settings-section-privacy',
      'settings-section-databaseBackup',
      'settings-section-about',
    ]);
  });

  it.each([
    ['window', 'settings-section-window'],
    ['preferences', 'SECTION'],
  ])('opening with %s expands it and scrolls %s into view', async (initialSection, expected) => {
    const { target } = await open({ initialSection });
    await vi.waitFor(() => expect(scrolled).toHaveLength(1));
    const element = scrolled[0];
    if (expected === 'SECTION') expect(element.hasAttribute('data-settings-group')).toBe(true);
    else expect(element.id).toBe(expected);
    expect(header(target, initialSection).getAttribute('aria-expanded')).toBe('true');
  });

  it('keeps one section open at a time and collapses the open one on its header', async () => {
    const { target } = await open();
    header(target, 'profile').click();
    flushSync();
    expect(target.querySelector('#settings-section-profile-body')).not.toBeNull();
    header(target, 'window').click();
    flushSync();
    expect(header(target, 'profile').getAttribute('aria-expanded')).toBe('false');
    expect(header(target, 'window').getAttribute('aria-controls')).toBe(
      'settings-section-window-body',
    );
    header(target, 'window').click();
    flushSync();
    expect(target.querySelectorAll('[aria-expanded="true"]')).toHaveLength(0);
  });

  it('Escape closes the licences view first, then the panel', async () => {
    const { target, onClose } = await open();
    (component!.showThirdPartyLicenses as () => void)();
    flushSync();
    expect(target.querySelector('iframe')?.getAttribute('src')).toBe('/third-party-licenses.html');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    flushSync();
    expect(target.querySelector('iframe')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    const handled = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    handled.preventDefault();
    window.dispatchEvent(handled);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('steps the window width within its limits and offers the default only when it differs', async () => {
    const { target } = await open({ initialSection: 'window' });
    const row = (key: string) => target.querySelector(`[data-row="${key}"]`)!;
    const value = (key: string) => row(key).querySelector('.stepper-value')!.textContent;
    const [decrease, increase] = [
      ...row('windowWidth').querySelectorAll('.step'),
    ] as HTMLButtonElement[];
    decrease.click();
    flushSync();
    expect(value('windowWidth')).toBe('480px');
    decrease.click();
    flushSync();
    expect(value('windowWidth')).toBe('480px');
    for (let i = 0; i < 15; i++) increase.click();
    flushSync();
    expect(value('windowWidth')).toBe('1200px');
    const reset = row('promptHeight').querySelector<HTMLButtonElement>('.link')!;
    expect(reset.textContent?.trim()).toBe('Reset to default (288px)');
    reset.click();
    flushSync();
    expect(row('promptHeight').querySelector('.link')).toBeNull();
  });

  it('saves the profile on every keystroke and names English for an empty main language', async () => {
    const { target } = await open({ initialSection: 'profile' });
    const input = target.querySelector<HTMLInputElement>('input[name="firstName"]')!;
    for (const text of ['G', 'Gr', 'Gra']) {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    await vi.waitFor(() => expect(saves()).toHaveLength(3));
    expect(saves()).toEqual([
      ['firstName', 'G'],
      ['firstName', 'Gr'],
      ['firstName', 'Gra'],
    ]);
    expect(target.textContent).toContain('My main language (English)');
  });

  it('accepts a Short preset equal to Medium', async () => {
    const { target } = await open({ initialSection: 'length' });
    const slider = target.querySelector<HTMLInputElement>('[data-row="lengthShort"] input')!;
    slider.value = '100';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    await vi.waitFor(() => expect(saves()).toEqual([['lengthShort', '100']]));
    expect(target.querySelector('[data-row="lengthShort"] .preset-value')?.textContent).toBe(
      '100 words',
    );
  });

  it('starts dragging from the header but not from its close button', async () => {
    const { target, onClose } = await open();
    const drags = () => core.calls.filter((c) => c.cmd === 'plugin:window|start_dragging').length;
    target
      .querySelector('header')!
      .dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    const close = target.querySelector<HTMLButtonElement>('header button')!;
    close.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    close.click();
    await vi.waitFor(() => expect(drags()).toBe(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
