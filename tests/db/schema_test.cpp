/*
 * Exercises the migration runner that brings a database file from its stored user_version up to
 * version 8. A test usually prepares a file in some older state over its own connection, closes
 * it, runs the runner through a pool, then reopens the file to compare tables, rows and version.
 * Older states come from handwritten SQL or from replaying the earlier steps. Where a step is
 * meant to fail, a dump taken beforehand is compared with one taken afterwards, because a failed
 * step must leave nothing behind.
 */
#include "src/db/schema.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/db/db_test_support.hpp"

namespace tolvane::db {
namespace {

using test::column_names;
using test::exec;
using test::has_object;
using test::query_int;
using test::query_rows;
using Names = std::vector<std::string>;

class SchemaTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return dir / "tolvane.db"; }

    // Runs the runner once on the file, with the pool's settings, and closes the pool.
    std::expected<void, std::string> migrate() {
        PoolOptions options;
        options.path = file();
        auto pool = Pool::open(options);
        if (!pool) return std::unexpected(pool.error().message);
        auto done = migrate_schema(*pool);
        // Closed whether or not the steps succeeded, so the test can reopen or delete the file
        // with no pool connection left on it.
        pool->close();
        return done;
    }

    // Used as *open(), the connection lives only to the end of that statement, so it is closed
    // before the runner starts.
    std::unique_ptr<Connection> open() { return test::raw_open(file()); }

    // A file at `version` as an older build left it: the tables of version 1 with the columns
    // of the given steps.
    void build_old_file(std::int64_t version, std::string_view extra = {}) {
        auto c = open();
        exec(*c, test::kVersion1Tables);
        exec(*c, test::kVersion1SeedRules);
        // Stores the recipe with its old instruction text, including the doubled quote that SQL
        // needs.
        exec(*c,
             "INSERT INTO task_recipes (name, icon, instruction) VALUES ('Generate', 'x', "
             "'Create new content based on the user''s description. Be creative and helpful.')");
        // The conditions build on each other: version 4 runs steps 2, 3 and 4. The step functions
        // are the same ones the product code exports, so the columns match what those steps really
        // create.
        if (version >= 2) {
            ASSERT_TRUE(create_kit_tables(*c).has_value());
        }
        if (version >= 3) {
            ASSERT_TRUE(migrate_contact_language(*c).has_value());
        }
        if (version >= 4) {
            ASSERT_TRUE(migrate_style_cards(*c).has_value());
        }
        if (version >= 5) {
            ASSERT_TRUE(migrate_app_defaults_and_templates(*c).has_value());
        }
        if (version >= 6) {
            ASSERT_TRUE(migrate_contact_salutation(*c).has_value());
        }
        // Runs after the steps so that it can use their columns, such as card in a version 6 file.
        if (!extra.empty()) exec(*c, extra);
        // Without this the file would count as version 0, and the runner would start again from
        // the first step.
        exec(*c, "PRAGMA user_version = " + std::to_string(version));
    }

    test::TempDir dir;
};

