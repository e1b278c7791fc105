// The rows the program puts into its own database: the seeds of a new database, the protected
// writing style "My Style" and the built-in templates (recognised by their key, never by name).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "src/db/sqlite.hpp"

namespace tolvane::db {

struct SeedAppRule {
    std::string_view app_name;
    std::string_view category;
    std::string_view tone;
};

struct SeedRecipe {
    std::string_view name;
    std::string_view icon;
    std::string_view instruction;
};

struct BuiltinTemplate {
    std::string_view key;
    std::string_view name;
    std::string_view icon;
    std::string_view instruction;
};

std::span<const SeedAppRule> seed_app_rules();
std::span<const SeedRecipe> seed_recipes();
std::span<const BuiltinTemplate> builtin_templates();

inline constexpr std::string_view kDefaultWritingStyle = "My Style";
inline constexpr std::string_view kTemplateNameSuffix = " (template)";

// Into an empty table only; run on the connection of schema version 1's transaction.
std::expected<void, std::string> seed_app_categories(Connection& connection);
std::expected<void, std::string> seed_task_recipes(Connection& connection);

// Creates "My Style" unless a writing style of that name exists.
std::expected<void, std::string> ensure_default_writing_style(Connection& connection);

// Rewrites the icon and instruction of every stored template and inserts the missing ones, under
// " (template)" when a recipe of the user holds the name. Neither begins nor commits.
std::expected<void, std::string> ensure_builtin_templates(Connection& connection);

}  // namespace tolvane::db
