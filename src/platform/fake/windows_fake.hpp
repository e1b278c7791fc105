#pragma once
// Windows and processes of other applications, played by the test: which window is in the
// foreground, its process and title, whether it is minimised or refuses the focus, what its
// application copies on Ctrl+C and what it received on Ctrl+V.
//
// Threads: any thread; one mutex guards everything (the clipboard is called without it).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/fake/clipboard_fake.hpp"
#include "src/platform/fake/keyboard_fake.hpp"
#include "src/platform/windows.hpp"

namespace tolvane::platform::fake {

struct FakeAppWindow {
    std::optional<ProcessId> pid;
    std::optional<std::string> title;
    bool minimized = false;
    bool refuses_focus = false;
    // What the application puts on the clipboard at a copy: nullopt copies nothing.
    std::optional<std::string> copies;
};

class FakeWindows final : public Windows {
  public:
    explicit FakeWindows(ProcessId own_pid = 4000);

    std::optional<WindowId> foreground() override;
    std::optional<ProcessId> process_id(WindowId window) override;
    std::optional<std::string> executable_name(ProcessId pid) override;
    std::optional<std::string> title(WindowId window) override;
    bool exists(WindowId window) override;
    bool is_minimized(WindowId window) override;
    void restore(WindowId window) override;
    void bring_to_foreground(WindowId window) override;
    ProcessId own_pid() const override { return own_pid_; }

    WindowId add(FakeAppWindow window);
    void close(WindowId window);
    void set_foreground(std::optional<WindowId> window);
    void set_executable(ProcessId pid, std::string name);
    void set_copies(WindowId window, std::optional<std::string> text);
    void set_title(WindowId window, std::optional<std::string> title);
    void minimize(WindowId window);
    void set_refuses_focus(WindowId window, bool refuses);
    std::optional<FakeAppWindow> window(WindowId window) const;
    // The texts pasted into the window, in order.
    std::vector<std::string> pasted(WindowId window) const;
    int focus_requests() const;

    // The foreground application's reactions to the simulated copy and paste.
    void connect(FakeKeyboard& keyboard, FakeClipboard& clipboard);

  private:
    mutable std::mutex mutex_;
    ProcessId own_pid_;
    WindowId next_ = 0x100;
    std::map<WindowId, FakeAppWindow> windows_;
    std::map<ProcessId, std::string> executables_;
    std::map<WindowId, std::vector<std::string>> pasted_;
    std::optional<WindowId> foreground_;
    int focus_requests_ = 0;
};

}  // namespace tolvane::platform::fake
