#pragma once
// A fake desktop for the capture and paste roads: clipboard, keyboard, windows and a clock
// that moves only by the sleeps asked for. Restorations after a paste are kept, to be run
// by the test when it wants.

#include <functional>
#include <vector>

#include "src/capture/io.hpp"
#include "src/platform/fake/clipboard_fake.hpp"
#include "src/platform/fake/clock_fake.hpp"
#include "src/platform/fake/keyboard_fake.hpp"
#include "src/platform/fake/windows_fake.hpp"

namespace tolvane::capture::testing {

struct FakeIo {
    platform::fake::FakeClipboard clipboard;
    platform::fake::FakeKeyboard keyboard;
    platform::fake::FakeWindows windows{4000};
    platform::fake::FakeClock clock;
    std::vector<std::function<void()>> restorations;
    Io io{clipboard, keyboard, windows, clock,
          [this](std::function<void()> job) { restorations.push_back(std::move(job)); }};

    FakeIo() { windows.connect(keyboard, clipboard); }

    platform::WindowId app(const std::string& executable, platform::ProcessId pid,
                           std::optional<std::string> copies = std::nullopt) {
        windows.set_executable(pid, executable);
        platform::fake::FakeAppWindow window;
        window.pid = pid;
        window.title = executable + " window";
        window.copies = std::move(copies);
        auto id = windows.add(std::move(window));
        windows.set_foreground(id);
        return id;
    }
    void run_restorations() {
        auto jobs = std::exchange(restorations, {});
        for (auto& job : jobs) job();
    }
};

}  // namespace tolvane::capture::testing
