// The process is killed mid-write; the file must hold either all of a write or none of it.
#include <gtest/gtest.h>
#include <signal.h>

#include "src/db/open.hpp"
#include "src/db/schema.hpp"
#include "tests/db/db_test_support.hpp"

namespace tolvane::db {
namespace {

using test::query_int;

// SIGKILL cannot be caught, so no destructor, rollback or close runs in the process. What remains
// is what SQLite had already handed to the system.
void kill_self() {
    ::kill(::getpid(), SIGKILL);
}

// Each test kills a child process and then inspects the same folder from the parent. This relies
// on GoogleTest's default "fast" death tests, which fork: the "threadsafe" style would run the
// test anew in the child, with another TempDir. The killed child skips its destructors, so the
// folder survives for the parent.
class CrashTest : public ::testing::Test {
  protected:
    std::filesystem::path db() const { return dir / "tolvane.db"; }
    test::TempDir dir;
};

TEST_F(CrashTest, KilledDuringAMigrationLeavesTheLastCommittedVersion) {
    // The hook is set inside the child, so the parent's own open further down runs without it.
    EXPECT_EXIT(
        {
            test_hooks::set_migration_hook([](std::int64_t version) {
                if (version == 5) kill_self();
            });
            (void)open_database(dir.path());
        },
        ::testing::KilledBySignal(SIGKILL), "");
    {
        // The block closes this plain connection before open_database works on the file again.
        auto c = test::raw_open(db());
        // The kill comes at version 5, so steps 1 to 4 are committed and the stored version is 4.
        // The checks below look for traces of the cut-off step in the columns, the tables and the
        // rows.
        EXPECT_EQ(query_int(*c, "PRAGMA user_version"), 4);
        EXPECT_EQ(test::column_names(*c, "app_categories"),
                  (std::vector<std::string>{"id", "app_name", "category", "tone"}));
        EXPECT_FALSE(test::has_object(*c, "table", "category_defaults"));
        EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM app_categories WHERE tone = ''"), 0);
    }
    // The next open resumes with the step that was cut off.
    auto pool = open_database(dir.path());
    ASSERT_TRUE(pool.has_value()) << pool.error();
    // 8 is the version a complete run ends with, so a further migration step has to raise it here.
    EXPECT_EQ(query_int(*pool->acquire().value(), "PRAGMA user_version"), 8);
}

TEST_F(CrashTest, KilledDuringVersion1LeavesAnEmptyFile) {
    EXPECT_EXIT(
        {
            test_hooks::set_migration_hook([](std::int64_t version) {
                if (version == 1) kill_self();
            });
            (void)open_database(dir.path());
        },
        ::testing::KilledBySignal(SIGKILL), "");
    auto c = test::raw_open(db());
    EXPECT_EQ(query_int(*c, "PRAGMA user_version"), 0);
    // Creating tables is transactional in SQLite, so not even the first of them may remain.
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST_F(CrashTest, KilledDuringAMultiStatementWriteKeepsOnlyCommittedWrites) {
    // The database is migrated before the fork, and the pool is a temporary that is not kept.
    // SQLite connections must not be carried into a forked child.
    ASSERT_TRUE(open_database(dir.path()).has_value());
    // The child commits one row, then leaves a transaction open with 2000 inserts, about 1 MB of
    // text, and the deletion of the committed row. Finding just 'kept' afterwards proves that both
    // the inserts and the delete were undone.
    EXPECT_EXIT(
        {
            auto pool = open_database(dir.path()).value();
            {
                auto tx = pool.begin().value();
                (void)tx->execute("INSERT INTO snippets (title, content) VALUES ('kept', 'k')");
                (void)tx.commit();
            }
            auto tx = pool.begin().value();
            for (int i = 0; i < 2000; ++i) {
                (void)tx->execute("INSERT INTO snippets (title, content) VALUES ('s" +
                                  std::to_string(i) + "', '" + std::string(500, 'x') + "')");
            }
            (void)tx->execute("DELETE FROM snippets WHERE title = 'kept'");
            kill_self();
        },
        ::testing::KilledBySignal(SIGKILL), "");
    auto pool = open_database(dir.path());
    ASSERT_TRUE(pool.has_value()) << pool.error();
    auto lease = pool->acquire().value();
    EXPECT_EQ(test::query_rows(*lease, "SELECT title FROM snippets"),
              std::vector<std::string>{"kept"});
    // quick_check gives the single row "ok" when it finds no damage, and otherwise describes the
    // problems.
    EXPECT_EQ(test::query_text(*lease, "PRAGMA quick_check"), "ok");
}

}  // namespace
}  // namespace tolvane::db
