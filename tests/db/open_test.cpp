/*
 * Exercises opening the application database on a real file system: first creation with private
 * modes, setting a damaged file aside, and failures that must leave the file alone. The fixture
 * gives each of its tests a fresh temporary folder, in which the data folder does not exist until
 * the test or the opening code makes it. Where a pool was opened, it is closed before the folder
 * is listed, because connections in WAL mode keep companion files beside the database. What is
 * printed to stderr is captured around the call and compared as part of the result.
 */
#include "src/db/open.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "tests/db/db_test_support.hpp"

namespace tolvane::db {
namespace {

namespace fs = std::filesystem;
using test::entries;
using test::exec;
using test::query_int;
using Names = std::vector<std::string>;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Opens, then closes the pool so the files can be inspected and moved.
std::expected<void, std::string> open_and_close(const fs::path& dir,
                                                const PoolOptions& options = {}) {
    auto pool = open_database(dir, options);
    if (!pool) return std::unexpected(pool.error());
    // When the last connection closes, SQLite folds the WAL into the database and deletes the -wal
    // and -shm files, so a later listing shows the database and what was set aside.
    pool->close();
    return {};
}

class OpenTest : public ::testing::Test {
  protected:
    // Two levels below the temporary folder, and neither exists at first, so opening has to create
    // the parent as well.
    fs::path data() const { return tmp / "data" / "com.tolvane.desktop"; }
    fs::path db() const { return data() / "tolvane.db"; }
    test::TempDir tmp;
};

TEST_F(OpenTest, FirstRunCreatesAPrivateFolderAndFiles) {
    ::testing::internal::CaptureStderr();
    auto pool = open_database(data());
    // The capture ends before the first ASSERT, which would otherwise leave the test with stderr
    // still redirected.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(pool.has_value()) << pool.error();
    EXPECT_EQ(pool->open_connections(), 1u);
    EXPECT_EQ(pool->idle_connections(), 1u);

    EXPECT_EQ(test::mode_of(data()), 0700u);
    // The -wal and -shm files exist only while a connection is open, so the modes are read before
    // the pool goes away.
    for (const char* name : {"tolvane.db", "tolvane.db-wal", "tolvane.db-shm"}) {
        EXPECT_EQ(test::mode_of(data() / name), 0600u) << name;
    }
    EXPECT_EQ(query_int(*pool->acquire().value(), "PRAGMA user_version"), 8);
}

TEST_F(OpenTest, ADamagedFileIsMovedAsideAndANewOneMade) {
    fs::create_directories(data());
    // Enough bytes to fill SQLite's 100-byte header but without the text it must start with, so
    // the file is reported as not a database. An empty file would simply become a new one.
    const std::string garbage(100, 'x');
    test::write_file(db(), garbage);
    // The new name carries the second of the move, which the test cannot know. Reading the clock
    // on both sides gives a range: if it goes from 100 to 101, the loop below tries both names.
    const auto before = now_seconds();

    ::testing::internal::CaptureStderr();
    auto pool = open_database(data());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(pool.has_value()) << pool.error();
    const auto after = now_seconds();

    EXPECT_EQ(err, "Database at " + db().string() +
                       " looks corrupt (Failed to open database: file is not a database); "
                       "moving it aside\n");
    std::optional<std::int64_t> seconds;
    for (auto s = before; s <= after; ++s) {
        if (fs::exists(data() / ("tolvane.db.corrupt-" + std::to_string(s)))) seconds = s;
    }
    ASSERT_TRUE(seconds.has_value()) << testing::PrintToString(entries(data()));
    const std::string moved = "tolvane.db.corrupt-" + std::to_string(*seconds);
    EXPECT_EQ(test::read_file(data() / moved), garbage);
    EXPECT_EQ(test::mode_of(db()), 0600u);
    EXPECT_EQ(query_int(*pool->acquire().value(), "PRAGMA user_version"), 8);
    // Without this the new database's -wal and -shm files would still be in the listing.
    pool->close();
    EXPECT_EQ(entries(data()), (Names{"tolvane.db", moved}));
}

TEST_F(OpenTest, TheCompanionsMoveWithTheSameNumber) {
    fs::create_directories(data());
    test::write_file(db(), "db");
    test::write_file(data() / "tolvane.db-wal", "wal");
    // Called directly with a fixed number, so the names are exact. There is no -shm file here, and
    // the move succeeds without it.
    auto moved = move_damaged_database(db(), 1700000000);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(*moved, data() / "tolvane.db.corrupt-1700000000");
    // The suffix follows the whole file name, and '-' sorts before '.', so the WAL companion is
    // listed ahead of the database.
    EXPECT_EQ(entries(data()),
              (Names{"tolvane.db-wal.corrupt-1700000000", "tolvane.db.corrupt-1700000000"}));
    EXPECT_EQ(test::read_file(data() / "tolvane.db-wal.corrupt-1700000000"), "wal");
}

TEST_F(OpenTest, AFailedQuickCheckIsTreatedAsDamage) {
    fs::create_directories(data());
    {
        // A NOT NULL column holding NULL, which the quick check reports as a problem row.
        auto c = test::raw_open(db());
        // With writable_schema on, SQLite changes the stored table text without checking the rows.
        // The file stays well formed and opens normally, so only the quick check can find the
        // NULL.
        exec(*c,
             "CREATE TABLE t (a TEXT); INSERT INTO t VALUES (NULL);"
             "PRAGMA writable_schema = ON;"
             "UPDATE sqlite_master SET sql = 'CREATE TABLE t (a TEXT NOT NULL)' WHERE name = "
             "'t'");
    }
    ::testing::internal::CaptureStderr();
    auto opened = open_and_close(data());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Only the start is compared, since the rest is SQLite's own report of the problem row.
    EXPECT_NE(err.find("looks corrupt (Database integrity check failed: "), std::string::npos)
        << err;
    // Two entries: the new database and the one set aside.
    EXPECT_EQ(entries(data()).size(), 2u) << testing::PrintToString(entries(data()));
}

TEST_F(OpenTest, FailuresThatAreNoDamageLeaveTheFileInPlace) {
    // A locked file: another connection holds the write lock in rollback-journal mode.
    fs::create_directories(data());
    auto holder = test::raw_open(db());
    // The journal mode cannot be changed inside a transaction, so it is set before BEGIN. In this
    // mode an exclusive transaction shuts out readers too, so the opener fails whichever statement
    // it runs first on the file.
    exec(*holder,
         "CREATE TABLE t (a); PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE;"
         "INSERT INTO t VALUES (1)");
    // Shortens the wait for the lock, which would otherwise last the whole default busy timeout.
    PoolOptions quick;
    quick.busy_timeout = std::chrono::milliseconds(100);
    ::testing::internal::CaptureStderr();
    auto locked = open_and_close(data(), quick);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), "Failed to open database: database is locked");
    // Committing removes the rollback journal, which would otherwise appear in the listing as a
    // second file.
    exec(*holder, "COMMIT");
    EXPECT_EQ(entries(data()), Names{"tolvane.db"});
    // Closes the connection before its file is replaced by a folder.
    holder.reset();

