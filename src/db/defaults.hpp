// The nine default writing values of a category or an app rule, as the database stores them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvane::db {

struct Defaults {
    std::optional<std::string> tone;
    std::optional<std::string> format;
    std::optional<std::string> length;
    std::optional<std::string> writing_style;
    std::optional<std::string> language;
    std::optional<bool> humanize;
    std::optional<bool> signature;
    std::optional<std::string> emoji;
    std::optional<std::string> on_select;

    bool operator==(const Defaults&) const = default;
};

struct CategoryDefaults {
    std::string category;
    Defaults defaults;

    bool operator==(const CategoryDefaults&) const = default;
};

// The seven built-in rows, in the order chat, email, support, browser, code, default, other.
std::vector<CategoryDefaults> builtin_category_defaults();

}  // namespace tolvane::db