TEST_F(SchemaTest, ANewFileEndsAtVersion8WithEveryObject) {
    ASSERT_TRUE(migrate().has_value());
    auto c = open();
    EXPECT_EQ(query_int(*c, "PRAGMA user_version"), 8);

    // Names starting with sqlite_ are left out because SQLite adds tables of its own, such as the
    // one that tracks AUTOINCREMENT values.
    EXPECT_EQ(query_rows(*c,
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name"),
              (Names{"app_categories", "category_defaults", "contacts", "generations", "kit_facts",
                     "kit_languages", "kit_meta", "kit_signatures", "kit_terms",
                     "learned_preferences", "learning_asks", "learning_events", "recent_apps",
                     "settings", "snippets", "style_cards", "task_recipes", "writing_styles"}));
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have no SQL text, so this
    // condition keeps only those created by a statement.
    EXPECT_EQ(query_rows(*c,
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                         "ORDER BY name"),
              (Names{"idx_contacts_name", "idx_snippets_title", "learning_events_ts",
                     "task_recipes_builtin"}));
    EXPECT_EQ(query_rows(*c, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (Names{"style_cards_stale", "writing_styles_card_stale"}));

    // The order of the names is checked as well. A column added to an existing table goes to the
    // end, so changing the order of the steps would show here.
    EXPECT_EQ(column_names(*c, "contacts"), (Names{"id", "name", "family_name", "nickname",
                                                   "position", "tone", "language", "salutation"}));
    EXPECT_EQ(column_names(*c, "writing_styles"), (Names{"id", "name", "samples", "is_protected",
                                                         "card", "card_stale", "corrections"}));
    EXPECT_EQ(column_names(*c, "app_categories"),
              (Names{"id", "app_name", "category", "tone", "match_kind", "format", "length",
                     "writing_style", "language", "emoji", "on_select", "humanize", "signature"}));
    EXPECT_EQ(column_names(*c, "task_recipes"),
              (Names{"id", "name", "icon", "instruction", "builtin", "hidden"}));
    EXPECT_EQ(column_names(*c, "generations"),
              (Names{"id", "prompt", "text", "timestamp", "options"}));
    EXPECT_EQ(column_names(*c, "style_cards"),
              (Names{"style_id", "language", "card", "stale", "sample_words", "updated_at"}));

    // Each row is one string, with its columns joined by a bar and NULL written out. The chat row
    // therefore reads as tone casual, format chat, length short and signature 0, with the other
    // columns unset.
    EXPECT_EQ(query_rows(*c, "SELECT * FROM category_defaults ORDER BY category"),
              (Names{"browser|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
                     "chat|casual|chat|short|NULL|NULL|NULL|0|NULL|NULL",
                     "code|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
                     "default|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
                     "email|professional|email|NULL|NULL|NULL|NULL|1|NULL|NULL",
                     "other|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
                     "support|professional|email|NULL|NULL|NULL|NULL|1|NULL|NULL"}));
    // The seeded rules follow their category: empty tone, match kind app, no values.
    EXPECT_EQ(query_int(*c,
                        "SELECT COUNT(*) FROM app_categories WHERE tone = '' AND match_kind = "
                        "'app' AND COALESCE(format, length, writing_style, language, emoji, "
                        "on_select, humanize, signature) IS NULL AND id BETWEEN 1 AND 17"),
              17);
    // The seeded style starts with empty samples and is protected.
    EXPECT_EQ(query_rows(*c, "SELECT name, samples, is_protected FROM writing_styles"),
              Names{"My Style||1"});
}

TEST_F(SchemaTest, AFileFromANewerBuildRunsNoStep) {
    ASSERT_TRUE(migrate().has_value());
    {
        auto c = open();
        // Removes one table from an early step and one from the last, then claims version 12. Had
        // a step run, its table would be back.
        exec(*c, "DROP TABLE kit_facts; DROP TABLE learning_asks; PRAGMA user_version = 12");
    }
    ::testing::internal::CaptureStderr();
    auto done = migrate();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A newer file is no error: the runner prints a notice and reports success.
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(err, "Database schema v12 is newer than this build (v8)\n");
    auto c = open();
    // The version is not lowered to 8 either, so the newer build still recognises its own file.
    EXPECT_EQ(query_int(*c, "PRAGMA user_version"), 12);
    EXPECT_FALSE(has_object(*c, "table", "kit_facts"));
    EXPECT_FALSE(has_object(*c, "table", "learning_asks"));
}

TEST_F(SchemaTest, ANegativeVersionIsANewFile) {
    // The version field is signed, so it can hold a negative number. It is treated like 0 and the
    // full set of steps runs, as the 17 seeded rules show.
    exec(*open(), "PRAGMA user_version = -3");
    ASSERT_TRUE(migrate().has_value());
    auto c = open();
    EXPECT_EQ(query_int(*c, "PRAGMA user_version"), 8);
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM app_categories"), 17);
}

TEST_F(SchemaTest, AVersion0FileWithOlderTablesGainsEveryColumn) {
    // These tables already exist but lack later columns, so creating tables where there are none
    // is not enough. The columns have to be added to them while the rows stay.
    exec(*open(),
         "CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL);"
         "INSERT INTO contacts (name) VALUES ('Ann'), ('Bo');"
         "CREATE TABLE writing_styles (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
         "UNIQUE, samples TEXT NOT NULL);"
         "INSERT INTO writing_styles (name, samples) VALUES ('Work', 's');"
         "CREATE TABLE task_recipes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
         "UNIQUE, icon TEXT NOT NULL, instruction TEXT NOT NULL);"
         "INSERT INTO task_recipes (name, icon, instruction) VALUES ('Generate', 'g', "
         "'Create new content based on the user''s description. Be creative and helpful.'),"
         "('Other', 'o', 'Create new content based on the user''s description. Be creative and "
         "helpful.')");
    ASSERT_TRUE(migrate().has_value());
    auto c = open();
    // The old rows keep their ids and names, and the seven added columns are NULL.
    EXPECT_EQ(query_rows(*c, "SELECT * FROM contacts ORDER BY id"),
              (Names{"1|Ann|NULL|NULL|NULL|NULL|NULL|NULL", "2|Bo|NULL|NULL|NULL|NULL|NULL|NULL"}));
    // A style that was there before is not protected; the seeded one is added beside it.
    EXPECT_EQ(query_rows(*c, "SELECT name, is_protected FROM writing_styles ORDER BY id"),
              (Names{"Work|0", "My Style|1"}));
    // Only the old "Generate" instruction is cleared; the seeds skip a table that has rows.
    EXPECT_EQ(query_rows(*c,
                         "SELECT name, instruction FROM task_recipes WHERE builtin IS NULL "
                         "ORDER BY id"),
              (Names{"Generate|",
                     "Other|Create new content based on the user's description. Be creative and "
                     "helpful."}));
    // The file had no app_categories table, so that one is created and receives its full set of
    // rules.
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM app_categories"), 17);
}

TEST_F(SchemaTest, AFailureInVersion1LeavesTheFileAsItWas) {
    // Two equal titles are allowed by this table but not by the unique index that version 1 puts
    // on it, so the step fails at that index.
    exec(*open(),
         "CREATE TABLE snippets (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
         "content TEXT NOT NULL);"
         "INSERT INTO snippets (title, content) VALUES ('hi', 'a'), ('hi', 'b')");
    const auto before = test::dump(*open());
    auto done = migrate();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(),
              "Failed to run migration (snippets index): UNIQUE constraint failed: snippets.title");
    auto c = open();
    EXPECT_EQ(query_int(*c, "PRAGMA user_version"), 0);
    // An equal dump shows that whatever else the step had created was rolled back together with
    // the index.
    EXPECT_EQ(test::dump(*c), before);
}

TEST_F(SchemaTest, Step5RewritesTheSeededTonesOnly) {
    // Slack has a tone changed by the user, and Arc a changed category, so neither matches its
    // seeded rule any more and both keep their tone. The added rules cover a tone of "humanized"
    // in two spellings, one of them with a humanize value already stored, and a plain neutral one.
    build_old_file(
        2,
        "UPDATE app_categories SET tone = 'professional' WHERE app_name = 'Slack';"
        "UPDATE app_categories SET category = 'chat' WHERE app_name = 'Arc';"
        "ALTER TABLE app_categories ADD COLUMN humanize INTEGER;"
        "INSERT INTO app_categories (app_name, category, tone) VALUES ('Notes', 'other', "
        "'Humanized');"
        "INSERT INTO app_categories (app_name, category, tone, humanize) VALUES ('Pad', 'other', "
        "'humanised', 0);"
        "INSERT INTO app_categories (app_name, category, tone) VALUES ('code', 'code', "
        "'neutral');");
    ASSERT_TRUE(migrate().has_value());
    auto c = open();
    // Both spellings of "humanized" turn into neutral, because that wish now lives in a column of
    // its own.
    EXPECT_EQ(query_rows(*c,
                         "SELECT app_name, tone, match_kind FROM app_categories WHERE tone != "
                         "'' ORDER BY id"),
              (Names{"Slack|professional|app", "Arc|neutral|app", "Notes|neutral|app",
                     "Pad|neutral|app", "code|neutral|app"}));
    // Notes had no value and gets 1. Pad had stored 0, and the stored value wins over what its old
    // tone would give.
    EXPECT_EQ(query_rows(*c,
                         "SELECT app_name, humanize FROM app_categories WHERE humanize IS "
                         "NOT NULL ORDER BY id"),
              (Names{"Notes|1", "Pad|0"}));
    // 17 seeded rules less Slack and Arc, which were changed by hand, leaves 15 with their tone
    // emptied.
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM app_categories WHERE tone = ''"), 15);
}

TEST_F(SchemaTest, Step5KeepsAStoredCategoryDefaultAndFailsWhole) {
    // A category default already stored stays; the six others are added.
    build_old_file(4,
                   "CREATE TABLE category_defaults (category TEXT PRIMARY KEY, tone TEXT, format "
                   "TEXT, length TEXT, writing_style TEXT, language TEXT, humanize INTEGER, "
                   "signature INTEGER, emoji TEXT, on_select TEXT);"
                   "INSERT INTO category_defaults (category, tone) VALUES ('email', 'funny')");
    ASSERT_TRUE(migrate().has_value());
    {
        auto c = open();
        // The one stored row plus six added ones.
        EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM category_defaults"), 7);
        // The stored row is left whole, not filled up: format and signature stay NULL, though a
        // new file has email and 1 there.
        EXPECT_EQ(query_rows(*c,
                             "SELECT tone, format, signature FROM category_defaults WHERE "
                             "category = 'email'"),
                  Names{"funny|NULL|NULL"});
    }

    // Two recipes with one built-in key: the index fails and the step leaves nothing behind.
    std::filesystem::remove(file());
    build_old_file(4,
                   "ALTER TABLE task_recipes ADD COLUMN builtin TEXT;"
                   "INSERT INTO task_recipes (name, icon, instruction, builtin) VALUES "
                   "('A', 'a', 'a', 'thank-you'), ('B', 'b', 'b', 'thank-you')");
    const auto before = test::dump(*open());
    auto done = migrate();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(),
              "Failed to run migration (task_recipes builtin index): UNIQUE constraint failed: "
              "task_recipes.builtin");
    auto c = open();
    // The version is still 4, so the next start tries the same step again.
    EXPECT_EQ(query_int(*c, "PRAGMA user_version"), 4);
    EXPECT_EQ(test::dump(*c), before);
    // Other tables are rolled back too: this one has only its four first columns and none of those
    // that step 5 brings.
    EXPECT_EQ(column_names(*c, "app_categories"), (Names{"id", "app_name", "category", "tone"}));
}

