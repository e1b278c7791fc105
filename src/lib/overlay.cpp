#include "src/lib/overlay.hpp"

#include <algorithm>

#include "src/lib/app_state.hpp"

namespace tolvane::lib {

void show_overlay(desktop::App& app) {
    auto* window = app.window(kOverlayLabel);
    if (!window) return;
    window->show();
    if (window->is_minimized()) window->unminimize();
    window->focus();
    app.emit(kOverlayShownEvent, nullptr);
    // Added when the shortcut module lands: hotkey::flush_hotkey_failure (the pending
    // registration failure goes to the page once it is ready).
}

void summon_overlay(desktop::App& app) {
    if (auto* state = app.state<AppState>()) state->clear_app_state();
    // Added when the action jobs land: clear_pending_action(app).
    show_overlay(app);
}

namespace {

// Until the shortcut module lands, the toggle does what the main shortcut's toggle does
// without a capture: hide a visible overlay and clear its state, else summon a fresh one.
void toggle_overlay(desktop::App& app) {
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
        // Replaced by hotkey::toggle_overlay_from_hotkey when the shortcut module lands.
        app.post([&app] { toggle_overlay(app); });
        return;
    }
    summon_overlay(app);
}

}  // namespace tolvane::lib
