#pragma once
// Every press of a held shortcut: Escape cancels a running action job, an action binding
// starts an action capture, anything else toggles the overlay (hide it, or capture the
// selection and show it).
//
// Threads: `on_shortcut_pressed` and `toggle_overlay_from_hotkey` run on the main thread and
// only do short work; `open_overlay_task` runs on a worker and captures on the blocking
// pool. The toggle-in-progress flag of `HotkeyState` admits one capture task at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "src/capture/capture.hpp"
#include "src/capture/foreground.hpp"
#include "src/capture/io.hpp"
#include "src/capture/overlay.hpp"
#include "src/hotkey/hotkey_state.hpp"
#include "src/lib/app_state.hpp"
#include "src/platform/shortcuts.hpp"

namespace tolvane::hotkey {

struct ActionMatch {
    std::string action_id;
    bool confirm = false;
};

// What the handler uses of the shell and of the action jobs; unset hooks do nothing.
struct ShortcutEnv {
    HotkeyState& state;
    lib::AppState& app_state;
    capture::Io io;
    capture::OverlayOps overlay;
    // Runs a task on the workers; unset: on the calling thread.
    std::function<void(std::function<void()>)> spawn = {};
    // Runs the capture on the blocking pool and waits for it; nullopt when that step failed.
    // Unset: on the calling thread.
    std::function<std::optional<capture::CaptureResult>(std::function<capture::CaptureResult()>)>
        run_blocking = {};
    capture::ResolveContext remember_foreground_app = {};
    // The action jobs (a later piece); unset until then.
    std::function<void()> cancel_action_job = {};
    std::function<void()> clear_pending_action = {};
    std::function<std::optional<ActionMatch>(std::uint32_t shortcut_id)> find_action_binding = {};
    std::function<bool()> action_job_running = {};
    // Takes over the ticket: the flag stays set until the task drops it.
    std::function<void(ActionMatch, capture::ForegroundApp, lib::AppContext, BusyTicket)>
        run_action_hotkey_task = {};
};

void on_shortcut_pressed(ShortcutEnv& env, const platform::Shortcut& shortcut,
                         platform::KeyState key_state);
void toggle_overlay_from_hotkey(ShortcutEnv& env);
void open_overlay_task(ShortcutEnv& env, capture::ForegroundApp foreground,
                       lib::AppContext context);

}  // namespace tolvane::hotkey
