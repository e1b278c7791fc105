#include "src/lib/overlay.hpp"

#include <algorithm>

#include "src/hotkey/registration.hpp"
#include "src/hotkey/shortcut_handler.hpp"
#include "src/lib/app_state.hpp"

namespace tolvane::lib {

void show_overlay(desktop::App& app) {
    auto* window = app.window(kOverlayLabel);
    if (!window) return;
    window->show();
    if (window->is_minimized()) window->unminimize();
    window->focus();
    app.emit(kOverlayShownEvent, nullptr);
    // A pending shortcut failure reaches the page once it is ready.
    auto* hotkeys = app.state<hotkey::HotkeyServices>();
    auto* hotkey_state = app.state<hotkey::HotkeyState>();
    if (hotkeys && hotkey_state) hotkey::flush_hotkey_failure(*hotkeys, *hotkey_state);
}

void summon_overlay(desktop::App& app) {
    if (auto* state = app.state<AppState>()) state->clear_app_state();
    // Added when the action jobs land: clear_pending_action(app).
    show_overlay(app);
}

namespace {

// Without the shortcut road (a desktop without clipboard or keys) the toggle does what the
// main shortcut's toggle does without a capture: hide and clear, else summon a fresh one.
void toggle_overlay_without_capture(desktop::App& app) {
    auto* window = app.window(kOverlayLabel);
    if (!window) return;
    if (window->is_visible()) {
        window->hide();
        if (auto* state = app.state<AppState>()) state->clear_app_state();
    } else {
        summon_overlay(app);
    }
}

}  // namespace

void on_second_instance(desktop::App& app, const std::vector<std::string>& args,
                        const std::string&) {
    if (std::ranges::find(args, "--toggle") != args.end()) {
        app.post([&app] {
            if (auto* env = app.state<hotkey::ShortcutEnv>()) {
                hotkey::toggle_overlay_from_hotkey(*env);
            } else {
                toggle_overlay_without_capture(app);
            }
        });
        return;
    }
    summon_overlay(app);
}

}  // namespace tolvane::lib
