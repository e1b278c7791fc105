/*
 * Pastes a text into the remembered target window and exposes this as a command. The target and
 * the application name come from the shared state, the overlay is hidden before the paste, and the
 * outcome decides whether the state is cleared or the overlay returns.
 */
#include "src/capture/commands.hpp"

#include "src/desktop/app.hpp"

namespace tolvane::capture {

std::expected<void, std::string> paste_into_target(CaptureServices& services, lib::AppState& state,
                                                   const std::string& text) {
    const auto target = state.paste_target();
    if (!target) return std::unexpected("PASTE_NO_TARGET");
    const auto context = state.context();
    const std::string name = context ? context->app_name : std::string();

    const auto& overlay = services.overlay;
    const bool overlay_exists = overlay.exists && overlay.exists();
    if (overlay_exists && overlay.hide) overlay.hide();

    auto pasted = paste_into_window(services.paste, *target, name, text);
    if (pasted) {
        // Cleared only on success, so after a failure the target is still there for another try.
        state.clear_app_state();
        return {};
    }
    // Existence is asked again because the overlay may have gone while the paste was running.
    if (overlay.exists && overlay.exists() && overlay.show_and_focus) overlay.show_and_focus();
    return pasted;
}

void register_capture_commands(desktop::CommandRegistry& registry) {
    registry.add(
        "paste_into_target", desktop::Mode::Async,
        [](CaptureServices& services, lib::AppState& state, const std::string& text) {
            return paste_into_target(services, state, text);
        },
        desktop::state<CaptureServices>("services"), desktop::state<lib::AppState>("state"),
        desktop::arg<std::string>("text"));
}

}  // namespace tolvane::capture
