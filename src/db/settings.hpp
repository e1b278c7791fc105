#pragma once
// The settings table: key to text value. These routines are the core's only way into it.
// Threading: any thread; each routine is one statement on a connection of the pool.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/pool.hpp"

namespace tolvane::db {

struct SettingRow {
    std::string key;
    std::string value;
    bool operator==(const SettingRow&) const = default;
};

void to_json(nlohmann::ordered_json& out, const SettingRow& row);

// The stored value, none when there is no row; "DB_ERROR: Failed to get setting: ..." on failure.
std::expected<std::optional<std::string>, std::string> read_setting(const Pool& pool,
                                                                    std::string_view key);
// Inserts or replaces; phrase "save setting".
std::expected<void, std::string> write_setting(const Pool& pool, std::string_view key,
                                               std::string_view value);
// A key without a row is no error; phrase "save setting".
std::expected<void, std::string> delete_setting(const Pool& pool, std::string_view key);
// Every row, in no particular order; phrase "get all settings".
std::expected<std::vector<SettingRow>, std::string> read_all_settings(const Pool& pool);

}  // namespace tolvane::db
