import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installCoreDouble, type CoreDouble } from '$desktop/testing';
import { setLanguage, setTranslationLoader } from '$i18n';
import { defaultSettingsEngine, setSettingsEngine, type SettingsEngine } from './engine';
import { SettingsStore, type StoredSettings } from './store.svelte';

let core: CoreDouble;
let stored: StoredSettings;

const saves = () =>
  core.calls.filter((c) => c.cmd === 'save_setting').map((c) => [c.args.key, c.args.value]);
const count = (cmd: string) => core.calls.filter((c) => c.cmd === cmd).length;

beforeEach(() => {
  localStorage.clear();
  core = installCoreDouble();
  stored = {};
  core.handle('get_all_settings', () => stored);
  core.handle('save_setting', () => null);
  core.handle('get_secret_storage', () => 'keychain');
  core.handle('plugin:autostart|is_enabled', () => false);
  setTranslationLoader(async () => ({}));
});

afterEach(async () => {
  core.reset();
  setSettingsEngine(null);
  setTranslationLoader(null);
  await setLanguage('en');
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function loaded(settings: StoredSettings = {}, mirrors: Record<string, string> = {}) {
  stored = settings;
  for (const [k, v] of Object.entries(mirrors)) localStorage.setItem(k, v);
  const store = new SettingsStore();
  await store.ensureSettingsLoaded();
  return store;
}

describe('loading', () => {
  it.each([
    ['openaiModel', { openaiModel: '' }, {}, 'gpt-4o'],
    ['mainLanguage', { mainLanguage: '' }, {}, 'English'],
    ['ollamaModel', { ollamaModel: '', model: 'llama3' }, {}, 'llama3'],
    ['ollamaModel', {}, { tolvane_model: 'qwen2' }, 'qwen2'],
    ['ollamaModel', {}, {}, 'gemma3:4b'],
    ['uiLanguage', { uiLanguage: 'xx' }, {}, 'en'],
    ['uiLanguage', { uiLanguage: 'pt-BR' }, {}, 'pt'],
    ['ollamaKeepAlive', { ollamaKeepAlive: '2h' }, {}, '30m'],
    ['replyLanguage', { replyLanguage: 'other' }, {}, 'message'],
    ['replyLanguage', { replyLanguage: 'mine' }, {}, 'mine'],
    [
      'renderDashBulletsAsMarkdown',
      { renderDashBulletsAsMarkdown: 'false' },
      { tolvane_render_dash_bullets_markdown: 'true' },
      false,
    ],
    ['renderDashBulletsAsMarkdown', {}, { tolvane_render_dash_bullets_markdown: 'true' }, true],
    [
      'renderDashBulletsAsMarkdown',
      { renderDashBulletsAsMarkdown: '' },
      { tolvane_render_dash_bullets_markdown: 'true' },
      true,
    ],
    [
      'magicCursorEnabled',
      { magicCursorEnabled: '' },
      { tolvane_magic_cursor_enabled: 'false' },
      true,
    ],
    ['magicCursorEnabled', {}, { tolvane_magic_cursor_enabled: 'false' }, false],
    ['windowWidth', { windowWidth: '720' }, {}, 720],
    ['windowWidth', { windowWidth: 'wide' }, {}, 600],
    ['lmstudioBaseUrl', { lmstudioBaseUrl: 'http://box:1234/' }, {}, 'http://box:1234/v1'],
  ] as const)('%s from %j with mirrors %j is %j', async (field, settings, mirrors, value) => {
    const store = await loaded({ ...settings }, mirrors);
    expect(store[field]).toBe(value);
    expect(store.settingsLoaded).toBe(true);
  });

  it('applies the interface language and reads the key storage and autostart', async () => {
    core.handle('plugin:autostart|is_enabled', () => true);
    const store = await loaded({ uiLanguage: 'ar' });
    expect(document.documentElement.dir).toBe('rtl');
    expect(store.autoStart).toBe(true);
    await vi.waitFor(() => expect(store.secretStorage).toBe('keychain'));
  });

  it('goes on when autostart cannot be asked', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    core.handle('plugin:autostart|is_enabled', () => {
      throw 'unsupported';
    });
    const store = await loaded({ firstName: 'Ada' });
    expect(store.settingsLoaded).toBe(true);
    expect(warn).toHaveBeenCalledWith(
      'Autostart status check failed (may not be supported):',
      'unsupported',
    );
  });

  it('shares one load and retries after a failure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    core.handle('get_all_settings', () => {
      throw 'DB_ERROR: Failed to get settings: locked';
    });
    const store = new SettingsStore();
    await Promise.all([store.ensureSettingsLoaded(), store.ensureSettingsLoaded()]);
    expect(count('get_all_settings')).toBe(1);
    expect(store.settingsLoaded).toBe(false);
    expect(error).toHaveBeenCalledWith(
      'Failed to load settings:',
      'DB_ERROR: Failed to get settings: locked',
    );
    core.handle('get_all_settings', () => ({ firstName: 'Ada' }));
    await store.ensureSettingsLoaded();
    expect(store.firstName).toBe('Ada');
    await store.ensureSettingsLoaded();
    expect(count('get_all_settings')).toBe(2);
    store.invalidate();
    await store.ensureSettingsLoaded();
    expect(count('get_all_settings')).toBe(3);
  });
});