    // A folder where the file should be.
    fs::remove(db());
    fs::create_directory(db());
    auto unopenable = open_and_close(data());
    ASSERT_FALSE(unopenable.has_value());
    EXPECT_EQ(unopenable.error(), "Failed to open database: unable to open database file");
    EXPECT_TRUE(fs::is_directory(db()));
    EXPECT_EQ(entries(data()), Names{"tolvane.db"});
}

TEST_F(OpenTest, TheDataFolderMustBeCreatable) {
    // A regular file takes the name of the parent folder, so the folder below it cannot be
    // created.
    test::write_file(tmp / "data", "a file in the way");
    auto pool = open_database(data());
    ASSERT_FALSE(pool.has_value());
    // The text after the colon comes from the system, so only the part before it is fixed.
    EXPECT_TRUE(pool.error().starts_with("Failed to create data dir " + data().string() + ": "))
        << pool.error();
}

TEST(CorruptionError, MatchesTheFiveMarkersInAnyCase) {
    // The false cases are everyday failures of locking, access and space. Taking one of them for
    // damage would move a good database aside and start an empty one.
    const std::pair<std::string_view, bool> cases[] = {
        {"Failed to open database: file is not a database", true},
        {"DATABASE DISK IMAGE IS MALFORMED", true},
        {"file is encrypted or is not a database", true},
        {"Corrupt page", true},
        {"Database integrity check failed: row 3 missing", true},
        {"INTEGRITY CHEC\u212A FAILED", true},  // the Kelvin sign lower-cases to k
        {"database is locked", false},
        {"unable to open database file", false},
        {"database or disk is full", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_corruption_error(text), expected) << text;
}

TEST_F(OpenTest, MovingAsideNeverReplacesAnEarlierSetAsideFile) {
    fs::create_directories(data());
    test::write_file(db(), "new damage");
    test::write_file(data() / "tolvane.db-shm", "shm");
    test::write_file(data() / "tolvane.db.corrupt-77", "older copy");

    auto moved = move_damaged_database(db(), 77);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    // The plain name for 77 is taken, so "-1" is added. The whole set shares that ending: the -shm
    // file gets it too, although its own name with 77 was still free.
    EXPECT_EQ(*moved, data() / "tolvane.db.corrupt-77-1");
    EXPECT_EQ(test::read_file(data() / "tolvane.db.corrupt-77"), "older copy");
    EXPECT_EQ(test::read_file(data() / "tolvane.db.corrupt-77-1"), "new damage");
    EXPECT_EQ(test::read_file(data() / "tolvane.db-shm.corrupt-77-1"), "shm");

    // A clock before 1970 gives the number 0; a missing file is skipped without error.
    test::write_file(db(), "again");
    auto early = move_damaged_database(db(), -5);
    ASSERT_TRUE(early.has_value()) << early.error();
    EXPECT_EQ(*early, data() / "tolvane.db.corrupt-0");
    // The second move adds one file and leaves the earlier three as they were. The -shm file had
    // already gone with the first move, so number 0 has no companion.
    EXPECT_EQ(entries(data()), (Names{"tolvane.db-shm.corrupt-77-1", "tolvane.db.corrupt-0",
                                      "tolvane.db.corrupt-77", "tolvane.db.corrupt-77-1"}));
}

TEST(DataDir, ComesFromTheEnvironment) {
    struct Env {
        const char* name;
        // Empty means the variable was not set, which is different from being set to empty text.
        std::optional<std::string> saved;
    };
    Env saved[] = {{"XDG_DATA_HOME", {}}, {"HOME", {}}};
    for (Env& e : saved) {
        // Copied into a string at once, because the pointer from getenv may become invalid when
        // the variable is changed below.
        if (const char* v = std::getenv(e.name)) e.saved = v;
    }
    auto set = [](const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // XDG_DATA_HOME counts only when it is an absolute path. Relative or empty text falls back to
    // HOME, and with neither variable there is no path at all.
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data/com.tolvane.desktop"},
        {nullptr, "/home/u", "/home/u/.local/share/com.tolvane.desktop"},
        {"relative/data", "/home/u", "/home/u/.local/share/com.tolvane.desktop"},
        {"", "/home/u", "/home/u/.local/share/com.tolvane.desktop"},
        {nullptr, nullptr, "error: unknown path"},
    };
    for (const Case& c : cases) {
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        auto dir = resolve_data_dir();
        // Folds success and failure into one string so that a single table column can expect
        // either.
        EXPECT_EQ(dir ? dir->string() : "error: " + dir.error(), c.expected);
    }
    // The last case left both variables unset, and this call relies on that, so it has to come
    // before they are restored.
    auto missing = init_database();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Failed to find app data dir: unknown path");
    // A variable that was unset before is removed again, not set to empty text.
    for (Env& e : saved) set(e.name, e.saved ? e.saved->c_str() : nullptr);
}

}  // namespace
}  // namespace tolvane::db
