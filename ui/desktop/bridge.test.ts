import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen } from './core';
import { installCoreDouble } from './testing';
import { receive } from './bridge';

describe('bridge', () => {
  let core = installCoreDouble();
  afterEach(() => {
    core.reset();
    core = installCoreDouble();
  });

  it('answers values and error texts, each call its own', async () => {
    core.handle('echo', (args) => args.value);
    core.handle('fails', () => {
      throw 'PASTE_NO_TARGET';
    });
    const [a, b] = await Promise.all([
      invoke('echo', { value: 1 }),
      invoke('echo', { value: 'x' }),
    ]);
    expect([a, b]).toEqual([1, 'x']);
    await expect(invoke('fails')).rejects.toBe('PASTE_NO_TARGET');
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    expect(core.calls.map((c) => c.cmd)).toEqual(['echo', 'echo', 'fails', 'nope']);
  });

  it('delivers events to listeners until they stop', async () => {
    const seen: unknown[] = [];
    const stop = await listen('overlay-shown', (e) => seen.push(e.payload));
    core.emit('overlay-shown', { n: 1 });
    stop();
    core.emit('overlay-shown', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
  });

  it('ignores unreadable messages and answers for unknown ids', () => {
    for (const text of ['not json', 'null', '5', '"text"'])
      expect(() => receive(text), text).not.toThrow();
    expect(() => receive(JSON.stringify({ id: 999, ok: true, value: 1 }))).not.toThrow();
  });
});