TEST_F(SchemaTest, Step7CopiesSingleCardsOnceInSeconds) {
    // One card with text between spaces, one of spaces only and one NULL. Only the first holds
    // anything worth copying.
    build_old_file(6,
                   "INSERT INTO writing_styles (name, samples, card, card_stale) VALUES "
                   "('A', 'a', '  hello  ', 1), ('B', 'b', '   ', 0), ('C', 'c', NULL, 0)");
    // Whole seconds, like the stored stamp. A stamp in milliseconds would be about a thousand
    // times larger and fail the upper bound.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ASSERT_TRUE(migrate().has_value());
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    auto c = open();
    // The copy is trimmed, has an empty language and takes over the stale mark of 1. Its sample
    // word count starts at 0.
    EXPECT_EQ(query_rows(*c,
                         "SELECT w.name, s.language, s.card, s.stale, s.sample_words FROM "
                         "style_cards s JOIN writing_styles w ON w.id = s.style_id"),
              Names{"A||hello|1|0"});
    const auto stamp = query_int(*c, "SELECT updated_at FROM style_cards");
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The original keeps its outer spaces, so the step copies the card and does not move or
    // rewrite it.
    EXPECT_EQ(query_rows(*c, "SELECT card, card_stale FROM writing_styles WHERE name = 'A'"),
              Names{"  hello  |1"});
}