describe('saving', () => {
  it('saves nothing before the first load', () => {
    const store = new SettingsStore();
    store.firstName = 'Ada';
    store.persist('firstName', 'Ada');
    store.setWindowWidth(700);
    store.setOllamaModel('x');
    expect(saves()).toEqual([]);
  });

  it('writes mirrors after a successful save and refreshes the key storage for keys only', async () => {
    const store = await loaded();
    const before = count('get_secret_storage');
    await store.saveSetting('claudeModel', 'm');
    expect(count('get_secret_storage')).toBe(before);
    await store.saveSetting('claudeKey', 'sk');
    expect(count('get_secret_storage')).toBe(before + 1);
    store.setOllamaModel('llama3');
    store.magicCursorEnabled = false;
    store.persist('magicCursorEnabled', false);
    await vi.waitFor(() =>
      expect(localStorage.getItem('tolvane_magic_cursor_enabled')).toBe('false'),
    );
    expect(localStorage.getItem('tolvane_model')).toBe('llama3');
    expect(saves()).toContainEqual(['ollamaModel', 'llama3']);
    expect(saves()).toContainEqual(['model', 'llama3']);
  });

  it('logs a failed save, keeps the value and writes no mirror', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = await loaded();
    core.handle('save_setting', () => {
      throw 'DB_ERROR: Failed to save setting: full';
    });
    store.renderDashBulletsAsMarkdown = true;
    await store.saveSetting('renderDashBulletsAsMarkdown', 'true');
    expect(error).toHaveBeenCalledWith(
      'Failed to save setting renderDashBulletsAsMarkdown:',
      'DB_ERROR: Failed to save setting: full',
    );
    expect(localStorage.getItem('tolvane_render_dash_bullets_markdown')).toBeNull();
    expect(store.renderDashBulletsAsMarkdown).toBe(true);
  });

  it('keeps saves of one key in order, so a slow early save cannot overwrite a later value', async () => {
    const store = await loaded();
    const arrived: string[] = [];
    const release: (() => void)[] = [];
    core.handle('save_setting', ({ key, value }) => {
      if (key !== 'firstName') return null;
      arrived.push(String(value));
      // The first keystroke's save is slow.
      return value === 'A' ? new Promise((r) => release.push(() => r(null))) : null;
    });
    for (const text of ['A', 'Ad', 'Ada']) store.persist('firstName', text);
    store.persist('lastName', 'Lovelace');
    await vi.waitFor(() => expect(saves()).toContainEqual(['lastName', 'Lovelace']));
    expect(arrived).toEqual(['A']); // the others wait for it
    release.forEach((r) => r());
    await vi.waitFor(() => expect(arrived).toEqual(['A', 'Ad', 'Ada']));
  });

  it('saves three window sizes changed within 300 ms once each, in order, then calls back', async () => {
    const calls: string[] = [];
    stored = {};
    const store = new SettingsStore({
      onWindowHeightChange: (h) => calls.push(`height ${h}`),
      onWindowWidthChange: (w) => calls.push(`width ${w}`),
    });
    await store.ensureSettingsLoaded();
    vi.useFakeTimers();
    store.setWindowWidth(700);
    vi.advanceTimersByTime(100);
    store.setWindowHeight(640);
    vi.advanceTimersByTime(100);
    store.setPromptHeight(300);
    vi.advanceTimersByTime(299);
    expect(saves()).toEqual([]);
    vi.advanceTimersByTime(1);
    vi.useRealTimers();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    expect(saves()).toEqual([
      ['windowWidth', '700'],
      ['windowHeight', '640'],
      ['promptHeight', '300'],
    ]);
    expect(calls).toEqual(['height 640', 'width 700']);
  });

  it('does not call back when a window size fails to save', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onWindowHeightChange = vi.fn();
    const store = new SettingsStore({ onWindowHeightChange });
    await store.ensureSettingsLoaded();
    core.handle('save_setting', ({ key }) => {
      if (key === 'windowHeight') throw 'DB_ERROR: x';
      return null;
    });
    vi.useFakeTimers();
    store.setWindowHeight(500);
    vi.advanceTimersByTime(300);
    vi.useRealTimers();
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith('Failed to save window size:', 'DB_ERROR: x'),
    );
    expect(saves().map(([k]) => k)).toEqual(['windowWidth', 'windowHeight']);
    expect(onWindowHeightChange).not.toHaveBeenCalled();
  });

  it('resets the length presets in order', async () => {
    const store = await loaded({ lengthShort: '80', lengthXLong: '1000' });
    store.resetLengthPresets();
    await vi.waitFor(() => expect(saves()).toHaveLength(4));
    expect(saves()).toEqual([
      ['lengthShort', '50'],
      ['lengthMedium', '150'],
      ['lengthLong', '400'],
      ['lengthXLong', '800'],
    ]);
    expect([store.lengthShort, store.lengthXLong]).toEqual([50, 800]);
  });
});

