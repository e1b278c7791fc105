// Opening the database at start-up, with the integrity check and the recovery of a damaged file.
// Threading: runs once, on the start-up thread, before anything else can reach the database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "src/db/pool.hpp"

namespace tolvane::db {

inline constexpr std::string_view kAppIdentifier = "com.tolvane.desktop";
inline constexpr std::string_view kDatabaseFileName = "tolvane.db";

// The shared state of the open database: the pool and nothing else.
struct DbState {
    Pool pool;
};

// $XDG_DATA_HOME/com.tolvane.desktop, else $HOME/.local/share/com.tolvane.desktop. The error
// text is "unknown path" when neither gives an absolute folder.
std::expected<std::filesystem::path, std::string> resolve_data_dir();

// Creates the folder (0700) when missing, opens "tolvane.db" in it and migrates it; a damaged
// file is moved aside once and a new database made in its place.
std::expected<Pool, std::string> open_database(const std::filesystem::path& data_dir,
                                               const PoolOptions& settings = {});

// What start-up calls: the pool as DbState, or the text for its fatal dialog.
std::expected<DbState, std::string> init_database(
    const std::expected<std::filesystem::path, std::string>& data_dir);
std::expected<DbState, std::string> init_database();

// Opens the pool on `path` (settings.path is ignored), checks and migrates the file. On failure
// no connection to the file stays open.
std::expected<Pool, std::string> connect_and_migrate(const std::filesystem::path& path,
                                                     const PoolOptions& settings = {});

bool is_corruption_error(std::string_view error);

// Moves the database file and its "-wal" and "-shm" companions aside as
// "<name>.corrupt-<seconds>"; answers the new path of the database file.
std::expected<std::filesystem::path, std::string> move_damaged_database(
    const std::filesystem::path& path);
std::expected<std::filesystem::path, std::string> move_damaged_database(
    const std::filesystem::path& path, std::int64_t seconds);

}  // namespace tolvane::db
