/*
 * Ties one main shortcut to three places that can disagree: the platform facility, the settings
 * store and HotkeyState. Start-up sanitizes the stored text, tries to register it, falls back to
 * the default, and leaves a failure pending in the state. mark_frontend_ready sets the ready flag
 * and schedules flush_hotkey_failure, which emits that failure to the page. Later changes go
 * through set_hotkey, which registers the new accelerator before it releases the old one and rolls
 * the switch back when the save fails.
 */
#include "src/hotkey/registration.hpp"

#include <cstdio>

#include "src/desktop/app.hpp"
#include "src/hotkey/accelerator.hpp"

namespace tolvane::hotkey {
namespace {

const std::string kSettingKey = "hotkey";

// An exception from the hook must not escape: register_startup_main_hotkey stores the pending
// failure after this call and would otherwise never reach that step.
void emit_failure(HotkeyServices& services, const HotkeyRegistrationFailure& failure) {
    if (!services.emit) return;
    try {
        services.emit(std::string(kFailureEvent), nlohmann::json(to_json(failure)));
    } catch (...) {  // nobody to tell
    }
}

}  // namespace

std::expected<void, std::string> register_shortcut(HotkeyServices& services,
                                                   const std::string& accelerator) {
    if (services.shortcuts == nullptr) return std::unexpected("HOTKEY_IN_USE");
    // An accelerator the facility already holds counts as success, so callers may ask again
    // without checking first. On a real refusal the facility's own text goes to stderr and the
    // caller gets just the code.
    if (services.shortcuts->is_registered(accelerator)) return {};
    auto registered = services.shortcuts->register_shortcut(accelerator);
    if (!registered) {
        std::fprintf(stderr, "Failed to register hotkey %s: %s\n", accelerator.c_str(),
                     registered.error().c_str());
        return std::unexpected("HOTKEY_IN_USE");
    }
    return {};
}

// Answers the default text when the state holds nothing, so a returned accelerator does not prove
// that a shortcut is registered.
std::string current_hotkey(const HotkeyState& state) {
    return state.current_accelerator().value_or(std::string(kDefaultAccelerator));
}

void register_startup_main_hotkey(HotkeyServices& services, HotkeyState& state) {
    std::optional<std::string> stored;
    if (services.read_setting) {
        auto read = services.read_setting(kSettingKey);
        // A read error and a missing row both leave `stored` empty, and sanitize_stored_hotkey
        // then picks the accelerator.
        if (read) stored = *read;
    }
    const auto [accelerator, changed] = sanitize_stored_hotkey(stored);
    // The result is dropped on purpose: if the corrected text cannot be saved, this run still goes
    // on with it.
    if (changed && services.write_setting) (void)services.write_setting(kSettingKey, accelerator);

    auto registered = register_shortcut(services, accelerator);
    if (registered) {
        state.set_current_accelerator(accelerator);
        return;
    }
    const std::string fallback_text(kDefaultAccelerator);
    std::optional<std::string> fallback;
    // Skipped when the default itself has just been refused. In that case, or when the default
    // fails too, `fallback` and the current accelerator both stay unset.
    if (accelerator != fallback_text && register_shortcut(services, fallback_text)) {
        state.set_current_accelerator(fallback_text);
        fallback = fallback_text;
    }
    // Carries the error of the first attempt, not of the fallback. It is sent now and also kept,
    // since a page that has not loaded yet would miss the event.
    HotkeyRegistrationFailure failure{accelerator, registered.error(), fallback};
    emit_failure(services, failure);
    state.set_pending_failure(failure);
}

void flush_hotkey_failure(HotkeyServices& services, HotkeyState& state) {
    // Checked before the take, so a call that comes too early leaves the failure pending.
    if (!state.frontend_ready.load()) return;
    if (auto failure = state.take_pending_failure()) emit_failure(services, *failure);
}

void mark_frontend_ready(HotkeyServices& services, HotkeyState& state) {
    state.frontend_ready.store(true);
    if (!services.after) return;
    // The closure holds references, so both objects must outlive the delay.
    services.after(std::chrono::milliseconds(1500),
                   [&services, &state] { flush_hotkey_failure(services, state); });
}

std::string get_hotkey(const HotkeyState& state) {
    return current_hotkey(state);
}

std::expected<std::string, std::string> set_hotkey(HotkeyServices& services, HotkeyState& state,
                                                   const std::string& accelerator) {
    auto normalized = normalize_accelerator(accelerator);
    if (!normalized) return normalized;
    const std::string n = *normalized;
    if (services.is_action_accelerator && services.is_action_accelerator(n))
        return std::unexpected("HOTKEY_CONFLICT: " + n);

    const auto old = state.current_accelerator();
    // Choosing the accelerator already held skips the facility but still clears the pending
    // failure and writes the setting.
    const bool switching = !old || *old != n;
    if (switching) {
        // Taking the new one first means a refusal returns with the old shortcut still registered
        // and the state untouched.
        if (auto registered = register_shortcut(services, n); !registered)
            return std::unexpected(registered.error());
        if (old && services.shortcuts) {
            if (auto gone = services.shortcuts->unregister(*old); !gone)
                std::fprintf(stderr, "Failed to unregister old hotkey %s: %s\n", old->c_str(),
                             gone.error().c_str());
        }
        state.set_current_accelerator(n);
    }
    state.set_pending_failure(std::nullopt);

    // Without a write hook the save counts as done.
    auto saved = services.write_setting ? services.write_setting(kSettingKey, n)
                                        : std::expected<void, std::string>{};
    if (!saved) {
        // The stored shortcut stays the old one: hold the old one again, so that what the
        // answer, the store and the system say agree.
        if (switching) {
            if (services.shortcuts) (void)services.shortcuts->unregister(n);
            // With old A and new B, B is released, A is registered again and `held` becomes A. If
            // there was no A, or it is refused now, the state ends up holding nothing.
            std::optional<std::string> held;
            if (old && register_shortcut(services, *old)) held = old;
            state.set_current_accelerator(held);
        }
        return std::unexpected(saved.error());
    }
    return n;
}

void register_hotkey_commands(desktop::CommandRegistry& registry) {
    registry.add(
        "get_hotkey", desktop::Mode::Sync, [](HotkeyState& state) { return get_hotkey(state); },
        desktop::state<HotkeyState>("state"));
    registry.add(
        "set_hotkey", desktop::Mode::Async,
        [](HotkeyServices& services, HotkeyState& state, const std::string& accelerator) {
            return set_hotkey(services, state, accelerator);
        },
        desktop::state<HotkeyServices>("services"), desktop::state<HotkeyState>("state"),
        desktop::arg<std::string>("accelerator"));
}

}  // namespace tolvane::hotkey
