// Sizes the overlay window to its content within the monitor's work area, and stops for
// good (until `reset`) once the user resizes the window by hand.
import { overlayWindow } from '$desktop/window';

export interface WindowFitterOptions {
  width: () => number;
  measure: () => number | null;
  minHeight: number;
  maxHeight: number;
  margin?: number;
}

export interface WindowFitter {
  observe(element: Element): void;
  unobserve(element: Element): void;
  schedule(): void;
  reset(): void;
  destroy(): void;
}

interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

// A resize the window reports this soon after our own change is its echo, not the user.
const ECHO_MS = 800;

export function bound(value: number, lower: number, upper: number): number {
  const hi = Math.max(1, upper);
  const lo = Math.min(lower, hi);
  return Math.round(Math.min(Math.max(value, lo), hi));
}

async function workArea(): Promise<Area | null> {
  try {
    const monitor = await overlayWindow.currentMonitor();
    if (!monitor) return null;
    const scale = monitor.scaleFactor || 1;
    const position = monitor.workArea?.position ?? monitor.position;
    const size = monitor.workArea?.size ?? monitor.size;
    return {
      x: position.x / scale,
      y: position.y / scale,
      width: size.width / scale,
      height: size.height / scale,
    };
  } catch {
    return null;
  }
}

function requestFrame(callback: () => void): () => void {
  if (typeof requestAnimationFrame === 'function') {
    const handle = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(handle);
  }
  const handle = setTimeout(callback, 16);
  return () => clearTimeout(handle);
}

const now = () => performance.now();

export function createWindowFitter(options: WindowFitterOptions): WindowFitter {
  const margin = options.margin ?? 12;
  const hasWindow = typeof window !== 'undefined';
  let cancelFrame: (() => void) | null = null;
  let running = false;
  let rerun = false;
  let stopped = false;
  let destroyed = false;
  let lastOwnChange = 0;
  const watched = new Set<Element>();
  const observer =
    typeof ResizeObserver === 'function' ? new ResizeObserver(() => schedule()) : null;

  const onResize = () => {
    if (now() - lastOwnChange > ECHO_MS) stopped = true;
  };
  if (hasWindow) window.addEventListener('resize', onResize);

  async function pass(): Promise<void> {
    if (!hasWindow || stopped || destroyed) return;
    const wanted = options.measure();
    if (wanted === null || typeof wanted !== 'number' || !Number.isFinite(wanted)) return;
    const area = await workArea();
    const highest = area
      ? Math.min(options.maxHeight, area.height - 2 * margin)
      : options.maxHeight;
    const height = bound(wanted, options.minHeight, highest);
    const width = area
      ? bound(options.width(), 0, area.width - 2 * margin)
      : Math.round(options.width());
    const current = await overlayWindow.innerSize();
    if (Math.abs(current.height - height) < 1 && Math.abs(current.width - width) < 1) return;
    lastOwnChange = now();
    await overlayWindow.setSize({ width, height });
    lastOwnChange = now();
    if (!area) return;
    try {
      const scale = (await overlayWindow.scaleFactor()) || 1;
      const outer = await overlayWindow.outerPosition();
      const x = outer.x / scale;
      const y = outer.y / scale;
      const bottom = area.y + area.height - margin;
      const right = area.x + area.width - margin;
      const newY = y + height > bottom ? Math.max(area.y + margin, bottom - height) : y;
      const newX = x + width > right ? Math.max(area.x + margin, right - width) : x;
      if (newX !== x || newY !== y) {
        lastOwnChange = now();
        await overlayWindow.setPosition({ x: newX, y: newY });
      }
    } catch {
      // Moving is a nicety; the size is what matters.
    }
  }

  async function run(): Promise<void> {
    if (running) {
      rerun = true;
      return;
    }
    running = true;
    try {
      do {
        rerun = false;
        await pass();
      } while (rerun && !destroyed);
    } catch (e) {
      console.warn('Failed to fit window to content:', e);
    } finally {
      running = false;
    }
  }

  function schedule(): void {
    if (cancelFrame || destroyed) return;
    cancelFrame = requestFrame(() => {
      cancelFrame = null;
      void run();
    });
  }

  return {
    observe(element) {
      if (destroyed) return;
      watched.add(element);
      observer?.observe(element);
      schedule();
    },
    unobserve(element) {
      watched.delete(element);
      observer?.unobserve(element);
      schedule();
    },
    schedule,
    reset() {
      if (destroyed) return;
      stopped = false;
      schedule();
    },
    destroy() {
      destroyed = true;
      cancelFrame?.();
      cancelFrame = null;
      observer?.disconnect();
      watched.clear();
      if (hasWindow) window.removeEventListener('resize', onResize);
    },
  };
}
