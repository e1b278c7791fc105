#pragma once
// Holding the main shortcut: registration with the platform facility, the start-up
// registration with its fallback to the default and its failure notice, the notice's
// delivery once the page has loaded, and the commands "get_hotkey" and "set_hotkey".
//
// Threads: start-up registration during setup; "get_hotkey" on the main thread;
// "set_hotkey" on a worker; the flush wherever the overlay is shown or in its delayed task.
// No lock of `HotkeyState` is held across a facility call, an emit or a settings write.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/desktop/commands.hpp"
#include "src/hotkey/hotkey_state.hpp"
#include "src/platform/shortcuts.hpp"

namespace tolvane::hotkey {

// What the shortcut roads use of the shell and the settings store; managed as a state.
struct HotkeyServices {
    platform::GlobalShortcuts* shortcuts = nullptr;
    // The stored text of a key (nullopt: no row), or the store's error text.
    std::function<std::expected<std::optional<std::string>, std::string>(const std::string&)>
        read_setting = {};
    std::function<std::expected<void, std::string>(const std::string&, const std::string&)>
        write_setting = {};
    // Sends an event to every page; failures are the shell's to swallow.
    std::function<void(const std::string&, const nlohmann::json&)> emit = {};
    // Whether an action binding (registered or failed) uses the canonical accelerator.
    std::function<bool(const std::string&)> is_action_accelerator = {};
    // Runs the closure on the workers after the delay.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after = {};
};

inline constexpr std::string_view kFailureEvent = "hotkey-registration-failed";

std::expected<void, std::string> register_shortcut(HotkeyServices& services,
                                                   const std::string& accelerator);
std::string current_hotkey(const HotkeyState& state);
// The main-shortcut half of the start-up registration.
void register_startup_main_hotkey(HotkeyServices& services, HotkeyState& state);
void flush_hotkey_failure(HotkeyServices& services, HotkeyState& state);
// The page finished loading: the notice goes out 1.5 s later (again after every load).
void mark_frontend_ready(HotkeyServices& services, HotkeyState& state);

std::string get_hotkey(const HotkeyState& state);
std::expected<std::string, std::string> set_hotkey(HotkeyServices& services, HotkeyState& state,
                                                   const std::string& accelerator);

void register_hotkey_commands(desktop::CommandRegistry& registry);

}  // namespace tolvane::hotkey
