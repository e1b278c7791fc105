import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installCoreDouble, type CoreDouble } from '$desktop/testing';
import { bound, createWindowFitter, type WindowFitter } from './windowFitter';

let core: CoreDouble;
let frames: (() => void)[];
let clock: number;
let win: { width: number; height: number; x: number; y: number; scale: number };
let monitor: unknown;
let fitter: WindowFitter | null;

function desktop() {
  core.handle('plugin:window|current_monitor', () => monitor);
  core.handle('plugin:window|inner_size', () => ({ width: win.width, height: win.height }));
  core.handle('plugin:window|scale_factor', () => win.scale);
  core.handle('plugin:window|outer_position', () => ({
    x: win.x * win.scale,
    y: win.y * win.scale,
  }));
  core.handle('plugin:window|set_size', ({ value }) => {
    Object.assign(win, value);
    return null;
  });
  core.handle('plugin:window|set_position', ({ value }) => {
    Object.assign(win, value);
    return null;
  });
}

const area = (width: number, height: number, x = 0, y = 0) => ({
  position: { x, y },
  size: { width: 1920, height: 1080 },
  workArea: { position: { x, y }, size: { width, height } },
  scaleFactor: 1,
});

async function frame() {
  const pending = frames.splice(0);
  pending.forEach((f) => f());
  await vi.waitFor(() => expect(core.calls.length).toBeGreaterThan(0));
  await new Promise((r) => setTimeout(r, 0));
  await new Promise((r) => setTimeout(r, 0));
}

const sizes = () =>
  core.calls.filter((c) => c.cmd === 'plugin:window|set_size').map((c) => c.args.value);
const moves = () =>
  core.calls.filter((c) => c.cmd === 'plugin:window|set_position').map((c) => c.args.value);

function make(wanted: number | null, width = 600) {
  fitter = createWindowFitter({
    width: () => width,
    measure: () => wanted,
    minHeight: 320,
    maxHeight: 1000,
  });
  return fitter;
}

beforeEach(() => {
  core = installCoreDouble();
  frames = [];
  clock = 10_000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => frames.splice(0));
  win = { width: 600, height: 400, x: 100, y: 100, scale: 1 };
  monitor = area(1920, 1040);
  fitter = null;
  desktop();
});

afterEach(() => {
  fitter?.destroy();
  core.reset();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('bound', () => {
  it.each([
    [1200, 320, 1000, 1000],
    [100, 320, 676, 320],
    [500, 320, 276, 276],
    [10.4, 0, -5, 1],
    [10.5, 0, 100, 11],
  ])('bound(%d, %d, %d) = %d', (v, lo, hi, out) => expect(bound(v, lo, hi)).toBe(out));
});

describe('createWindowFitter', () => {
  it.each([null, NaN, Infinity])(
    'leaves the window alone when measure gives %s',
    async (wanted) => {
      make(wanted as number | null).schedule();
      frames.splice(0).forEach((f) => f());
      await new Promise((r) => setTimeout(r, 10));
      expect(sizes()).toEqual([]);
    },
  );

  it.each([
    [1040, 1000],
    [700, 676],
    [300, 276],
  ])('on a work area %d high sizes a 1200 px content to %d', async (areaHeight, height) => {
    monitor = area(1920, areaHeight);
    make(1200).schedule();
    await frame();
    expect(sizes()).toEqual([{ width: 600, height }]);
  });

  it('moves the window up and left to stay inside the work area', async () => {
    win = { ...win, height: 300, x: 1500, y: 900 };
    make(400).schedule();
    await frame();
    expect(sizes()).toEqual([{ width: 600, height: 400 }]);
    expect(moves()).toEqual([{ x: 1308, y: 628 }]);
  });

  it('reads the work area and the position in logical pixels', async () => {
    monitor = { ...area(3840, 2080), scaleFactor: 2 };
    win = { ...win, height: 300, x: 1500, y: 900, scale: 2 };
    make(400).schedule();
    await frame();
    expect(moves()).toEqual([{ x: 1308, y: 628 }]);
  });

  it('never moves a window whose size already fits within a pixel', async () => {
    win = { width: 600.4, height: 399.6, x: 1500, y: 900, scale: 1 };
    make(400).schedule();
    await frame();
    expect(sizes()).toEqual([]);
    expect(moves()).toEqual([]);
  });

  it('without a monitor uses maxHeight alone, rounds the width and never moves', async () => {
    monitor = null;
    win = { ...win, y: 900 };
    make(1200, 600.6).schedule();
    await frame();
    expect(sizes()).toEqual([{ width: 601, height: 1000 }]);
    expect(moves()).toEqual([]);
  });

  it('stops after a manual resize until reset, ignoring its own echoes', async () => {
    let wanted = 500;
    fitter = createWindowFitter({
      width: () => 600,
      measure: () => wanted,
      minHeight: 320,
      maxHeight: 1000,
    });
    fitter.schedule();
    await frame();
    clock += 500;
    window.dispatchEvent(new Event('resize')); // echo of our change
    wanted = 600;
    fitter.schedule();
    await frame();
    expect(sizes()).toHaveLength(2);
    clock += 900;
    window.dispatchEvent(new Event('resize')); // the user
    wanted = 700;
    fitter.schedule();
    frames.splice(0).forEach((f) => f());
    await new Promise((r) => setTimeout(r, 10));
    expect(sizes()).toHaveLength(2);
    fitter.reset();
    await frame();
    expect(sizes().at(-1)).toEqual({ width: 600, height: 700 });
  });

  it('merges requests of one frame and gives exactly one more pass for a change during a pass', async () => {
    let measures = 0;
    fitter = createWindowFitter({
      width: () => 600,
      measure: () => (++measures, 500 + measures),
      minHeight: 320,
      maxHeight: 1000,
    });
    for (let i = 0; i < 10; i++) fitter.schedule();
    expect(frames).toHaveLength(1);
    frames.splice(0).forEach((f) => f());
    // A change arrives while the first pass waits for the window.
    fitter.schedule();
    frames.splice(0).forEach((f) => f());
    fitter.schedule();
    frames.splice(0).forEach((f) => f());
    await vi.waitFor(() => expect(sizes()).toHaveLength(2));
    await new Promise((r) => setTimeout(r, 10));
    expect(measures).toBe(2);
  });

  it('starts nothing after destroy', async () => {
    const f = make(800);
    f.destroy();
    f.schedule();
    f.reset();
    f.observe(document.body);
    expect(frames).toHaveLength(0);
  });
});
