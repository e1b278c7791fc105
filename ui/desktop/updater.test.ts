import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installCoreDouble, type CoreDouble } from './testing';
import { check, type DownloadEvent } from './updater';
import { relaunch } from './process';
import { openUrl } from './opener';

let core: CoreDouble;
beforeEach(() => {
  core = installCoreDouble();
});
afterEach(() => core.reset());

const found = { rid: 7, version: '2.1.0', currentVersion: '2.0.0', date: null, body: null };

describe('updater binding', () => {
  it('answers null without an update and a handle with one', async () => {
    core.handle('plugin:updater|check', () => null);
    expect(await check()).toBeNull();
    core.handle('plugin:updater|check', () => ({ ...found, body: 'Fixes', date: '2026-01-02' }));
    const update = await check();
    expect(update).toMatchObject({ rid: 7, version: '2.1.0', body: 'Fixes', date: '2026-01-02' });
  });

  it('leaves out absent notes and date', async () => {
    core.handle('plugin:updater|check', () => found);
    const update = (await check())!;
    expect('body' in update).toBe(false);
    expect('date' in update).toBe(false);
  });

  it('reports the progress of its own download only, emitted while the command runs', async () => {
    core.handle('plugin:updater|check', () => found);
    core.handle('plugin:updater|download_and_install', async ({ rid }) => {
      core.emit('updater-download', { id: 99, event: 'Started', data: { contentLength: 1 } });
      core.emit('updater-download', { id: rid, event: 'Started', data: { contentLength: 10 } });
      core.emit('updater-download', { id: rid, event: 'Progress', data: { chunkLength: 4 } });
      core.emit('updater-download', { id: rid, event: 'Finished', data: null });
      return null;
    });
    const seen: DownloadEvent[] = [];
    await (await check())!.downloadAndInstall((e) => seen.push(e));
    expect(seen).toEqual([
      { event: 'Started', data: { contentLength: 10 } },
      { event: 'Progress', data: { chunkLength: 4 } },
      { event: 'Finished', data: null },
    ]);
    expect(core.calls.at(-1)).toEqual({
      cmd: 'plugin:updater|download_and_install',
      args: { rid: 7 },
    });
    // The listener is gone after the command answered.
    core.emit('updater-download', { id: 7, event: 'Finished', data: null });
    expect(seen).toHaveLength(3);
  });

  it('rejects with the core error text of a refused package', async () => {
    core.handle('plugin:updater|check', () => found);
    core.handle('plugin:updater|download_and_install', () => {
      throw 'UPDATE_SIGNATURE: signature does not verify';
    });
    await expect((await check())!.downloadAndInstall()).rejects.toBe(
      'UPDATE_SIGNATURE: signature does not verify',
    );
  });
});

describe('process and opener bindings', () => {
  it('send their commands', async () => {
    core.handle('plugin:process|restart', () => null);
    core.handle('plugin:opener|open_url', () => null);
    await relaunch();
    await openUrl('https://tolvane.app/privacy');
    expect(core.calls).toEqual([
      { cmd: 'plugin:process|restart', args: {} },
      { cmd: 'plugin:opener|open_url', args: { url: 'https://tolvane.app/privacy' } },
    ]);
  });
});
