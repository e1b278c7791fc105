// A main-shortcut press on the fake desktop, through capture, to the overlay shown. The fake
// clock answers every sleep at once, so the wall time is the work itself; the fixed waits
// that a real press would spend on this road are reported beside it.

#include <benchmark/benchmark.h>

#include <chrono>

#include "src/hotkey/shortcut_handler.hpp"
#include "src/platform/fake/clipboard_fake.hpp"
#include "src/platform/fake/clock_fake.hpp"
#include "src/platform/fake/keyboard_fake.hpp"
#include "src/platform/fake/windows_fake.hpp"

namespace {

using namespace tolvane;

void BM_PressToOverlayShown(benchmark::State& bench) {
    platform::fake::FakeClipboard clipboard;
    platform::fake::FakeKeyboard keyboard;
    platform::fake::FakeWindows windows;
    platform::fake::FakeClock clock;
    windows.connect(keyboard, clipboard);
    windows.set_executable(42, "OUTLOOK.EXE");
    platform::fake::FakeAppWindow app;
    app.pid = 42;
    app.title = "Inbox";
    app.copies = std::string(2000, 'x');
    windows.set_foreground(windows.add(app));
    clipboard.set_formats({{13, platform::utf16le_text_bytes("the user's clipboard")},
                           {8, platform::Bytes(256 * 1024, 7)}});

    hotkey::HotkeyState state;
    lib::AppState app_state;
    bool shown = false;
    capture::OverlayOps overlay;
    overlay.exists = [] { return true; };
    overlay.is_visible = []() -> std::expected<bool, std::string> { return false; };
    overlay.show_overlay = [&] { shown = true; };
    hotkey::ShortcutEnv env{state, app_state, {clipboard, keyboard, windows, clock}, overlay};
    const auto shortcut = *platform::parse_accelerator("Control+Alt+W");

    std::chrono::nanoseconds waited{0};
    for (auto _ : bench) {
        shown = false;
        clock.reset_slept();
        clock.advance(std::chrono::seconds(1));  // past the repeat guard
        hotkey::on_shortcut_pressed(env, shortcut, platform::KeyState::Pressed);
        if (!shown || !app_state.selected_text()) bench.SkipWithError("overlay not shown");
        waited = clock.slept();
        keyboard.take_batches();
    }
    // No key still held and the copy lands at once: the road's fixed waits are the polls
    // that the fake answers at once, so this is the real time a press would add at least.
    bench.counters["fixed_waits_ms"] = std::chrono::duration<double, std::milli>(waited).count();
}
BENCHMARK(BM_PressToOverlayShown)->Unit(benchmark::kMicrosecond);

}  // namespace
