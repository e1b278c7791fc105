#pragma once
// Accelerator text: the grammar people type ("ctrl + alt + w") and the canonical form the
// program stores, registers and compares ("Control+Alt+W"). Pure functions, any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::hotkey {

inline constexpr std::string_view kDefaultAccelerator = "Control+Alt+W";

// The canonical name of a key as written, any letter case; nullopt for an unknown name.
std::optional<std::string> canonical_key_name(std::string_view key);
bool is_function_key(std::string_view canonical_key);

std::expected<std::string, std::string> normalize_accelerator(const std::string& text);

struct SanitizedHotkey {
    std::string accelerator;
    bool changed = false;
    bool operator==(const SanitizedHotkey&) const = default;
};

SanitizedHotkey sanitize_stored_hotkey(const std::optional<std::string>& stored);

}  // namespace tolvane::hotkey
