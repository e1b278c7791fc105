#pragma once
// What the capture and paste roads use of the desktop, bundled so that the real backends
// or the fakes can be handed in. The objects outlive every road that uses them.

#include <functional>

#include "src/platform/clipboard.hpp"
#include "src/platform/clock.hpp"
#include "src/platform/keyboard.hpp"
#include "src/platform/windows.hpp"

namespace tolvane::capture {

struct Io {
    platform::Clipboard& clipboard;
    platform::Keyboard& keyboard;
    platform::Windows& windows;
    platform::Clock& clock;
    // Runs the clipboard restoration after a paste on its own detached thread; unset: a
    // plain detached std::thread.
    std::function<void(std::function<void()>)> detach = {};
};

}  // namespace tolvane::capture
