/*
 * Routes a press by its shortcut id and keeps overlapping captures out with two checks on
 * HotkeyState: the repeat guard, then a BusyTicket on `toggle_busy`. The foreground application is
 * detected on the calling thread, and the slower capture moves to a task that carries the ticket.
 * open_overlay_task fills AppState before it asks for the overlay, so the page finds its data in
 * place. Failed queries and captures degrade to "no" or to an empty result instead of stopping the
 * flow.
 */
#include "src/hotkey/shortcut_handler.hpp"

#include <memory>

namespace tolvane::hotkey {
namespace {

// Folds A to Z and compares other bytes exactly, so "Tolvane" matches "tolvane". The size check
// also keeps the index within `b`.
bool ascii_iequals(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An unset hook, an error answer and an exception all read as false; a toggle whose visibility
// query fails therefore opens the overlay rather than hiding it.
bool query(const std::function<std::expected<bool, std::string>()>& fn) {
    if (!fn) return false;
    try {
        auto answer = fn();
        return answer && *answer;
    } catch (...) {
        return false;
    }
}

void run_task(ShortcutEnv& env, std::function<void()> task) {
    try {
        if (env.spawn) {
            env.spawn(std::move(task));
        } else {
            task();
        }
    } catch (...) {  // the handler reports nothing; the ticket went with the task
    }
}

const std::uint32_t kEscapeId = platform::parse_accelerator("Escape")->id;

}  // namespace

void on_shortcut_pressed(ShortcutEnv& env, const platform::Shortcut& shortcut,
                         platform::KeyState key_state) {
    // A release must be ignored, or one keystroke could toggle twice.
    if (key_state != platform::KeyState::Pressed) return;
    // Handled ahead of the repeat guard and the ticket, so a cancel gets through while a capture
    // is under way.
    if (shortcut.id == kEscapeId) {
        if (env.cancel_action_job) env.cancel_action_job();
        return;
    }
    std::optional<ActionMatch> binding;
    if (env.find_action_binding) binding = env.find_action_binding(shortcut.id);
    if (!binding) {
        toggle_overlay_from_hotkey(env);
        return;
    }

    if (!env.state.check_repeat_guard(env.io.clock.now())) return;
    if (env.action_job_running && env.action_job_running()) return;
    const bool overlay_exists = env.overlay.exists && env.overlay.exists();
    // Both must hold: a visible overlay that has lost the focus does not block the action.
    if (overlay_exists && query(env.overlay.is_visible) && query(env.overlay.is_focused)) return;
    auto ticket = BusyTicket::take(env.state.toggle_busy);
    if (!ticket) return;
    if (!env.run_action_hotkey_task) return;  // the ticket clears the flag

    // Read before the task is queued, because another window may be in front by the time a worker
    // runs it.
    auto foreground = capture::detect_foreground_app(env.io);
    auto context = foreground.context;
    // std::function needs a copyable closure, and the shared pointer provides that while the
    // ticket itself stays single.
    auto shared_ticket = std::make_shared<std::optional<BusyTicket>>(std::move(ticket));
    run_task(env, [&env, match = *binding, foreground, context, shared_ticket]() mutable {
        env.run_action_hotkey_task(match, foreground, context, std::move(**shared_ticket));
        shared_ticket->reset();
    });
}

void toggle_overlay_from_hotkey(ShortcutEnv& env) {
    if (!env.state.check_repeat_guard(env.io.clock.now())) return;
    auto ticket = BusyTicket::take(env.state.toggle_busy);
    if (!ticket) return;
    // Comes after the guard and the ticket, so a press that is turned away leaves a running job
    // alone.
    if (env.cancel_action_job) env.cancel_action_job();
    if (!env.overlay.exists || !env.overlay.exists()) return;

    if (query(env.overlay.is_visible)) {
        if (env.overlay.hide) {
            try {
                env.overlay.hide();
            } catch (...) {
            }
        }
        // Runs even if hide threw, so the next opening does not start from this one's context,
        // text or target.
        env.app_state.clear_app_state();
        return;
    }

    auto foreground = capture::detect_foreground_app(env.io);
    auto context = foreground.context;
    // The task holds the ticket from here on; if it cannot start, the ticket is dropped here.
    auto shared_ticket = std::make_shared<std::optional<BusyTicket>>(std::move(ticket));
    run_task(env, [&env, foreground, context, shared_ticket]() mutable {
        auto held = std::move(shared_ticket);  // dropped when the task ends, however it ends
        open_overlay_task(env, std::move(foreground), std::move(context));
    });
}

void open_overlay_task(ShortcutEnv& env, capture::ForegroundApp foreground,
                       lib::AppContext context) {
    const std::optional<platform::WindowId> target =
        foreground.is_other_process ? foreground.window : std::nullopt;
    capture::Io io = env.io;
    auto capture_step = [io, target]() mutable {
        return capture::capture_target_blocking(io, target);
    };
    capture::CaptureResult captured;
    try {
        if (env.run_blocking) {
            // A failed capture becomes an empty result and the overlay still opens, just without
            // selected text.
            captured = env.run_blocking(capture_step).value_or(capture::CaptureResult{});
        } else {
            captured = capture_step();
        }
    } catch (...) {
        captured = {};
    }

    context.window_title = captured.title;
    // With our own application in front, the stored context is left as it was and nothing is
    // remembered, but the paste target is cleared and the selected text replaced.
    const bool ourselves = ascii_iequals(context.app_name, "tolvane");
    if (!ourselves && env.remember_foreground_app) {
        try {
            env.remember_foreground_app(context);
        } catch (...) {  // its failures are its own business
        }
    }
    if (!ourselves) env.app_state.set_context(context);
    env.app_state.set_paste_target(ourselves ? std::nullopt : target);
    env.app_state.set_selected_text(captured.text);
    if (env.clear_pending_action) env.clear_pending_action();
    if (env.overlay.show_overlay) {
        try {
            env.overlay.show_overlay();
        } catch (...) {
        }
    }
}

}  // namespace tolvane::hotkey
