/*
 * Runs the schema migration on a database file and checks the rows it leaves in the
 * app_categories, task_recipes and writing_styles tables. The tests migrate through a pool that is
 * closed again, then look at or edit the same file over a raw connection, so the file is the state
 * that both sides share. Order matters: a user's rows must be in the version 1 tables before the
 * first migration, while edits to templates come between two migrations.
 */
#include "src/db/seeds.hpp"

#include <gtest/gtest.h>

#include "src/db/schema.hpp"
#include "tests/db/db_test_support.hpp"

namespace tolvane::db {
namespace {

using test::exec;
using test::query_int;
using test::query_rows;
using Names = std::vector<std::string>;

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// gtest builds a new fixture object for each test, so dir is constructed anew and no rows carry
// over from one test to the next.
class SeedsTest : public ::testing::Test {
  protected:
    // Closes the pool before returning, so the test's own connection follows a finished migration.
    // A pool that fails to open is reported through the same error string as a failed migration.
    std::expected<void, std::string> migrate() {
        PoolOptions options;
        options.path = dir / "tolvane.db";
        auto pool = Pool::open(options);
        if (!pool) return std::unexpected(pool.error().message);
        auto done = migrate_schema(*pool);
        pool->close();
        return done;
    }
    // In a call such as exec(*open(), ...) the connection is a temporary that ends with the
    // statement, so it is gone before the next migrate().
    std::unique_ptr<Connection> open() { return test::raw_open(dir / "tolvane.db"); }
    test::TempDir dir;
};

TEST_F(SeedsTest, ANewDatabaseHoldsTheSeedsAndTheTwelveTemplates) {
    ASSERT_TRUE(migrate().has_value());
    auto c = open();
    EXPECT_EQ(query_rows(*c,
                         "SELECT id, app_name, category FROM app_categories WHERE id IN (1, "
                         "4, 9, 14, 17) ORDER BY id"),
              (Names{"1|Outlook|email", "4|Slack|chat", "9|Chrome|browser", "14|Code|code",
                     "17|iTerm2|code"}));
    // The ordinary recipes have NULL in builtin; the templates further down have a key there. That
    // column is what tells the two kinds apart.
    EXPECT_EQ(
        query_rows(*c,
                   "SELECT id, name, icon, builtin, hidden FROM task_recipes WHERE id "
                   "<= 5 ORDER BY id"),
        (Names{"1|Generate|\u2728|NULL|0", "2|Rewrite|\U0001F504|NULL|0", "3|Grammar|\u2713|NULL|0",
               "4|Summarize|\U0001F4CB|NULL|0", "5|Reply|\U0001F4AC|NULL|0"}));
    EXPECT_EQ(query_rows(*c, "SELECT instruction FROM task_recipes WHERE id IN (1, 3)"),
              (Names{"",
                     "Fix grammar, spelling, and punctuation errors. Do not change the "
                     "meaning or tone. Output ONLY the corrected text."}));

    // Templates are compared by the length of their instruction in code points, not by the full
    // text.
    struct Expected {
        std::string_view key, name, icon;
        std::size_t length;
    };
    const Expected expected[] = {
        {"video-script", "Short video script", "lucide:clapperboard", 409},
        {"complaint-reply", "Reply to a complaint", "lucide:heart-handshake", 359},
        {"meeting-follow-up", "Meeting follow-up", "lucide:calendar-check", 281},
        {"polite-reminder", "Polite reminder", "lucide:bell-ring", 201},
        {"decline-politely", "Decline politely", "lucide:ban", 204},
        {"thank-you", "Thank you", "lucide:hand-heart", 136},
        {"apology", "Apology", "lucide:message-square-heart", 196},
        {"linkedin-post", "LinkedIn post", "lucide:megaphone", 316},
        {"out-of-office", "Out-of-office", "lucide:plane", 288},
        {"status-update", "Status update", "lucide:list-checks", 238},
        {"ask-for-feedback", "Ask for feedback", "lucide:message-circle-question-mark", 201},
        {"introduce-two-people", "Introduce two people", "lucide:handshake", 256},
    };
    auto st = c->prepare(
        "SELECT id, builtin, name, icon, instruction, hidden FROM task_recipes WHERE builtin IS "
        "NOT NULL ORDER BY id");
    ASSERT_TRUE(st.has_value());
    // The five ordinary recipes take ids 1 to 5, so the twelve templates must follow without a
    // gap: video-script has 6 and introduce-two-people has 17.
    std::int64_t id = 6;
    for (const Expected& e : expected) {
        // A failed step counts as a missing row here, and the fatal assertion stops the test
        // before any column is read.
        ASSERT_TRUE(st->step().value_or(false)) << e.key;
        EXPECT_EQ(st->column_int64(0), id++);
        EXPECT_EQ(st->column_text(1), e.key);
        EXPECT_EQ(st->column_text(2), e.name);
        EXPECT_EQ(st->column_text(3), e.icon);
        EXPECT_EQ(characters(st->column_text(4)), e.length) << e.key;
        EXPECT_EQ(st->column_int64(5), 0);
    }
    // The fallback is the opposite of the one in the loop: an error becomes true and fails, so
    // just a regular end of the rows passes.
    EXPECT_FALSE(st->step().value_or(true));
    // Looks for a passage with both quote characters in it, which shows that they arrive in the
    // table unchanged. Taking element 0 relies on the loop above having found this template.
    EXPECT_NE(query_rows(*c,
                         "SELECT instruction FROM task_recipes WHERE builtin = "
                         "'linkedin-post'")[0]
                  .find("such as \"I'm thrilled to announce\"."),
              std::string::npos);
}

TEST_F(SeedsTest, ATableWithARowOfTheUsersGetsNoSeeds) {
    // Creates the old tables by hand and puts one row into each of two of them, so that the
    // migration meets tables that are not empty.
    exec(*open(), std::string(test::kVersion1Tables) +
                      "INSERT INTO app_categories (app_name, category, tone) VALUES ('Mine', "
                      "'chat', 'funny');"
                      "INSERT INTO task_recipes (name, icon, instruction) VALUES ('Mine', 'm', "
                      "'m');");
    ASSERT_TRUE(migrate().has_value());
    auto c = open();
    EXPECT_EQ(query_rows(*c, "SELECT app_name, tone FROM app_categories"), Names{"Mine|funny"});
    // One recipe without a key means that the user's row is alone and the five ordinary seeds were
    // left out. The twelve templates are still added, since they do not depend on the table being
    // empty.
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM task_recipes WHERE builtin IS NULL"), 1);
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM task_recipes WHERE builtin IS NOT NULL"), 12);
}

TEST_F(SeedsTest, TemplatesAreRefreshedByKeyAndKeepNameAndHidden) {
    ASSERT_TRUE(migrate().has_value());
    // Prepares four cases: apology exists but is changed in each checked column, decline-politely
    // is gone and its name is free, thank-you is gone and its name is taken, and polite-reminder
    // is gone with both its name and the "(template)" form taken.
    exec(*open(),
         "UPDATE task_recipes SET hidden = 1, instruction = 'old', icon = 'old', name = 'Renamed' "
         "WHERE builtin = 'apology';"
         "DELETE FROM task_recipes WHERE builtin IN ('thank-you', 'polite-reminder', "
         "'decline-politely');"
         "INSERT INTO task_recipes (name, icon, instruction) VALUES ('Thank you', 'u', 'mine'),"
         "('Polite reminder', 'u', 'mine'), ('Polite reminder (template)', 'u', 'mine')");
    ASSERT_TRUE(migrate().has_value());
    auto c = open();
    // Icon and instruction return to the built-in values, while the new name and the hidden flag
    // stay. SQLite's length() counts characters for text, so 196 agrees with the length in the
    // first test.
    EXPECT_EQ(query_rows(*c,
                         "SELECT name, icon, hidden, length(instruction) FROM task_recipes "
                         "WHERE builtin = 'apology'"),
              Names{"Renamed|lucide:message-square-heart|1|196"});
    // A free name is used as it is, a taken one gets " (template)" added, and with both taken the
    // template is left out. That is why three deleted keys give two rows.
    EXPECT_EQ(query_rows(*c,
                         "SELECT name FROM task_recipes WHERE builtin IN ('thank-you', "
                         "'polite-reminder', 'decline-politely') ORDER BY id"),
              (Names{"Decline politely", "Thank you (template)"}));
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM task_recipes WHERE instruction = 'mine'"), 3);

    // A second refresh inserts nothing.
    const auto count = query_int(*c, "SELECT COUNT(*) FROM task_recipes");
    ASSERT_TRUE(ensure_builtin_templates(*c).has_value());
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM task_recipes"), count);
}

TEST_F(SeedsTest, AFailedTemplateRefreshChangesNoTemplate) {
    ASSERT_TRUE(migrate().has_value());
    // In the id order of a new database, video-script and thank-you come before apology. Changes
    // to those two that outlived the abort at apology would show up in the checks below. The
    // trigger is stored in the file, so it also acts on the connections that migrate() opens.
    exec(*open(),
         "UPDATE task_recipes SET instruction = 'old' WHERE builtin = 'video-script';"
         "DELETE FROM task_recipes WHERE builtin IN ('thank-you', 'apology');"
         "CREATE TRIGGER refuse BEFORE INSERT ON task_recipes WHEN NEW.builtin = 'apology' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto done = migrate();
    ASSERT_FALSE(done.has_value());
    // The text after the colon is the message that the trigger raises.
    EXPECT_EQ(done.error(), "Failed to ensure built-in templates: refused");
    auto c = open();
    // The old instruction is still there and thank-you is still missing, so the refresh takes
    // effect as a whole or not at all.
    EXPECT_EQ(query_rows(*c,
                         "SELECT instruction FROM task_recipes WHERE builtin = "
                         "'video-script'"),
              Names{"old"});
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM task_recipes WHERE builtin = 'thank-you'"), 0);
}

TEST_F(SeedsTest, AnUnprotectedMyStyleStaysAsItIs) {
    // The row has the name "My Style" but is_protected is 0. The query below reads the whole
    // table, so it would also show a second style added beside it.
    exec(*open(), std::string(test::kVersion1Tables) +
                      "INSERT INTO writing_styles (name, samples, is_protected) VALUES ('My "
                      "Style', 'mine', 0)");
    ASSERT_TRUE(migrate().has_value());
    EXPECT_EQ(query_rows(*open(), "SELECT name, samples, is_protected FROM writing_styles"),
              Names{"My Style|mine|0"});
}

}  // namespace
}  // namespace tolvane::db