describe('base addresses', () => {
  it('saves an unchanged Ollama address with a trailing slash not at all', async () => {
    const store = await loaded();
    store.ollamaBaseUrl = 'http://localhost:11434/';
    await store.handleOllamaBaseUrlBlur();
    expect(store.ollamaBaseUrl).toBe('http://localhost:11434');
    expect(saves()).toEqual([]);
  });

  it('saves an LM Studio address with /v1 appended, then asks for models', async () => {
    const engine = { ...defaultSettingsEngine, listModels: vi.fn(async () => ['m1']) };
    setSettingsEngine(engine);
    const store = await loaded({ aiLocalProvider: 'lmstudio' });
    store.lmstudioBaseUrl = ' http://box:4321 ';
    await store.handleLmStudioBaseUrlBlur();
    expect(saves()).toEqual([['lmstudioBaseUrl', 'http://box:4321/v1']]);
    expect(store.lastSavedLmStudioBaseUrl).toBe('http://box:4321/v1');
    expect(store.availableLmStudioModels).toEqual(['m1']);
    expect(store.lmstudioConnectionStatus).toBe('error'); // checkHealth answered false
  });
});

describe('model lists', () => {
  function controlled() {
    const answers: ((models: string[]) => void)[] = [];
    const engine: SettingsEngine = {
      ...defaultSettingsEngine,
      checkHealth: async () => true,
      listModels: () => new Promise<string[]>((r) => answers.push(r)),
    };
    setSettingsEngine(engine);
    return answers;
  }

  it('shows only the newest local request when the provider is switched twice quickly', async () => {
    const answers = controlled();
    const store = await loaded();
    const first = store.switchLocalProvider('lmstudio');
    const second = store.switchLocalProvider('ollama');
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1](['llama3']);
    await second;
    answers[0](['lm-model']);
    await first;
    expect(store.availableModels).toEqual(['llama3']);
    expect(store.availableLmStudioModels).toEqual([]);
    expect(store.ollamaConnectionStatus).toBe('connected');
    expect(store.loadingModels).toBe(false);
  });

  it('asks for cloud models 600 ms after the last change and drops a superseded answer', async () => {
    const answers = controlled();
    const store = await loaded({ aiProviderType: 'cloud' });
    vi.useFakeTimers();
    store.scheduleCloudModels();
    vi.advanceTimersByTime(599);
    expect(answers).toHaveLength(0);
    vi.advanceTimersByTime(1);
    store.aiCloudProvider = 'claude';
    store.scheduleCloudModels();
    vi.advanceTimersByTime(600);
    vi.useRealTimers();
    expect(answers).toHaveLength(2);
    answers[1](['claude-x']);
    answers[0](['gpt-x']);
    await vi.waitFor(() => expect(store.cloudModels).toEqual(['claude-x']));
    await new Promise((r) => setTimeout(r, 0));
    expect(store.cloudModels).toEqual(['claude-x']);
  });

  it('does not ask for cloud models for a local provider or before loading', async () => {
    const answers = controlled();
    const fresh = new SettingsStore();
    fresh.aiProviderType = 'cloud';
    vi.useFakeTimers();
    fresh.scheduleCloudModels();
    const local = await loaded({ aiProviderType: 'local' });
    local.scheduleCloudModels();
    vi.advanceTimersByTime(1000);
    expect(answers).toHaveLength(0);
  });
});

describe('autostart', () => {
  it('flips the registration and keeps it when the facility fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    core.handle('plugin:autostart|enable', () => null);
    const store = await loaded();
    await store.toggleAutoStart();
    expect(store.autoStart).toBe(true);
    core.handle('plugin:autostart|disable', () => {
      throw 'denied';
    });
    await store.toggleAutoStart();
    expect(store.autoStart).toBe(true);
    expect(store.autoStartLoading).toBe(false);
    expect(error).toHaveBeenCalledWith('Failed to toggle autostart:', 'denied');
  });
});
