/*
 * Moves backups between real databases and files and checks what reaches the tables. An export
 * reads the database into a structure and writes it as text; an import loads and parses a file,
 * checks it, and then replaces table contents, apart from a few settings and the members the file
 * does not carry. The tests fill a database, run one of these paths and compare query results or
 * whole dumps, which shows both what changed and what had to stay. The last test covers the file
 * writer alone, which must replace its target whole or leave it as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/db/backup/backup.hpp"
#include "src/db/backup/records.hpp"
#include "src/db/retention.hpp"
#include "tests/db/backup_test_support.hpp"

namespace tolvane::db::backup {
namespace {

namespace fs = std::filesystem;
using test::comparable_dump;
using test::rows_of;
using test::run_sql;
using test::TempDir;

const fs::path kFixtures = fs::path(TOLVANE_SOURCE_DIR) / "tests/fixtures/backup";
// In milliseconds, while the export time used below is in seconds.
constexpr std::int64_t kNow = 1'700'000'000'000;

// An error comes back as text, so a failing comparison prints its reason. The export time is
// fixed, so that two exports of equal data give equal strings.
std::string exported_text(const Pool& pool) {
    auto backup = read_database_backup(pool, 1700000000);
    if (!backup) return "read failed: " + backup.error();
    auto text = write_backup(*backup);
    return text ? *text : "write failed: " + text.error();
}

// Follows the whole path from file to database, with errors from loading and from importing handed
// on unchanged, so a test can compare either one.
std::expected<void, std::string> import_file(const Pool& pool, const fs::path& file,
                                             const lib::PolicyState& policy = {}) {
    auto backup = load_backup_file(file);
    if (!backup) return std::unexpected(backup.error());
    return import_backup(pool, policy, std::move(*backup), kNow);
}

TEST(BackupRoundTrip, ReproducesEveryTableOfAFullDatabase) {
    TempDir dir;
    Pool source = test::open_pool(dir, "source");
    run_sql(source, test::kFillEveryTable);
    const std::string text = exported_text(source);
    ASSERT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"exported_at\": 1700000000,")) << text;

    // The kept-out settings never reach the file; their case variants do.
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(text.find("\"hotkey\""), std::string::npos);
    EXPECT_EQ(text.find("\"actionHotkeys\""), std::string::npos);
    EXPECT_NE(text.find("\"Hotkey\""), std::string::npos);
    EXPECT_NE(text.find("line one\\nline \\\"two\\\" ü / \\\\ \\u0001\x7f"), std::string::npos);

    Pool target = test::open_pool(dir, "target");
    // Gives the target its own values for two of the kept settings, plus a theme and a snippet
    // that the import has to replace or remove.
    run_sql(target,
            "INSERT INTO settings (key, value) VALUES ('openaiKey', 'mine'), ('hotkey', 'F9'), "
            "('theme', 'light'); INSERT INTO snippets (title, content) VALUES ('gone', 'x')");
    auto parsed = parse_backup_text(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_TRUE(import_backup(target, {}, std::move(*parsed), kNow).has_value());

    // The kept settings differ between the two databases by design, so they are taken out of both
    // dumps. The bar after the key and the exact case matter: a row for "Hotkey" is ordinary data
    // and stays in the comparison.
    auto without_kept = [](std::vector<std::string> rows) {
        std::erase_if(rows, [](const std::string& r) {
            for (std::string_view key : kKeptSettingKeys) {
                if (r.starts_with("settings: " + std::string(key) + "|")) return true;
            }
            return false;
        });
        return rows;
    };
    EXPECT_EQ(without_kept(comparable_dump(target)), without_kept(comparable_dump(source)));
    // The target keeps its own two values, and actionHotkeys, which it never had, is not brought
    // in from the source.
    EXPECT_EQ(rows_of(target,
                      "SELECT key, value FROM settings WHERE key IN ('openaiKey', "
                      "'hotkey', 'actionHotkeys') ORDER BY key"),
              (std::vector<std::string>{"hotkey|F9", "openaiKey|mine"}));
    // A second export of the restored database is the same file.
    EXPECT_EQ(exported_text(target), text);
}

TEST(BackupRoundTrip, AStoredNullSwitchReadsBackAsFalse) {
    TempDir dir;
    Pool pool = test::open_pool(dir);
    // Puts NULL where a switch is expected. The export writes it as null, but the reader turns
    // null into false, so after the import the column holds 0 and the round trip is not exact
    // here.
    run_sql(pool, "UPDATE writing_styles SET is_protected = NULL");
    const std::string text = exported_text(pool);
    EXPECT_NE(text.find("\"is_protected\": null"), std::string::npos);
    auto parsed = parse_backup_text(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_TRUE(import_backup(pool, {}, std::move(*parsed), kNow).has_value());
    EXPECT_EQ(rows_of(pool, "SELECT name, is_protected FROM writing_styles"),
              (std::vector<std::string>{"My Style|0"}));
}

TEST(BackupImport, RefusedFilesChangeNothing) {
    struct Case {
        const char* file;
        std::string error;
    };
    // The files fail at different stages: while parsing, at the version, in the kit's validation,
    // and last in the database itself. The duplicate title is the hard case, because the import is
    // already writing when the constraint stops it, and all it did has to be undone.
    const Case cases[] = {
        {"bad-duplicate-member.json",
         "BACKUP_INVALID: duplicate field `snippets` at line 11 column 19"},
        {"bad-wrong-type.json",
         "BACKUP_INVALID: invalid type: string, expected a 64-bit integer at line 3 column 18"},
        {"bad-trailing-data.json", "BACKUP_INVALID: trailing characters at line 29 column 2"},
        {"bad-missing-member.json", "BACKUP_INVALID: missing field `id` at line 15 column 19"},
        {"bad-float-in-learning.json",
         "BACKUP_INVALID: invalid type: floating point `1.5`, expected a 64-bit integer at line "
         "29 column 160"},
        {"version-2.json", "BACKUP_UNSUPPORTED_VERSION: 2"},
        {"bad-invalid-kit.json", "BACKUP_INVALID: kit.languages[0].address is not valid"},
        {"bad-duplicate-snippet-title.json",
         "BACKUP_IMPORT_FAILED: Failed to import snippets: UNIQUE constraint failed: "
         "snippets.title"},
    };
    TempDir dir;
    Pool pool = test::open_pool(dir);
    run_sql(pool, test::kFillEveryTable);
    // Taken once for all cases, so damage done by one file would also show in those after it.
    const auto before = comparable_dump(pool);
    for (const Case& c : cases) {
        auto done = import_file(pool, kFixtures / c.file);
        ASSERT_FALSE(done.has_value()) << c.file;
        EXPECT_EQ(done.error(), c.error) << c.file;
        EXPECT_EQ(comparable_dump(pool), before) << c.file;
    }
}

TEST(BackupImport, FileSizeAndReadFailures) {
    TempDir dir;
    Pool pool = test::open_pool(dir);
    const fs::path big = dir / "big.json";
    test::write_file(big, "");
    // One byte over the limit. Growing the file this way fills it with zero bytes, without
    // building the content in memory.
    fs::resize_file(big, kMaxBackupBytes + 1);
    EXPECT_EQ(import_file(pool, big).error(), "BACKUP_TOO_LARGE");
    // Exactly the limit is still allowed. The first zero byte is then refused as JSON, hence
    // column 1.
    fs::resize_file(big, kMaxBackupBytes);  // passes the size test, then fails as JSON
    EXPECT_EQ(import_file(pool, big).error(), "BACKUP_INVALID: expected value at line 1 column 1");
    EXPECT_EQ(import_file(pool, dir / "missing.json").error(),
              "BACKUP_READ_FAILED: No such file or directory");
}

TEST(BackupImport, OlderFilesKeepWhatTheyDoNotCarryAndPassTheFilters) {
    TempDir dir;
    Pool pool = test::open_pool(dir);
    run_sql(pool, test::kFillEveryTable);
    // Recorded before the import, because these tables must come through it unchanged.
    const auto kit_before = rows_of(pool, "SELECT name FROM kit_meta");
    const auto defaults_before = rows_of(pool, "SELECT * FROM category_defaults ORDER BY 1");
    const auto learning_before = rows_of(pool, "SELECT * FROM learning_asks ORDER BY 1");

    auto done = import_file(pool, kFixtures / "good-old-format.json");
    ASSERT_TRUE(done.has_value()) << done.error();

    EXPECT_EQ(rows_of(pool, "SELECT name FROM kit_meta"), kit_before);
    EXPECT_EQ(rows_of(pool, "SELECT * FROM category_defaults ORDER BY 1"), defaults_before);
    EXPECT_EQ(rows_of(pool, "SELECT * FROM learning_asks ORDER BY 1"), learning_before);
    // Only theme is replaced; the other three rows are settings that an import leaves alone.
    EXPECT_EQ(rows_of(pool, "SELECT key, value FROM settings ORDER BY key"),
              (std::vector<std::string>{"actionHotkeys|[]", "hotkey|Control+Alt+W",
                                        "openaiKey|sk-secret", "theme|light"}));
    EXPECT_EQ(rows_of(pool, "SELECT title FROM snippets"), (std::vector<std::string>{"#hello"}));
    EXPECT_EQ(
        rows_of(pool,
                "SELECT id, category, tone, match_kind, format, humanize, emoji FROM "
                "app_categories ORDER BY id"),
        (std::vector<std::string>{"1|chat||app|NULL|NULL|NULL", "2|Email|neutral|app|NULL|1|NULL",
                                  "3|code|neutral|bundle|NULL|NULL|NULL"}));
    EXPECT_EQ(
        rows_of(pool,
                "SELECT id, name, is_protected, card_stale, corrections FROM "
                "writing_styles ORDER BY id"),
        (std::vector<std::string>{"5|Formal|0|1|NULL", "6|Plain|0|0|[]", "12|My Style|1|0|NULL"}));
    // The time is tested as a range that fits seconds: a value in milliseconds, such as
    // 1700000000000, would be far above the upper bound.
    EXPECT_EQ(rows_of(pool,
                      "SELECT style_id, language, card, stale, sample_words, "
                      "updated_at > 1000000000 AND updated_at < 100000000000 FROM "
                      "style_cards"),
              (std::vector<std::string>{"5||Be formal|1|0|1"}));
    // The twelve built-in templates are back beside the user's recipe.
    EXPECT_EQ(rows_of(pool, "SELECT COUNT(*) FROM task_recipes WHERE builtin IS NOT NULL"),
              (std::vector<std::string>{"12"}));
}

TEST(BackupImport, CarriedMembersReplaceTheirTables) {
    TempDir dir;
    Pool pool = test::open_pool(dir);
    run_sql(pool, test::kFillEveryTable);
    auto done = import_file(pool, kFixtures / "good-filters.json");
    ASSERT_TRUE(done.has_value()) << done.error();
    // The kit that filled these tables is gone: an import can empty the kit, not only replace or
    // keep it.
    EXPECT_EQ(rows_of(pool, "SELECT COUNT(*) FROM kit_meta"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(rows_of(pool, "SELECT COUNT(*) FROM kit_terms"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(rows_of(pool, "SELECT category, tone, emoji FROM category_defaults"),
              (std::vector<std::string>{"chat|slang|few"}));
    // One sum for three tables: counts cannot be negative, so 0 means that each of them is empty.
    EXPECT_EQ(rows_of(pool,
                      "SELECT (SELECT COUNT(*) FROM learning_events) + (SELECT COUNT(*) "
                      "FROM learned_preferences) + (SELECT COUNT(*) FROM learning_asks)"),
              (std::vector<std::string>{"0"}));
    // Both cards belong to style 5, so the language is what gives a fixed order.
    EXPECT_EQ(rows_of(pool,
                      "SELECT style_id, language, card, sample_words FROM style_cards "
                      "ORDER BY language"),
              (std::vector<std::string>{"5|abcdefghijkl|long|0", "5|en-gb|two|0"}));
}

TEST(BackupImport, LearningRowsAreFilteredAndRenumbered) {
    TempDir dir;
    Pool pool = test::open_pool(dir);
    run_sql(pool, test::kFillEveryTable);
    // Starts from a real export, so that every other member is valid and only the learning rows
    // below are on trial.
    auto backup = parse_backup_text(exported_text(pool));
    ASSERT_TRUE(backup.has_value());
    LearningBackup& l = *backup->learning;
    // The first and last rows differ in the case of their kind, and the two in the middle by one
    // byte of data: "Run" and 4097 bytes are dropped, 4096 bytes and "run" stay. The survivors, 42
    // and 43, are stored as 3 and 4 with their times unchanged, so the file's ids are not kept.
    l.events = {{40, 5, "Run", "{}"},
                {41, 6, "check", std::string(4097, 'x')},
                {42, 7, "check", std::string(4096, 'y')},
                {43, 8, "run", "{}"}};
    // Must not appear in the result, where only the two asks already in the export remain.
    l.asks.push_back({"ask3", "Never", 0, std::nullopt, 1});
    ASSERT_TRUE(import_backup(pool, {}, std::move(*backup), kNow).has_value());
    EXPECT_EQ(rows_of(pool, "SELECT id, ts, kind FROM learning_events ORDER BY id"),
              (std::vector<std::string>{"3|7|check", "4|8|run"}));
    EXPECT_EQ(rows_of(pool, "SELECT key FROM learning_asks ORDER BY key"),
              (std::vector<std::string>{"ask1", "ask2"}));
}

TEST(BackupImport, AKitIsValidatedAndStoredNormalised) {
    TempDir dir;
    Pool pool = test::open_pool(dir);
    auto backup = parse_backup_text(exported_text(pool));
    ASSERT_TRUE(backup.has_value());
    // Each odd value here is mended, not refused: the name is trimmed, version -2 becomes 1, the
    // unknown source becomes "own", and the update time is the import's own.
    Kit kit;
    kit.name = "  Acme  ";
    kit.version = -2;
    kit.source = "Imported";
    kit.languages = {{"en", "formal", "Hi", std::nullopt}};
    backup->company_kit.emplace(kit);
    // Passed without a move, because the same backup is changed and imported again below.
    ASSERT_TRUE(import_backup(pool, {}, *backup, kNow).has_value());
    EXPECT_EQ(rows_of(pool, "SELECT name, version, source, updated_at FROM kit_meta"),
              (std::vector<std::string>{"Acme|1|own|1700000000000"}));

    // One character over the limit, with no blanks that trimming could remove. The backup holds
    // its own copy of the kit, so the changed one has to be put in again.
    kit.name = std::string(101, 'n');
    backup->company_kit.emplace(kit);
    EXPECT_EQ(import_backup(pool, {}, *backup, kNow).error(),
              "BACKUP_INVALID: kit.name is longer than 100 characters");
    // The refused kit leaves the one from the first import in place.
    EXPECT_EQ(rows_of(pool, "SELECT name FROM kit_meta"), (std::vector<std::string>{"Acme"}));
}

TEST(BackupImport, ThePolicyClearsRestoredHistory) {
    TempDir dir;
    Pool pool = test::open_pool(dir);
    lib::PolicyState policy;
    policy.disable_history = true;
    auto done = import_file(pool, kFixtures / "good-old-format.json", policy);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(rows_of(pool, "SELECT COUNT(*) FROM generations"), (std::vector<std::string>{"0"}));
    // The policy touches history only; the snippet from the same file stays.
    EXPECT_EQ(rows_of(pool, "SELECT COUNT(*) FROM snippets"), (std::vector<std::string>{"1"}));
}

TEST(BackupExport, ReadFailuresNameTheirStep) {
    TempDir dir;
    Pool pool = test::open_pool(dir);
    run_sql(pool, "DROP TABLE style_cards");
    EXPECT_EQ(read_database_backup(pool, 0).error(),
              "DB_ERROR: Failed to fetch style cards: no such table: style_cards");
    run_sql(pool, "DROP TABLE learning_events");
    // Puts the table back, so that learning_events is the only one missing and the second message
    // can come from nowhere else.
    run_sql(pool,
            "CREATE TABLE style_cards (style_id INTEGER, language TEXT, card TEXT, stale INTEGER, "
            "sample_words INTEGER, updated_at INTEGER)");
    EXPECT_EQ(read_database_backup(pool, 0).error(),
              "DB_ERROR: read learning events: no such table: learning_events");
}

TEST(BackupFileWrite, ReplacesTheTargetOrLeavesItAlone) {
    TempDir dir;
    const fs::path target = dir / "b.json";
    test::write_file(target, "old");
    ASSERT_TRUE(write_file_replacing(target, "new").has_value());
    EXPECT_EQ(test::read_file(target), "new");
    // The listing shows that no temporary file stays behind. No pool is opened in this folder, so
    // the test knows every name in it.
    EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"b.json"}));

    // A folder in the way: the move fails, the temporary file is gone.
    fs::create_directory(dir / "taken.json");
    test::write_file(dir / "taken.json" / "inside", "keep");
    auto failed = write_file_replacing(dir / "taken.json", "data");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Is a directory");
    EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"b.json", "taken.json"}));

    // A stale temporary file of the old fixed name is never truncated.
    test::write_file(dir / "c.json.tmp", "someone else's");
    ASSERT_TRUE(write_file_replacing(dir / "c.json", "x").has_value());
    EXPECT_EQ(test::read_file(dir / "c.json.tmp"), "someone else's");

    // A missing parent folder is an error; the writer does not create it.
    EXPECT_EQ(write_file_replacing(dir / "nowhere" / "d.json", "x").error(),
              "No such file or directory");
}

}  // namespace
}  // namespace tolvane::db::backup
