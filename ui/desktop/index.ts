export { invoke, listen } from './core';
export type { Event, UnlistenFn } from './core';
export { overlayWindow, app } from './window';
