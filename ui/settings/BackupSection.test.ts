import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { installCoreDouble, type CoreDouble } from '$desktop/testing';
import BackupSection, { BackupState } from './BackupSection.svelte';
import { SettingsStore } from './store.svelte';

let core: CoreDouble;
let component: Record<string, unknown> | null = null;

beforeEach(() => {
  core = installCoreDouble();
  core.handle('get_all_settings', () => ({}));
  core.handle('get_secret_storage', () => 'keychain');
  core.handle('plugin:autostart|is_enabled', () => false);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
  document.body.innerHTML = '';
  core.reset();
  vi.restoreAllMocks();
});

function render(props: { backup?: BackupState; onImported?: () => Promise<void> } = {}) {
  const store = new SettingsStore();
  const backup = props.backup ?? new BackupState();
  component = mount(BackupSection, {
    target: document.body,
    props: { store, expanded: true, onToggle: () => {}, backup, onImported: props.onImported },
  });
  flushSync();
  return { store, backup };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await tick();
  await new Promise((r) => setTimeout(r));
  flushSync();
};
const exportButton = () => document.querySelector<HTMLButtonElement>('[data-backup-export]')!;
const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.includes(text))!;
const status = () => document.querySelector('[data-backup-status]');

describe('BackupSection', () => {
  it('exports with the dialog title and reports the path', async () => {
    let release: (v: string | null) => void = () => {};
    core.handle('export_database', () => new Promise((r) => (release = r)));
    render();
    exportButton().click();
    await settle();
    expect(core.calls.at(-1)).toEqual({
      cmd: 'export_database',
      args: { title: 'Export Tolvane backup' },
    });
    expect(exportButton().textContent).toContain('Exporting...');
    expect(exportButton().disabled).toBe(true);
    expect(button('Import backup').disabled).toBe(true);
    release('/home/u/Documents/tolvane-backup-2026-01-02.json');
    await settle();
    expect(status()?.getAttribute('role')).toBe('status');
    expect(status()?.textContent).toContain(
      'Backup saved to /home/u/Documents/tolvane-backup-2026-01-02.json',
    );
    expect(exportButton().disabled).toBe(false);
  });

  it('clears the status when the dialog is closed, and words failures', async () => {
    const backup = new BackupState();
    backup.dbBackupStatus = { type: 'success', message: 'old' };
    core.handle('export_database', () => null);
    render({ backup });
    exportButton().click();
    await settle();
    expect(status()).toBeNull();

    core.handle('export_database', () => {
      throw new Error('BACKUP_WRITE_FAILED: Permission denied');
    });
    exportButton().click();
    await settle();
    expect(status()?.getAttribute('role')).toBe('alert');
    expect(status()?.textContent).toContain("Couldn't save the backup file. (Permission denied)");

    core.handle('export_database', () => {
      throw new Error('disk on fire');
    });
    exportButton().click();
    await settle();
    expect(status()?.textContent).toContain("Couldn't export the backup. (disk on fire)");
    expect(console.error).toHaveBeenCalledWith('Failed to export database:', expect.anything());
  });

  it('imports only after confirmation and reloads before reporting', async () => {
    const order: string[] = [];
    core.handle('import_database', (args) => {
      order.push(`import ${String(args.title)}`);
      return true;
    });
    render({
      onImported: async () => {
        order.push('reload');
      },
    });
    button('Import backup').click();
    await settle();
    expect(core.calls.some((c) => c.cmd === 'import_database')).toBe(false);
    expect(document.body.textContent).toContain(
      'Importing replaces your current settings, history, snippets, contacts and more.',
    );
    button('Cancel').click();
    await settle();
    expect(core.calls.some((c) => c.cmd === 'import_database')).toBe(false);

    button('Import backup').click();
    await settle();
    button('Replace and choose file').click();
    await settle();
    expect(order).toEqual(['import Import Tolvane backup', 'reload']);
    expect(status()?.textContent).toContain('Backup restored.');
  });

  it('shows no status when no file is chosen and the error of a refused file', async () => {
    const onImported = vi.fn(async () => {});
    core.handle('import_database', () => false);
    render({ onImported });
    button('Import backup').click();
    await settle();
    button('Replace and choose file').click();
    await settle();
    expect(onImported).not.toHaveBeenCalled();
    expect(status()).toBeNull();

    core.handle('import_database', () => {
      throw new Error('BACKUP_INVALID: duplicate field `snippets` at line 3 column 4');
    });
    button('Import backup').click();
    await settle();
    button('Replace and choose file').click();
    await settle();
    expect(status()?.getAttribute('role')).toBe('alert');
    expect(status()?.textContent).toContain(
      'This is not a valid Tolvane backup. (duplicate field `snippets` at line 3 column 4)',
    );
  });

  it('reloads the settings store after an import when no callback is given', async () => {
    core.handle('import_database', () => true);
    const { store } = render();
    const invalidate = vi.spyOn(store, 'invalidate');
    const loadModels = vi.spyOn(store, 'loadModels').mockResolvedValue();
    button('Import backup').click();
    await settle();
    button('Replace and choose file').click();
    await settle();
    expect(invalidate).toHaveBeenCalled();
    expect(core.calls.some((c) => c.cmd === 'get_all_settings')).toBe(true);
    expect(loadModels).toHaveBeenCalled();
  });
});
