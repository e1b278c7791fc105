// The desktop shell's process control.
import { invoke } from './core';

/** Ends the program and starts it again. */
export function relaunch(): Promise<void> {
  return invoke<null>('plugin:process|restart').then(() => undefined);
}
