#pragma once
// The application context captured when the overlay is summoned: which application the
// user is in, its category, tone, and the defaults that apply there.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/db/defaults.hpp"

namespace tolvane::lib {

using Defaults = db::Defaults;

struct ContextMatch {
    std::string kind;  // "app", "web" or "category"
    std::optional<std::int64_t> rule_id;
    std::optional<std::string> name;
    bool operator==(const ContextMatch&) const = default;
};

struct AppContext {
    std::string app_name;
    std::string category;
    std::string tone;
    std::optional<std::string> source;  // "auto" or "db"
    std::optional<std::string> bundle_id;
    std::optional<std::string> window_title;  // kept in the core, never sent to the page
    std::optional<Defaults> defaults;
    std::optional<ContextMatch> matched;
    bool operator==(const AppContext&) const = default;
};

// Used when nothing was captured.
AppContext default_app_context();

nlohmann::ordered_json defaults_to_json(const Defaults& d);
// The page's form: app_name, category, tone, then source, bundle_id, defaults, matched
// when present. The window title is not written.
nlohmann::ordered_json app_context_to_json(const AppContext& ctx);

}  // namespace tolvane::lib
