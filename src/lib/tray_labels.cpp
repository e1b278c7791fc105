/*
 * Reads the page's label record from JSON and supplies the trimming applied before a label is
 * used. Texts are stored exactly as sent; whether one is blank is decided later, in
 * non_blank_trimmed.
 */
#include "src/lib/tray_labels.hpp"

#include "src/desktop/json_args.hpp"

namespace tolvane::lib {

std::expected<TrayLabels, std::string> read_tray_labels(const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected(desktop::invalid_type(value, "struct TrayLabels"));
    TrayLabels labels;
    struct Field {
        const char* key;
        std::optional<std::string> TrayLabels::*member;
    };
    for (const Field f :
         {Field{"open", &TrayLabels::open}, Field{"settings", &TrayLabels::settings},
          Field{"quit", &TrayLabels::quit}, Field{"busy", &TrayLabels::busy}}) {
        auto it = value.find(f.key);
        if (it == value.end() || it->is_null()) continue;
        // One value of the wrong type rejects the whole record, including fields already read.
        if (!it->is_string()) return std::unexpected(desktop::invalid_type(*it, "a string"));
        labels.*f.member = it->get<std::string>();
    }
    return labels;
}

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    constexpr const char* ws = " \t\n\r\f\v";
    const auto first = text->find_first_not_of(ws);
    if (first == std::string::npos) return std::nullopt;
    const auto last = text->find_last_not_of(ws);
    // Both positions are inclusive, hence the added one: "  Quit " gives 2 and 5, so four
    // characters are kept.
    return text->substr(first, last - first + 1);
}

}  // namespace tolvane::lib
