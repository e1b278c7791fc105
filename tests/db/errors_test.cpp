/*
 * Checks how database failures become error texts and codes, how schema changes guard themselves,
 * and how category defaults are bound. The failures are mostly real ones, provoked on a scratch
 * SQLite file, so the tests also depend on SQLite's own wording. Each fixture test starts with an
 * empty file and creates the tables it needs; the text-format test needs no database.
 */
#include "src/db/errors.hpp"

#include <gtest/gtest.h>

#include "tests/db/db_test_support.hpp"

namespace tolvane::db {
namespace {

using test::exec;
using test::query_rows;

// Runs a statement that has to fail and hands back its error. If it succeeds, the test is marked
// as failed and an empty SqlError lets the remaining checks run.
SqlError failure_of(Connection& c, std::string_view sql) {
    auto done = c.execute(sql);
    EXPECT_FALSE(done.has_value()) << sql;
    return done ? SqlError{} : done.error();
}

class ErrorsTest : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order, so dir must stay above c: the connection closes
    // before the folder is removed.
    test::TempDir dir;
    std::unique_ptr<Connection> c = test::raw_open(dir / "t.db");
};

TEST(DbError, FormsKeepPhraseAndCauseWhole) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    const Case cases[] = {
        {db_error("save contact", "database is locked"),
         "DB_ERROR: Failed to save contact: database is locked"},
        // Only the first ": " separates code and detail; the cause keeps its own.
        {db_error("save contact", "disk I/O error: short write"),
         "DB_ERROR: Failed to save contact: disk I/O error: short write"},
        {db_error(" odd ", " spaced\ncause "), "DB_ERROR: Failed to  odd :  spaced\ncause "},
        {learning_db_error("save learning event", "database is locked"),
         "DB_ERROR: save learning event: database is locked"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// A NOT NULL or CHECK failure is a constraint failure too, so is_unique_violation has to tell them
// apart by more than that. The hand-made error with the lower-case message shows that the match on
// SQLite's wording is case-sensitive.
TEST_F(ErrorsTest, UniqueViolationIsRecognisedOnlyInSqlitesWording) {
    exec(*c,
         "CREATE TABLE snippets (id INTEGER PRIMARY KEY, title TEXT NOT NULL UNIQUE, n INTEGER "
         "CHECK (n > 0)); INSERT INTO snippets (title, n) VALUES ('a', 1)");
    const SqlError unique = failure_of(*c, "INSERT INTO snippets (title, n) VALUES ('a', 1)");
    // The first row received id 1, so this insert collides on the primary key with a new title.
    // SQLite words that as a UNIQUE failure as well.
    const SqlError primary =
        failure_of(*c, "INSERT INTO snippets (id, title, n) VALUES (1, 'b', 1)");
    const SqlError not_null = failure_of(*c, "INSERT INTO snippets (title, n) VALUES (NULL, 1)");
    const SqlError check = failure_of(*c, "INSERT INTO snippets (title, n) VALUES ('c', 0)");

    EXPECT_TRUE(is_unique_violation(unique)) << unique.message;
    EXPECT_TRUE(is_unique_violation(primary)) << primary.message;
    EXPECT_FALSE(is_unique_violation(not_null));
    EXPECT_FALSE(is_unique_violation(check));
    EXPECT_FALSE(is_unique_violation(SqlError{SQLITE_CONSTRAINT, "unique constraint failed: x"}));

    EXPECT_EQ(command_db_error("save_snippet", "save snippet", unique), "SNIPPET_TITLE_EXISTS");
    // The same snippets error yields the writing style code here: the command name chooses the
    // code, not the table named in the message.
    EXPECT_EQ(command_db_error("update_writing_style", "update writing style", unique),
              "WRITING_STYLE_NAME_EXISTS");
    // Even a command that has a uniqueness code falls back to the general text when the failure is
    // of another kind.
    EXPECT_EQ(command_db_error("save_snippet", "save snippet", not_null),
              "DB_ERROR: Failed to save snippet: " + not_null.message);
    // A command without a uniqueness code reports the failure text.
    EXPECT_EQ(command_db_error("save_contact", "save contact", unique),
              "DB_ERROR: Failed to save contact: " + unique.message);
}

// Calling ensure_column again, or for a column the table was created with, must succeed and change
// nothing. That makes it repeatable on files that already have part of the columns.
TEST_F(ErrorsTest, EnsureColumnAddsOnlyWhatIsMissing) {
    exec(*c,
         "CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, tone TEXT);"
         "INSERT INTO contacts (name) VALUES ('Ann')");
    ASSERT_TRUE(ensure_column(*c, "contacts", "language", "TEXT").has_value());
    ASSERT_TRUE(ensure_column(*c, "contacts", "language", "TEXT").has_value());
    ASSERT_TRUE(ensure_column(*c, "contacts", "tone", "TEXT").has_value());
    // SQLite appends an added column at the end, so language follows tone, and the row that was
    // there before reads NULL in it.
    EXPECT_EQ(test::column_names(*c, "contacts"),
              (std::vector<std::string>{"id", "name", "tone", "language"}));
    EXPECT_EQ(query_rows(*c, "SELECT name, language FROM contacts"),
              std::vector<std::string>{"Ann|NULL"});

    exec(*c,
         "CREATE TABLE writing_styles (id INTEGER PRIMARY KEY, samples TEXT);"
         "INSERT INTO writing_styles (samples) VALUES ('x')");
    // SQLite adds a NOT NULL column only with a default that is not NULL; the existing row then
    // reads 0.
    ASSERT_TRUE(ensure_column(*c, "writing_styles", "card_stale", "INTEGER NOT NULL DEFAULT 0")
                    .has_value());
    EXPECT_EQ(query_rows(*c, "SELECT card_stale FROM writing_styles"),
              std::vector<std::string>{"0"});
}

TEST_F(ErrorsTest, EnsureColumnRefusesNamesThatAreNotTheProgramsOwn) {
    exec(*c, "CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    struct Case {
        std::string_view table, column, definition;
    };
    // The first three cases smuggle extra SQL in through the column, the table and the definition
    // in turn. The last two are harmless SQL but still refused: language is accepted as TEXT in
    // the test above, so INTEGER fails on the definition, and secret is an unknown column.
    const Case cases[] = {
        {"contacts", "nickname TEXT; DROP TABLE contacts; --", "TEXT"},
        {"contacts; DROP TABLE contacts", "language", "TEXT"},
        {"contacts", "language", "TEXT; DROP TABLE contacts"},
        {"contacts", "language", "INTEGER"},
        {"contacts", "secret", "TEXT"},
    };
    for (const Case& k : cases) {
        auto added = ensure_column(*c, k.table, k.column, k.definition);
        ASSERT_FALSE(added.has_value()) << k.table << "." << k.column;
        EXPECT_TRUE(added.error().starts_with("Failed to add ")) << added.error();
    }
    // The table still exists with its two columns, so no refused call ran even a part of its text.
    EXPECT_EQ(test::column_names(*c, "contacts"), (std::vector<std::string>{"id", "name"}));
}

// Here generations.options passes the name check, and the failure comes from SQLite because the
// table does not exist. The message joins the routine's own prefix to SQLite's text.
TEST_F(ErrorsTest, SchemaRoutinesNameTheirFailure) {
    auto missing_table = ensure_column(*c, "generations", "options", "TEXT");
    ASSERT_FALSE(missing_table.has_value());
    EXPECT_EQ(missing_table.error(),
              "Failed to add generations.options: no such table: generations");

    // The trailing comma is a syntax error. The last argument is just the label shown in
    // parentheses in the message.
    auto bad = run_schema_statement(*c, "CREATE TABLE x (a,)", "settings");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("Failed to run migration (settings): ")) << bad.error();
    EXPECT_NE(bad.error().find("syntax error"), std::string::npos) << bad.error();

    EXPECT_TRUE(run_schema_statement(*c, "CREATE TABLE x (a)", "x").has_value());
    EXPECT_TRUE(test::has_object(*c, "table", "x"));
}

// Parameter 1, the category, is bound by the caller, and bind_category_defaults fills 2 to 10. A
// field that is not set becomes NULL, while a set one keeps its value even when it is false or
// empty: signature = false gives 0 at position 8.
TEST_F(ErrorsTest, CategoryDefaultsBindAsTwoToTen) {
    Defaults chat;
    chat.tone = "casual";
    chat.format = "chat";
    chat.length = "short";
    chat.signature = false;
    // The empty tone has to stay an empty string, which shows as "chat||email" in the expected
    // row, and not turn into NULL.
    Defaults full{"", "email", "long", "Mine", "de", true, true, "few", "fix"};

    const std::pair<Defaults, std::string> cases[] = {
        {chat, "chat|casual|chat|short|NULL|NULL|NULL|0|NULL|NULL"},
        {full, "chat||email|long|Mine|de|1|1|few|fix"},
        {Defaults{}, "chat|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"},
    };
    for (const auto& [defaults, expected] : cases) {
        // typeof($8) reuses the signature parameter in an eleventh column. The text form of a
        // value cannot show whether a number or a string was bound, so its type is checked
        // separately.
        auto st = c->prepare("SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, typeof($8)");
        ASSERT_TRUE(st.has_value());
        st->bind(1, "chat");
        bind_category_defaults(*st, defaults);
        ASSERT_TRUE(st->step().value_or(false));
        std::string row;
        // Stops after ten columns, so the type in column 10 stays out of the compared row.
        for (int i = 0; i < 10; ++i) {
            if (i > 0) row += "|";
            row += st->column_is_null(i) ? "NULL" : st->column_text(i);
        }
        EXPECT_EQ(row, expected);
        // Tests whether signature is set, not whether it is true, so the chat case with false is
        // checked as well.
        if (defaults.signature) {
            EXPECT_EQ(st->column_text(10), "integer");
        }
    }
}

}  // namespace
}  // namespace tolvane::db
