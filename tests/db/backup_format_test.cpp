/*
 * Pins the text form of a backup in both directions, without a database. The writer is compared
 * byte for byte with a literal, and the reader has to turn that literal back into an equal
 * structure. The refusal table fixes the wording and the line and column of the errors, mostly
 * with small changes to one minimal valid document. The remaining tests cover the version check
 * that follows a successful read, and the helpers for dialog titles, dates and file names.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "src/db/backup/backup.hpp"
#include "src/db/backup/reader.hpp"
#include "src/db/backup/records.hpp"

namespace tolvane::db::backup {
namespace {

// Fills one row or less per list, but with the awkward values: a negative timestamp, absent
// optionals and a text holding the characters JSON treats specially. The optional members are all
// set, some to empty values, because the round trip compares them with what the reader makes of
// null and [].
DatabaseBackup small_backup() {
    DatabaseBackup b;
    b.exported_at = 1700000000;
    b.settings = {{"theme", "dark"}};
    b.generations = {{3, "p", "a\nb \"q\" \\ / \x01\x7f é\t\b\f\r", -5, std::nullopt}};
    b.contacts = {
        {1, "Bob", std::nullopt, "B", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    // The outer optional is set and the inner one is empty, which is the form that null reads back
    // as. Left unset, it would be written the same but would not compare equal afterwards.
    b.company_kit.emplace(std::nullopt);
    b.category_defaults.emplace();
    b.learning.emplace();
    b.style_cards = std::vector<StyleCard>{{10, "en", "c", true, 3, 4}};
    return b;
}

constexpr std::string_view kSmallBackupText = R"({
  "version": 1,
  "exported_at": 1700000000,
  "settings": [
    {
      "key": "theme",
      "value": "dark"
    }
  ],
  "generations": [
    {
      "id": 3,
      "prompt": "p",
      "text": "a\nb \"q\" \\ / \u0001)"
                                              "\x7f"
                                              R"( é\t\b\f\r",
      "timestamp": -5,
      "options": null
    }
  ],
  "snippets": [],
  "contacts": [
    {
      "id": 1,
      "name": "Bob",
      "family_name": null,
      "nickname": "B",
      "position": null,
      "tone": null,
      "language": null,
      "salutation": null
    }
  ],
  "app_categories": [],
  "task_recipes": [],
  "writing_styles": [],
  "company_kit": null,
  "category_defaults": [],
  "learning": {
    "events": [],
    "preferences": [],
    "asks": []
  },
  "style_cards": [
    {
      "style_id": 10,
      "language": "en",
      "card": "c",
      "stale": true,
      "sample_words": 3,
      "updated_at": 4
    }
  ]
})";

TEST(BackupWriter, WritesTheExactLayout) {
    auto text = write_backup(small_backup());
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, kSmallBackupText);
    // The file ends at the brace, with no line feed after it.
    EXPECT_EQ(text->back(), '}');
}

TEST(BackupWriter, ReadsBackWhatItWrote) {
    auto read = read_backup(kSmallBackupText);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, small_backup());
}

TEST(BackupWriter, RefusesTextThatIsNotUtf8) {
    DatabaseBackup b;
    // 0xC3 opens a two-byte sequence that "(" cannot continue. The index counts bytes within this
    // one string: b, a, d and the space come first, so it is 4.
    b.snippets = {{1, "bad \xC3(", "x"}};
    auto text = write_backup(b);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "invalid UTF-8 byte at index 4: 0xC3");
}

TEST(BackupWriter, OptionalMembersNotGivenAreNull) {
    auto text = write_backup(DatabaseBackup{});
    ASSERT_TRUE(text.has_value());
    // The "\n}" at the end of the pattern also makes style_cards the last member.
    EXPECT_NE(text->find("\"company_kit\": null,\n  \"category_defaults\": null,\n  \"learning\": "
                         "null,\n  \"style_cards\": null\n}"),
              std::string::npos);
}

// The nine members every backup must have, with empty lists.
std::string minimal(std::string_view version = "1", std::string_view extra = "") {
    return std::string("{\"version\": ") + std::string(version) +
           ", \"exported_at\": 0, \"settings\": [], \"generations\": [], \"snippets\": [], "
           "\"contacts\": [], \"app_categories\": [], \"task_recipes\": [], "
           "\"writing_styles\": []" +
           std::string(extra) + "}";
}

// The position in a message points at what was refused: a value at its first character, a
// duplicate at the opening quote of its second name, a missing field at the brace that closes its
// object, and an early end one column past the last character.
TEST(BackupReader, RefusesWhatIsNotABackup) {
    struct Case {
        std::string input;
        std::string error;
    };
    // Some rows show less obvious rules. A carriage return does not start a new line, so the x
    // after the line feed, a tab, \r and a space is at column 4. Names are matched by case, so
    // "Version" is merely unknown, yet an unknown name may not be repeated either. Nesting is
    // limited inside unknown members too: the brackets start at column 21, so column 148 is the
    // 128th of them.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"\xEF\xBB\xBF" + minimal(), "expected value at line 1 column 1"},
        {"[]", "invalid type: sequence, expected struct DatabaseBackup at line 1 column 1"},
        {minimal() + " \n\t\r x", "trailing characters at line 2 column 4"},
        {minimal() + "{}", "trailing characters at line 1 column 164"},
        {"{\"version\": 1}", "missing field `exported_at` at line 1 column 14"},
        {minimal("\"1\""), "invalid type: string, expected a 32-bit integer at line 1 column 13"},
        {minimal("1.0"),
         "invalid type: floating point `1.0`, expected a 32-bit integer at line 1 "
         "column 13"},
        {minimal("1e0"),
         "invalid type: floating point `1e0`, expected a 32-bit integer at line 1 "
         "column 13"},
        {minimal("2147483648"),
         "invalid value: integer `2147483648`, expected a 32-bit integer at line 1 column 13"},
        {minimal("01"), "invalid number at line 1 column 14"},
        {minimal("null"), "invalid type: null, expected a 32-bit integer at line 1 column 13"},
        {minimal("1", ", \"snippets\": []"), "duplicate field `snippets` at line 1 column 165"},
        {minimal("1", ", \"Version\": 1, \"unknown\": 1, \"unknown\": 2"),
         "duplicate field `unknown` at line 1 column 193"},
        {minimal("1", ", \"learning\": {\"events\": [{\"id\": 1, \"ts\": 2, \"kind\": \"run\"}]}"),
         "missing field `data` at line 1 column 221"},
        {minimal("1",
                 ", \"style_cards\": [{\"style_id\": 1, \"language\": \"\", \"card\": \"x\", "
                 "\"stale\": 1}]"),
         "invalid type: integer `1`, expected a boolean at line 1 column 235"},
        {minimal("1", ", \"company_kit\": {}"), "missing field `name` at line 1 column 181"},
        {"{\"version\": 1, \"exported_at\": 0, \"settings\": null}",
         "invalid type: null, expected a list at line 1 column 46"},
        {"{\"version\": 1, \"exported_at\": 0, \"settings\": [{\"key\": \"a\"}]}",
         "missing field `value` at line 1 column 58"},
        {"{\"version\": 1, \"exported_at\": 0, \"settings\": [7]}",
         "invalid type: integer `7`, expected struct SettingRow at line 1 column 47"},
        {"{\"version\": 1, \"exported_at\": 0, \"settings\": [{\"key\": \"\\ud800\", \"value\": "
         "\"\"}]}",
         "lone leading surrogate in hex escape at line 1 column 56"},
        {"{\"version\": 1, \"exported_at\": 0, \"settings\": [{\"key\": \"\xFF\", \"value\": "
         "\"\"}]}",
         "invalid UTF-8 at line 1 column 56"},
        {"{\"version\": 1,\n \"exported_at\": 0, \"settings\": [{\"key\": \"a\nb\"}]}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 43"},
        {"{\"version\": 1, \"x\": " + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded at line 1 column 148"},
        {"{\"version\": 1, \"exported_at\": 0", "EOF while parsing an object at line 1 column 32"},
    };
    for (const Case& c : cases) {
        auto read = read_backup(c.input);
        // Must stop here: error() may not be read from a result that holds a value.
        ASSERT_FALSE(read.has_value()) << c.input;
        EXPECT_EQ(read.error(), c.error) << c.input;
    }
}

TEST(BackupReader, ReadsWhatMayBeMissingOrSurprising) {
    // Lists two members a second time after those that minimal() already wrote.
    const std::string text = minimal(
        "1",
        ", \"extra\": {\"deep\": [1, 2.5, null, \"x\"]}, \"writing_styles\": [], "
        "\"generations\": [{\"id\": 1, \"prompt\": \"p\", \"text\": \"t\", \"timestamp\": 2, "
        "\"Prompt\": 5}]");
    // Repeating `writing_styles` and `generations` above is refused; take them out once.
    EXPECT_FALSE(read_backup(text).has_value());

    // One document for the lenient side of the reader: unknown members at two levels, optional
    // fields left out or null, escaped text, and whitespace after the last brace.
    auto read = read_backup(
        "{\"version\": 1, \"exported_at\": -1, \"settings\": [], \"generations\": [{\"id\": 1, "
        "\"prompt\": \"p\", \"text\": \"\\u00e9\\ud83d\\ude00\\/\", \"timestamp\": 2, \"other\": "
        "{}}], \"snippets\": [], \"contacts\": [{\"id\": 2, \"name\": \"n\", \"tone\": null}], "
        "\"app_categories\": [{\"id\": 1, \"app_name\": \"a\", \"category\": \"c\", \"tone\": "
        "\"\"}], \"task_recipes\": [{\"id\": 1, \"name\": \"n\", \"icon\": \"i\", \"instruction\": "
        "\"\"}], \"writing_styles\": [{\"id\": 1, \"name\": \"s\", \"samples\": \"\", "
        "\"is_protected\": null, \"card_stale\": null}], \"company_kit\": {\"name\": \"K\"}, "
        "\"learning\": null, \"style_cards\": null, \"unknown\": [[[]]]}  \r\n\t");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->exported_at, -1);
    EXPECT_EQ(read->generations[0].text, "é\xF0\x9F\x98\x80/");
    // Not in the input: this row names no match_kind, and gets the default.
    EXPECT_EQ(read->app_categories[0].match_kind, "app");
    EXPECT_FALSE(read->task_recipes[0].hidden);
    // Null for these two switches reads as false, unlike the null lists further down, which stay
    // unset.
    EXPECT_EQ(read->writing_styles[0].is_protected, false);
    EXPECT_EQ(read->writing_styles[0].card_stale, false);
    ASSERT_TRUE(read->company_kit.has_value() && read->company_kit->has_value());
    // The kit in the input has only a name; source and version are defaults.
    EXPECT_EQ((*read->company_kit)->source, "own");
    EXPECT_EQ((*read->company_kit)->version, 1);
    // Left out here, while learning and style_cards are null: for these three, both forms read as
    // unset.
    EXPECT_FALSE(read->category_defaults.has_value());
    EXPECT_FALSE(read->learning.has_value());
    EXPECT_FALSE(read->style_cards.has_value());

    // The kit's three readings: missing, null, a kit.
    EXPECT_FALSE(read_backup(minimal())->company_kit.has_value());
    auto null_kit = read_backup(minimal("1", ", \"company_kit\": null"));
    // Guards the inner test, which would look into an empty optional if null were read like a
    // missing member.
    ASSERT_TRUE(null_kit->company_kit.has_value());
    EXPECT_FALSE(null_kit->company_kit->has_value());
}

TEST(BackupFile, VersionIsTestedOnlyAfterAGoodRead) {
    EXPECT_EQ(parse_backup_text(minimal("2")).error(), "BACKUP_UNSUPPORTED_VERSION: 2");
    EXPECT_EQ(parse_backup_text(minimal("-3")).error(), "BACKUP_UNSUPPORTED_VERSION: -3");
    // The version is unsupported here too, but the missing list is reported, since the whole
    // document is read first.
    EXPECT_EQ(parse_backup_text("{\"version\": 2, \"exported_at\": 0}").error(),
              "BACKUP_INVALID: missing field `settings` at line 1 column 32");
}

TEST(BackupHelpers, DialogTitles) {
    EXPECT_EQ(dialog_title_or_default(std::nullopt, "Def"), "Def");
    // Trimming goes beyond ASCII: these bytes are an ideographic space, so nothing is left and the
    // default is used. The next case ends in a no-break space.
    EXPECT_EQ(dialog_title_or_default(" \t\xE3\x80\x80", "Def"), "Def");
    EXPECT_EQ(dialog_title_or_default("  Sichern \xC2\xA0", "Def"), "Sichern");
}

TEST(BackupHelpers, DateStampIsTheUtcDay) {
    EXPECT_EQ(backup_date_stamp(0), "1970-01-01");
    // Times before 1970 give the first day rather than 1969-12-31.
    EXPECT_EQ(backup_date_stamp(-100), "1970-01-01");
    // 00:30 on 2 March in a zone one hour ahead of UTC is still 1 March in UTC.
    EXPECT_EQ(backup_date_stamp(1709335800 - 3600), "2024-03-01");
    // 1709337600 is 19784 * 86400, so exactly midnight: the new day starts with this second.
    EXPECT_EQ(backup_date_stamp(1709337600), "2024-03-02");
    // The last second whose year still has four digits.
    EXPECT_EQ(backup_date_stamp(253402300799), "9999-12-31");
}

TEST(BackupHelpers, ExtensionIsAddedOnlyWhenThereIsNone) {
    // Only the last part of the path counts, so the dot in /d.x/backup is no extension. Neither is
    // the dot that starts a hidden file's name, while a dot at the end is enough to leave the name
    // alone.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/d/backup", "/d/backup.json"},     {"/d/.hidden", "/d/.hidden.json"},
        {"/d/notes.txt", "/d/notes.txt"},    {"/d/ends.", "/d/ends."},
        {"/d.x/backup", "/d.x/backup.json"}, {"/d/a.b.json", "/d/a.b.json"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(with_backup_extension(in).string(), out) << in;
}

}  // namespace
}  // namespace tolvane::db::backup
