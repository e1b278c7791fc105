// The notification-area menu is built by the core in English; the page sends it the texts
// of the interface language, now and after every language change.
import { invoke } from '$desktop/core';
import { onLanguageChange, translate } from '$i18n';

export interface TrayLabels {
  open: string;
  settings: string;
  quit: string;
  busy: string;
}

export function trayLabels(): TrayLabels {
  return {
    open: translate('tray.open', 'Open Tolvane'),
    settings: translate('tray.settings', 'Settings'),
    quit: translate('tray.quit', 'Quit Tolvane'),
    busy: translate('tray.busy', 'Tolvane is working… (Esc to cancel)'),
  };
}

let syncing = false;

/** Keeps the tray menu in the interface language; only the first call does anything. */
export function syncTrayLabels(): void {
  if (syncing) return;
  syncing = true;
  onLanguageChange(() => {
    invoke('set_tray_labels', { labels: trayLabels() }).catch((e) => {
      console.warn('Failed to update tray labels:', e);
    });
  });
}
