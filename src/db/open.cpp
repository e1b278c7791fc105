/*
 * Turns a data folder into a checked, migrated connection pool, and starts over with a fresh file
 * when the old one is damaged. Start-up resolves the folder, creates it, then opens, checks and
 * migrates the database in that order. Failures travel as plain text, and that text also steers
 * the recovery: is_corruption_error looks for marker words in it, so rewording an error here can
 * switch the recovery on or off. The damaged file can be renamed because a failed attempt closes
 * its pool first.
 */
#include "src/db/open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "src/db/schema.hpp"
#include "src/db/text.hpp"

namespace tolvane::db {

namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument, so callers copy errno before another call can overwrite
// it.
std::string os_error(int error) {
    return std::error_code(error, std::system_category()).message();
}

// lstat does not follow links, so a dangling symbolic link still counts as a taken name.
bool exists_entry(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// SQLite gives the -wal and -shm files the mode of the database file, so creating that one
// 0600 keeps all three private.
void create_private_file(const fs::path& path) {
    // O_EXCL makes this a no-op for an existing database: its content and its mode stay as they
    // were.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    // Any failure (it exists, the folder is unwritable) is left for SQLite to report.
}

// An existing folder is accepted as it is, with its mode unchanged. Missing parents get the
// default permissions; the 0700 applies to the last folder alone.
std::expected<void, std::string> create_data_dir(const fs::path& dir) {
    auto failed = [&](const std::string& error) {
        return std::unexpected(
            detail::concat("Failed to create data dir ", dir.string(), ": ", error));
    };
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path()) {
        fs::create_directories(dir.parent_path(), ec);
        if (ec) return failed(ec.message());
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        const int error = errno;
        // EEXIST has two causes: another process made the folder after the check above, which is
        // fine, or something that is not a folder has the name. The second is_directory call tells
        // them apart and reports the latter as ENOTDIR.
        if (error != EEXIST) return failed(os_error(error));
        if (!fs::is_directory(dir, ec)) return failed(os_error(ENOTDIR));
    }
    return {};
}

// Renames without ever replacing an existing file.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS mean that the file system or the kernel lacks the flag. Other errors,
    // EEXIST among them, are real answers and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: the target was checked free just before.
    if (exists_entry(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Lower-cases ASCII, and the Kelvin sign, the one other character whose lower case is an ASCII
// letter; the corruption markers are plain ASCII.
std::string lower_for_markers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The Kelvin sign takes three bytes: two are skipped here and the third by the loop's own
        // step. Near the end of the text substr comes back shorter, so the comparison fails
        // without reading past the end.
        if (c == '\xE2' && text.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            i += 2;
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::expected<fs::path, std::string> resolve_data_dir() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // An empty or relative value counts as unset and falls through to HOME, so the result never
    // depends on the working directory.
    if (data_home != nullptr && fs::path(data_home).is_absolute()) {
        return fs::path(data_home) / kAppIdentifier;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && fs::path(home).is_absolute()) {
        return fs::path(home) / ".local" / "share" / kAppIdentifier;
    }
    return std::unexpected(std::string("unknown path"));
}

// Markers must be lower case, since they are compared with lowered text. SQLite's "database disk
// image is malformed" matches the first one; "integrity check failed" matches the text
// connect_and_migrate builds when quick_check finds a problem, so the two wordings must change
// together.
bool is_corruption_error(std::string_view error) {
    const std::string lower = lower_for_markers(error);
    for (std::string_view marker : {"malformed", "not a database", "file is encrypted", "corrupt",
                                    "integrity check failed"}) {
        if (lower.find(marker) != std::string::npos) return true;
    }
    return false;
}

std::expected<fs::path, std::string> move_damaged_database(const fs::path& path) {
    using namespace std::chrono;
    const auto seconds =
        duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
    return move_damaged_database(path, seconds < 0 ? 0 : static_cast<std::int64_t>(seconds));
}

std::expected<fs::path, std::string> move_damaged_database(const fs::path& path,
                                                           std::int64_t seconds) {
    // The companions must leave with the main file: a write-ahead log left behind would sit beside
    // the new database created under the same name.
    static constexpr std::string_view kSuffixes[] = {"", "-wal", "-shm"};
    const std::string base = path.string();

    // A set-aside file may be the user's only copy: never move over one. When the plain name is
    // taken (two recoveries in one second), a counter follows, the same for all three files.
    std::string tag = detail::concat(".corrupt-", seconds < 0 ? 0 : seconds);
    // One taken name among the three rejects the whole tag, so the set stays recognisable as
    // belonging together. With seconds 1700 the tags tried are ".corrupt-1700", ".corrupt-1700-1",
    // ".corrupt-1700-2" and so on, giving names such as "tolvane.db-wal.corrupt-1700-1".
    for (int n = 1;; ++n) {
        bool free = true;
        for (std::string_view suffix : kSuffixes) {
            if (exists_entry(detail::concat(base, suffix, tag))) free = false;
        }
        if (free) break;
        tag = detail::concat(".corrupt-", seconds < 0 ? 0 : seconds, "-", n);
    }

    fs::path result = path;
    for (std::string_view suffix : kSuffixes) {
        const fs::path source = detail::concat(base, suffix);
        struct stat info {};
        // A missing companion is normal and is skipped. When the main file itself is missing, the
        // result stays the original path.
        if (::stat(source.c_str(), &info) != 0) continue;
        const fs::path target = detail::concat(base, suffix, tag);
        if (const int error = rename_no_replace(source, target); error != 0) {
            return std::unexpected(detail::concat("Failed to move damaged database ",
                                                  source.string(), ": ", os_error(error)));
        }
        if (suffix.empty()) result = target;
    }
    return result;
}

std::expected<Pool, std::string> connect_and_migrate(const fs::path& path,
                                                     const PoolOptions& settings) {
    PoolOptions options = settings;
    options.path = path;
    // Must come before Pool::open, whose SQLITE_OPEN_CREATE would otherwise create the file with
    // SQLite's default mode.
    create_private_file(path);

    auto pool = Pool::open(options);
    if (!pool) {
        return std::unexpected(detail::concat("Failed to open database: ", display(pool.error())));
    }

    // Runs as a lambda called on the spot so that the statement and the lease end before
    // pool->close() below. Close waits until lent connections are back, so a lease still held in
    // this scope would block it forever. The check also precedes the migration, which keeps schema
    // changes off a file that fails it.
    auto checked = [&]() -> std::expected<void, std::string> {
        auto lease = pool->acquire();
        if (!lease) {
            return std::unexpected(
                detail::concat("Failed to check database: ", display(lease.error())));
        }
        auto check = (*lease)->prepare("PRAGMA quick_check");
        if (!check) {
            return std::unexpected(
                detail::concat("Failed to check database: ", display(check.error())));
        }
        auto row = check->step();
        if (!row) {
            return std::unexpected(
                detail::concat("Failed to check database: ", display(row.error())));
        }
        if (!*row) {
            return std::unexpected(std::string(
                "Failed to check database: no rows returned by a query that expected to return "
                "at least one row"));
        }
        // A sound file gives the single row "ok"; otherwise the rows describe problems, and the
        // first is enough for the error text.
        const std::string result = check->column_text(0);
        if (result != "ok") {
            return std::unexpected(detail::concat("Database integrity check failed: ", result));
        }
        return {};
    }();
    if (!checked) {
        pool->close();
        return std::unexpected(std::move(checked.error()));
    }
    if (auto migrated = migrate_schema(*pool); !migrated) {
        pool->close();
        return std::unexpected(std::move(migrated.error()));
    }
    return std::move(*pool);
}

std::expected<Pool, std::string> open_database(const fs::path& data_dir,
                                               const PoolOptions& settings) {
    if (auto created = create_data_dir(data_dir); !created) {
        return std::unexpected(std::move(created.error()));
    }
    const fs::path path = data_dir / kDatabaseFileName;

    auto first = connect_and_migrate(path, settings);
    if (first) return first;
    // Other failures, such as a missing permission or a locked file, return here with the file
    // left in place; moving it would hide a good database from the user.
    if (!is_corruption_error(first.error())) return first;

    const std::string line = detail::concat("Database at ", path.string(), " looks corrupt (",
                                            first.error(), "); moving it aside\n");
    std::fputs(line.c_str(), stderr);

    auto moved = move_damaged_database(path);
    if (!moved) return std::unexpected(std::move(moved.error()));

    // There is no second recovery: if the fresh file fails too, the error also says where the old
    // data went.
    auto second = connect_and_migrate(path, settings);
    if (second) return second;
    return std::unexpected(
        detail::concat("The database was damaged and has been moved to ", moved->string(),
                       ", but a new one could not be created: ", second.error()));
}

// Takes the lookup's result rather than a path, so a failed lookup becomes an ordinary start-up
// error: "Failed to find app data dir: unknown path".
std::expected<DbState, std::string> init_database(
    const std::expected<fs::path, std::string>& data_dir) {
    if (!data_dir) {
        return std::unexpected(detail::concat("Failed to find app data dir: ", data_dir.error()));
    }
    auto pool = open_database(*data_dir);
    if (!pool) return std::unexpected(std::move(pool.error()));
    return DbState{std::move(*pool)};
}

std::expected<DbState, std::string> init_database() {
    return init_database(resolve_data_dir());
}

}  // namespace tolvane::db
