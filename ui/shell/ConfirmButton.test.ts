import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import ConfirmButton from './ConfirmButton.svelte';

let component: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (component) unmount(component);
  component = null;
  document.body.innerHTML = '';
});

function render(props: Record<string, unknown>) {
  const around = document.createElement('div');
  const target = document.createElement('div');
  around.append(target);
  document.body.append(around);
  const outer = vi.fn();
  around.addEventListener('click', outer);
  component = mount(ConfirmButton, { target, props: props as never });
  return { target, outer };
}

const buttons = (target: HTMLElement) => [...target.querySelectorAll('button')];

describe('ConfirmButton', () => {
  it('asks first, focuses confirm, and does not let the click through', async () => {
    const onConfirm = vi.fn();
    const { target, outer } = render({ onConfirm, title: 'Remove', prompt: 'Sure?' });
    buttons(target)[0].click();
    flushSync();
    await tick();
    expect(outer).not.toHaveBeenCalled();
    expect(target.querySelector('[role="group"]')?.textContent).toContain('Sure?');
    const [confirm, cancel] = buttons(target);
    expect([confirm.textContent?.trim(), cancel.textContent?.trim()]).toEqual(['Delete', 'Cancel']);
    await vi.waitFor(() => expect(document.activeElement).toBe(confirm));
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('Escape and cancel return to idle without running anything', async () => {
    const onConfirm = vi.fn();
    const { target } = render({ onConfirm });
    buttons(target)[0].click();
    flushSync();
    const group = target.querySelector('[role="group"]')!;
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true });
    const windowSpy = vi.fn();
    window.addEventListener('keydown', windowSpy);
    group.dispatchEvent(escape);
    flushSync();
    window.removeEventListener('keydown', windowSpy);
    expect(windowSpy).not.toHaveBeenCalled();
    expect(target.querySelector('[role="group"]')).toBeNull();
    buttons(target)[0].click();
    flushSync();
    buttons(target)[1].click();
    flushSync();
    expect(target.querySelector('[role="group"]')).toBeNull();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('is busy while the action runs and usable again after it fails', async () => {
    let fail!: (e: Error) => void;
    const onConfirm = vi.fn(() => new Promise((_, reject) => (fail = reject)));
    const { target } = render({ onConfirm, confirmLabel: 'Yes' });
    buttons(target)[0].click();
    flushSync();
    buttons(target)[0].click();
    flushSync();
    expect(buttons(target).every((b) => b.disabled)).toBe(true);
    fail(new Error('nope'));
    await vi.waitFor(() => expect(target.querySelector('[role="group"]')).toBeNull());
    buttons(target)[0].click();
    flushSync();
    expect(buttons(target)[0].textContent?.trim()).toBe('Yes');
    expect(buttons(target)[0].disabled).toBe(false);
  });
});