TEST_F(SchemaTest, Step7CopiesNothingWhenTheTableExists) {
    // The card "hi" would qualify for copying, but the table is already there. Copying belongs to
    // creating the table, so cards are not brought in a second time.
    build_old_file(6,
                   "INSERT INTO writing_styles (name, samples, card) VALUES ('A', 'a', 'hi');"
                   "CREATE TABLE style_cards (style_id INTEGER NOT NULL, language TEXT NOT NULL, "
                   "card TEXT NOT NULL, stale INTEGER NOT NULL DEFAULT 0, sample_words INTEGER "
                   "NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY "
                   "(style_id, language))");
    ASSERT_TRUE(migrate().has_value());
    EXPECT_EQ(query_int(*open(), "SELECT COUNT(*) FROM style_cards"), 0);
}

TEST_F(SchemaTest, AMissingStyleCardsTableIsRepairedWithoutAVersionWrite) {
    // Version 7 still has step 8 to run, while version 8 has no step left. In the second round
    // only the repair can bring style_cards back.
    for (std::int64_t version : {7, 8}) {
        SCOPED_TRACE(version);
        // Each round starts without a file, since the end of the loop removes it, so this builds a
        // complete version 8 database first.
        ASSERT_TRUE(migrate().has_value());
        {
            auto c = open();
            exec(*c,
                 "DROP TABLE style_cards; DROP TABLE learning_asks;"
                 "UPDATE writing_styles SET card = ' mine ' WHERE name = 'My Style';"
                 "PRAGMA user_version = " +
                     std::to_string(version));
        }
        ASSERT_TRUE(migrate().has_value());
        auto c = open();
        EXPECT_EQ(query_int(*c, "PRAGMA user_version"), 8);
        // The repair fills the new table as step 7 does: empty language and trimmed card text.
        EXPECT_EQ(query_rows(*c, "SELECT language, card FROM style_cards"), Names{"|mine"});
        // Step 8 ran only for the version-7 file.
        EXPECT_EQ(has_object(*c, "table", "learning_asks"), version == 7);
        // Closing the last connection also removes the WAL companions, which must not lie beside
        // the new file of the next round.
        c.reset();
        std::filesystem::remove(file());
    }
}

