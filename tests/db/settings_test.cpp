/*
 * Reads, writes, lists and deletes settings through a migrated pool, and checks the error texts
 * when the table is gone. The fixture opens a database for each test and closes the pool
 * afterwards. A last test, which needs no database, checks the JSON form of a row.
 */
#include "src/db/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/db/open.hpp"
#include "tests/db/db_test_support.hpp"

namespace tolvane::db {
namespace {

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = connect_and_migrate(tmp / "tolvane.db");
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can dereference
        // pool without a check. TearDown still runs, which is why it tests pool first.
        ASSERT_TRUE(opened.has_value()) << opened.error();
        pool.emplace(std::move(*opened));
    }
    void TearDown() override {
        if (pool) pool->close();
    }
    // Uses a second connection to the same file, so the pool stays open and its next statement
    // finds the table missing.
    void drop_settings() {
        auto raw = test::raw_open(tmp / "tolvane.db");
        test::exec(*raw, "DROP TABLE settings");
    }

    // Members are destroyed in reverse order, so the pool goes before the directory that holds its
    // file.
    test::TempDir tmp;
    std::optional<Pool> pool;
};

TEST_F(SettingsTest, ReadWriteDeleteRoundTrip) {
    // The result has two layers: an absent key is a success that holds nullopt, while a database
    // failure would make value() throw.
    EXPECT_EQ(read_setting(*pool, "theme").value(), std::nullopt);

    ASSERT_TRUE(write_setting(*pool, "theme", "dark"));
    EXPECT_EQ(read_setting(*pool, "theme").value(), "dark");
    ASSERT_TRUE(write_setting(*pool, "theme", "light"));
    EXPECT_EQ(read_setting(*pool, "theme").value(), "light");

    // The empty text is a value, not a missing row.
    ASSERT_TRUE(write_setting(*pool, "signature", ""));
    EXPECT_EQ(read_setting(*pool, "signature").value(), std::optional<std::string>(""));

    // Keys compare exactly.
    EXPECT_EQ(read_setting(*pool, "Theme").value(), std::nullopt);

    ASSERT_TRUE(delete_setting(*pool, "theme"));
    EXPECT_EQ(read_setting(*pool, "theme").value(), std::nullopt);
    EXPECT_TRUE(delete_setting(*pool, "theme")) << "deleting a missing key is no error";
}

TEST_F(SettingsTest, KeysAndValuesAreDataNotSql) {
    const std::string key = "x'); DROP TABLE settings; --";
    // The explicit length of 9 keeps the NUL and the "e" after it. Without it the string would end
    // after 7 characters.
    const std::string value("a\"b'c\nd\0e", 9);
    ASSERT_TRUE(write_setting(*pool, key, value));
    EXPECT_EQ(read_setting(*pool, key).value(), value);
    // Listing the rows also shows that the table outlived a key containing DROP TABLE.
    auto rows = read_all_settings(*pool).value();
    EXPECT_TRUE(std::ranges::find(rows, SettingRow{key, value}) != rows.end());
}

TEST_F(SettingsTest, ReadAllListsEveryRow) {
    ASSERT_TRUE(write_setting(*pool, "a", "1"));
    ASSERT_TRUE(write_setting(*pool, "b", ""));
    auto rows = read_all_settings(*pool).value();
    std::ranges::sort(rows, {}, &SettingRow::key);
    // Seeded rows may be there too; ours must be.
    EXPECT_TRUE(std::ranges::find(rows, SettingRow{"a", "1"}) != rows.end());
    EXPECT_TRUE(std::ranges::find(rows, SettingRow{"b", ""}) != rows.end());
}

TEST_F(SettingsTest, FailuresUseTheirPhrases) {
    drop_settings();
    const std::string cause = "no such table: settings";
    EXPECT_EQ(read_setting(*pool, "k").error(), "DB_ERROR: Failed to get setting: " + cause);
    EXPECT_EQ(write_setting(*pool, "k", "v").error(), "DB_ERROR: Failed to save setting: " + cause);
    // Deleting reports the same phrase as saving, while the two reads have phrases of their own.
    EXPECT_EQ(delete_setting(*pool, "k").error(), "DB_ERROR: Failed to save setting: " + cause);
    EXPECT_EQ(read_all_settings(*pool).error(), "DB_ERROR: Failed to get all settings: " + cause);
}

TEST(SettingRowJson, KeyThenValue) {
    // ordered_json keeps members in the order they were added, so the dump shows the order used by
    // the conversion.
    nlohmann::ordered_json json = SettingRow{"uiLanguage", "de"};
    EXPECT_EQ(json.dump(), R"({"key":"uiLanguage","value":"de"})");
}

}  // namespace
}  // namespace tolvane::db
