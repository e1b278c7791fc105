#pragma once
// Global shortcuts as XGrabKey on the root window of GDK's own display (with the CapsLock and
// NumLock variants), watched by a GDK event filter, so presses arrive on the main thread.
// Calls from other threads are posted to the main thread and waited for: never block the
// main thread on one. Another client's grab shows as BadAccess: "in use".

#include <memory>

#include "src/platform/event_loop.hpp"
#include "src/platform/shortcuts.hpp"

namespace tolvane::platform::linux_backend {

// After GTK is initialised, on the main thread; nullptr without an X display.
std::unique_ptr<GlobalShortcuts> make_shortcuts(EventLoop& loop);

}  // namespace tolvane::platform::linux_backend
