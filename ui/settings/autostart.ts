// The desktop shell's autostart facility. ui/desktop has no binding for it yet; this one
// speaks the same "plugin:" command shape as the other facilities.
import { invoke } from '$desktop/core';

export const autostart = {
  isEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
  enable: () => invoke<null>('plugin:autostart|enable'),
  disable: () => invoke<null>('plugin:autostart|disable'),
};
