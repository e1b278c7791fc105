// The strict reader of backup files: exact member names, unknown members skipped, repeated
// members refused, exact JSON types and integer ranges, nothing but white space after the
// record. No state; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/db/backup/records.hpp"

namespace tolvane::db::backup {

// The record, or the first problem in text order followed by " at line N column M" (both
// counted from 1, columns in characters).
std::expected<DatabaseBackup, std::string> read_backup(std::string_view bytes);

}  // namespace tolvane::db::backup
