#pragma once
// Key state through XQueryKeymap and simulated keys through XTest, on its own X connection
// under one mutex: any thread may call. 0xE8 sends nothing here. When the active window is a
// terminal emulator (by WM_CLASS), Ctrl+C and Ctrl+V go out as Ctrl+Shift+C and Ctrl+Shift+V.

#include <memory>

#include "src/platform/keyboard.hpp"

namespace tolvane::platform::linux_backend {

std::unique_ptr<Keyboard> make_keyboard();

}  // namespace tolvane::platform::linux_backend
