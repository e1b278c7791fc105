#pragma once
// Windows of other X clients through EWMH: _NET_ACTIVE_WINDOW, _NET_WM_PID (with /proc for
// the executable), _NET_WM_NAME (falling back to WM_NAME), _NET_WM_STATE_HIDDEN, and
// activation by a _NET_ACTIVE_WINDOW request. Its own X connection, used under one mutex:
// any thread may call.

#include <memory>

#include "src/platform/windows.hpp"

namespace tolvane::platform::linux_backend {

// nullptr when the display cannot be opened.
std::unique_ptr<Windows> make_windows();

}  // namespace tolvane::platform::linux_backend
