// Export and import of a whole database as a backup record, and the file steps around them.
// Threading: any thread (the commands run them on a worker). The export reads in one read
// transaction on one connection of the pool; the import writes in one write transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/db/backup/records.hpp"
#include "src/db/pool.hpp"
#include "src/lib/policy.hpp"

namespace tolvane::db::backup {

inline constexpr std::uintmax_t kMaxBackupBytes = 104'857'600;

// The title without white space at both ends, or `fallback` when nothing is left.
std::string dialog_title_or_default(const std::optional<std::string>& title,
                                    std::string_view fallback);

// Whole seconds since the Unix epoch; 0 for a clock set before it.
std::int64_t now_seconds();
// The UTC date of `seconds` as "YYYY-MM-DD" (0 for a time before the epoch).
std::string backup_date_stamp(std::int64_t seconds);
std::string backup_date_stamp();

// Appends ".json" when the last component has no "." or only a leading one.
std::filesystem::path with_backup_extension(const std::filesystem::path& chosen);

// Reads every member of the backup from one consistent snapshot. Failures are the database
// failure text of the read that failed.
std::expected<DatabaseBackup, std::string> read_database_backup(const Pool& pool,
                                                                std::int64_t exported_at);

// Writes `bytes` to a freshly created file beside `target` and renames it over `target`; on any
// failure the temporary file is removed and `target` is untouched. Fails with the system's text.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      std::string_view bytes);

// The path as text, with bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Size check, read, parse and version check of a backup file; the error is the command's text
// ("BACKUP_READ_FAILED: ...", "BACKUP_TOO_LARGE", "BACKUP_INVALID: ...",
// "BACKUP_UNSUPPORTED_VERSION: N").
std::expected<DatabaseBackup, std::string> load_backup_file(const std::filesystem::path& path);
std::expected<DatabaseBackup, std::string> parse_backup_text(std::string_view bytes);

// Replaces the user's data with the backup's in one transaction; on failure the database is as
// it was. `now_ms` stamps the restored kit.
std::expected<void, std::string> restore_backup(const Pool& pool, DatabaseBackup backup,
                                                std::int64_t now_ms);

// The restore followed by the history retention pass; a failure of the pass goes to standard
// error and the import still succeeds.
std::expected<void, std::string> import_backup(const Pool& pool, const lib::PolicyState& policy,
                                               DatabaseBackup backup, std::int64_t now_ms);

}  // namespace tolvane::db::backup
