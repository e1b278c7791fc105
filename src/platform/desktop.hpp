#pragma once
// The operating system as the program sees it: one object per process, made by a backend
// (linux/ for the real desktop, fake/ for tests). Later facilities (clipboard, keys,
// foreground window, shortcuts, tray, dialogs, credentials, memory) are added here as
// further interfaces, each with both backends.

#include <memory>
#include <string>

#include "src/platform/event_loop.hpp"
#include "src/platform/web_window.hpp"

namespace tolvane::platform {

class Desktop {
  public:
    virtual ~Desktop() = default;
    virtual EventLoop& loop() = 0;
    // Registers the page's URI scheme ("tolvane": tolvane://app/...). Call before creating
    // windows. The handler runs on the main thread.
    virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
    virtual std::unique_ptr<WebWindow> create_window(const WindowOptions& options) = 0;
};

}  // namespace tolvane::platform