TEST_F(SchemaTest, TriggersMarkCardsStaleOnlyWhenSamplesChange) {
    ASSERT_TRUE(migrate().has_value());
    auto c = open();
    // SQLite leaves foreign keys off on a new connection, and the delete at the end relies on
    // them. Style 10 has a card of its own, while style 11 has only a row in style_cards.
    exec(*c,
         "PRAGMA foreign_keys = ON;"
         "INSERT INTO writing_styles (id, name, samples, card) VALUES (10, 'A', 'one', 'card'),"
         "(11, 'B', 'one', NULL);"
         "INSERT INTO style_cards (style_id, language, card) VALUES (10, 'en', 'x'), (10, 'de', "
         "'y'), (11, 'en', 'z')");
    // For styles 10 and 11 this writes the same text again, which must not count as a change. The
    // seeded style does change, from empty to 'one', but it has no card that could become stale.
    exec(*c, "UPDATE writing_styles SET samples = 'one'");
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM style_cards WHERE stale = 1"), 0);
    EXPECT_EQ(query_int(*c, "SELECT SUM(card_stale) FROM writing_styles"), 0);

    // Now the text really differs, and the cards in all languages of both styles are marked.
    exec(*c, "UPDATE writing_styles SET samples = 'two' WHERE id IN (10, 11)");
    EXPECT_EQ(query_rows(*c, "SELECT style_id, language, stale FROM style_cards ORDER BY 1, 2"),
              (Names{"10|de|1", "10|en|1", "11|en|1"}));
    // Style 11 has no card in its own row, so its flag stays 0 even though its row in style_cards
    // became stale.
    EXPECT_EQ(query_rows(*c, "SELECT id, card_stale FROM writing_styles WHERE id IN (10, 11)"),
              (Names{"10|1", "11|0"}));

    exec(*c, "DELETE FROM writing_styles WHERE id = 10");
    // The two cards of style 10 went with their style, leaving the one of style 11.
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM style_cards"), 1);
}

TEST_F(SchemaTest, RunningTheRunnerTwiceChangesNothing) {
    ASSERT_TRUE(migrate().has_value());
    // Taken after the first full run, when the file is already at version 8.
    const auto first = test::dump(*open());
    ASSERT_TRUE(migrate().has_value());
    // An equal dump means that no seed row was inserted twice and no object was made again.
    EXPECT_EQ(test::dump(*open()), first);
}

}  // namespace
}  // namespace tolvane::db
