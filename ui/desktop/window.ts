import { invoke } from './core';

// The overlay window, addressed by its label.
const label = 'overlay';

export type Size = { width: number; height: number };
export type Position = { x: number; y: number };
export type Monitor = {
  position: Position;
  size: Size;
  workArea: { position: Position; size: Size };
  scaleFactor: number;
};

export const overlayWindow = {
  show: () => invoke<null>('plugin:window|show', { label }),
  hide: () => invoke<null>('plugin:window|hide', { label }),
  setFocus: () => invoke<null>('plugin:window|set_focus', { label }),
  isVisible: () => invoke<boolean>('plugin:window|is_visible', { label }),
  isFocused: () => invoke<boolean>('plugin:window|is_focused', { label }),
  innerSize: () => invoke<Size>('plugin:window|inner_size', { label }),
  outerPosition: () => invoke<Position>('plugin:window|outer_position', { label }),
  setSize: (size: Size) => invoke<null>('plugin:window|set_size', { label, value: size }),
  setPosition: (position: Position) =>
    invoke<null>('plugin:window|set_position', { label, value: position }),
  currentMonitor: () => invoke<Monitor | null>('plugin:window|current_monitor', { label }),
  scaleFactor: () => invoke<number>('plugin:window|scale_factor', { label }),
  startDragging: () => invoke<null>('plugin:window|start_dragging', { label }),
};

export const app = {
  name: () => invoke<string>('plugin:app|name'),
  version: () => invoke<string>('plugin:app|version'),
};
