#pragma once
// The texts the page sends for the notification-area menu and the busy tooltip.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::lib {

struct TrayLabels {
    std::optional<std::string> open;
    std::optional<std::string> settings;
    std::optional<std::string> quit;
    std::optional<std::string> busy;
};

inline constexpr const char* kIdleTooltip = "Tolvane";
inline constexpr const char* kDefaultBusyTooltip = "Tolvane is working\u2026 (Esc to cancel)";

// Reads the record; missing keys and null are absent, other keys ignored. The error text
// says what was expected.
std::expected<TrayLabels, std::string> read_tray_labels(const nlohmann::json& value);

// The text trimmed of white space at both ends, or nullopt when nothing is left.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text);

}  // namespace tolvane::lib
