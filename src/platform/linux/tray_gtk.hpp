#pragma once
// The notification-area icon as an XEmbed status icon (shown by any tray host), with a
// right-click menu. Main thread only.

#include <memory>

#include "src/platform/tray.hpp"

namespace tolvane::platform::linux_backend {

std::unique_ptr<TrayHost> make_tray_host();

}  // namespace tolvane::platform::linux_backend
