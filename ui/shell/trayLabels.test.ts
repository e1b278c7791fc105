import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installCoreDouble, type CoreDouble } from '$desktop/testing';
import { setLanguage, setTranslationLoader } from '$i18n';
import { syncTrayLabels, trayLabels } from './trayLabels';

let core: CoreDouble;
beforeEach(() => {
  core = installCoreDouble();
});
afterEach(async () => {
  core.reset();
  setTranslationLoader(null);
  await setLanguage('en');
});

const sent = () => core.calls.filter((c) => c.cmd === 'set_tray_labels').map((c) => c.args.labels);

describe('tray labels', () => {
  it('sends the labels at once and again in each new language; a failure only warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    core.handle('set_tray_labels', () => {
      throw 'Command set_tray_labels not found';
    });
    syncTrayLabels();
    syncTrayLabels(); // a second call registers nothing more
    expect(sent()).toEqual([
      {
        open: 'Open Tolvane',
        settings: 'Settings',
        quit: 'Quit Tolvane',
        busy: 'Tolvane is working… (Esc to cancel)',
      },
    ]);
    await vi.waitFor(() =>
      expect(warn).toHaveBeenCalledWith('Failed to update tray labels:', expect.anything()),
    );

    core.handle('set_tray_labels', () => null);
    await setLanguage('de');
    expect(sent()).toHaveLength(2);
    expect(sent()[1]).toEqual(trayLabels());
    expect((sent()[1] as { quit: string }).quit).not.toBe('Quit Tolvane');
    warn.mockRestore();
  });
});
