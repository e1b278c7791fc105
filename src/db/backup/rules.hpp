// The checks the import applies to the rows of a backup that other parts of the program own:
// the default writing values of app rules and categories, and the company kit. Pure, except
// read_kit and replace_kit, which run on the caller's connection. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/db/backup/records.hpp"
#include "src/db/defaults.hpp"
#include "src/db/sqlite.hpp"

namespace tolvane::db::backup {

// The rule's nine defaults; a tone that is blank after trimming counts as absent.
Defaults rule_defaults(const AppRule& rule);

// Trims the seven texts (blank ones become absent), maps "humanised"/"humanized" to "neutral"
// with humanize on, and answers the name of the first field that is not valid, or nothing.
std::optional<std::string> validate_defaults(Defaults& defaults);

// The stored kit, or none when no kit is stored; phrase "read company kit".
std::expected<std::optional<Kit>, std::string> read_kit(Connection& connection);

// Normalises the kit in place and answers "{code}: kit.<field> ..." for the first problem.
std::expected<void, std::string> validate_kit(Kit& kit, std::string_view code);

// Empties the five kit tables and stores `kit` (when given) with positions from list order.
// Neither begins nor commits; phrase "save company kit".
std::expected<void, std::string> replace_kit(Connection& connection, const std::optional<Kit>& kit,
                                             std::int64_t now_ms);

}  // namespace tolvane::db::backup
