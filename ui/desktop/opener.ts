// The desktop shell's URL opener: the core hands http, https, mailto and tel addresses to
// the default application and refuses anything else.
import { invoke } from './core';

export function openUrl(url: string): Promise<void> {
  return invoke<null>('plugin:opener|open_url', { url }).then(() => undefined);
}
