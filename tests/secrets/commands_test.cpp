/*
 * Tests the settings commands from their JSON arguments down to the settings table, the credential
 * store and the history pass. The start helper hands the pool, the key store and a policy to a new
 * app, and has to run before the first call. Answers come back as JSON or an error text, while the
 * table and credential helpers look behind the commands at what was really stored. API keys go
 * through the key store with its cache, and other names go to the table.
 */
#include "src/secrets/commands.hpp"

#include <gtest/gtest.h>

#include "src/db/retention.hpp"
#include "tests/desktop/fixture.hpp"
#include "tests/secrets/support.hpp"

namespace tolvane::secrets {
namespace {

using desktop::Json;
using test::CredentialMode;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr std::int64_t kDay = db::kDayMillis;

// The commands as the page calls them: through the registry, on the app's workers.
class SettingsCommandsTest : public test::KeyStoreTest {
  protected:
    // Without with_db the DbState is left out, so that a command which needs it answers with the
    // missing-state error. A second start replaces the shell, and with it the policy.
    void start(lib::PolicyState policy = {}, bool with_db = true) {
        desktop::Builder builder;
        if (with_db) builder.manage(db::DbState{*pool});
        builder.manage(secrets);
        builder.manage(std::move(policy));
        register_settings_commands(builder.commands());
        shell.emplace(std::move(builder));
    }
    desktop::Answer call(const std::string& command, Json args = Json::object()) {
        return shell->call(command, std::move(args));
    }
    Json ok(const std::string& command, Json args = Json::object()) {
        auto answer = call(command, std::move(args));
        // The error is read only when the expectation fails, which matters because an answer that
        // holds a value has no error to read. ASSERT_TRUE cannot be used here, since the function
        // returns a value.
        EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error();
        // The placeholder lets the test go on after a failed call and makes any comparison with
        // the real value fail too.
        return answer.value_or(Json("<failed>"));
    }
    void add_generation(std::int64_t ts) {
        db::test::exec(*raw,
                       "INSERT INTO generations (prompt, text, timestamp) VALUES ('p', 't', " +
                           std::to_string(ts) + ")");
    }
    std::int64_t generations() {
        return db::test::query_int(*raw, "SELECT COUNT(*) FROM generations");
    }

    std::optional<desktop::testing::Fixture> shell;
};

TEST_F(SettingsCommandsTest, PlainSettings) {
    start();
    EXPECT_EQ(ok("get_setting", {{"key", "theme"}}), Json(nullptr));
    EXPECT_EQ(ok("save_setting", {{"key", "theme"}, {"value", "dark"}}), Json(nullptr));
    EXPECT_EQ(ok("get_setting", {{"key", "theme"}}), Json("dark"));
    // An empty text is a stored value and reads back as such, while a key that was never saved
    // reads as null.
    ok("save_setting", {{"key", "signature"}, {"value", ""}});
    EXPECT_EQ(ok("get_setting", {{"key", "signature"}}), Json(""));

    // The policy fixing a switch does not stop the setting from being stored.
    ok("save_setting", {{"key", "localOnly"}, {"value", "true"}});
    EXPECT_EQ(table("localOnly"), "true");
}

TEST_F(SettingsCommandsTest, ApiKeysGoToTheStore) {
    start();
    EXPECT_EQ(ok("get_setting", {{"key", "openaiKey"}}), Json(nullptr));
    ok("save_setting", {{"key", "openaiKey"}, {"value", "sk-SECRET"}});
    // The key must be in the store alone, with no second copy in the table.
    EXPECT_EQ(table("openaiKey"), std::nullopt);
    EXPECT_EQ(credential("openaiKey"), "sk-SECRET");
    EXPECT_EQ(ok("get_setting", {{"key", "openaiKey"}}), Json("sk-SECRET"));
    EXPECT_EQ(ok("get_secret_storage"), Json("keychain"));

    // A name that differs in case is an ordinary setting.
    ok("save_setting", {{"key", "OpenaiKey"}, {"value", "plain"}});
    EXPECT_EQ(table("OpenaiKey"), "plain");
}

TEST_F(SettingsCommandsTest, ApiKeysWithTheStoreUnavailable) {
    store->set_mode(CredentialMode::Unavailable);
    // This row cannot move into a store that is unavailable, so it stays in the table and the
    // storage is reported as the database.
    row("geminiKey", "gm-SECRET");
    start();
    // The first key command triggers the load, and the load prints the warning, so the capture
    // goes around this call. The warning must not contain the key from the row above.
    CaptureStderr();
    EXPECT_EQ(ok("get_secret_storage"), Json("database"));
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;

    ok("save_setting", {{"key", "claudeKey"}, {"value", "cl-SECRET"}});
    EXPECT_EQ(table("claudeKey"), "cl-SECRET");
    EXPECT_EQ(ok("get_setting", {{"key", "claudeKey"}}), Json("cl-SECRET"));
    // While keys live in the table, clearing one stores an empty text, so it reads back as "" and
    // not as null.
    ok("save_setting", {{"key", "geminiKey"}, {"value", ""}});
    EXPECT_EQ(ok("get_setting", {{"key", "geminiKey"}}), Json(""));

    Json all = ok("get_all_settings");
    EXPECT_EQ(all["claudeKey"], "cl-SECRET");
    EXPECT_EQ(all["geminiKey"], "");
}

TEST_F(SettingsCommandsTest, AllSettingsListRowsAndKeys) {
    put_credential("claudeKey", "cl-SECRET");
    start();
    ok("save_setting", {{"key", "theme"}, {"value", "dark"}});
    // This call fills the cache before the stale row is added. A row present at load time would be
    // moved into the store and win over the credential.
    ASSERT_EQ(ok("get_secret_storage"), Json("keychain"));
    // A row left beside a cached key loses to the cache.
    row("claudeKey", "stale");
    Json all = ok("get_all_settings");
    EXPECT_EQ(all["theme"], "dark");
    EXPECT_EQ(all["claudeKey"], "cl-SECRET");
    for (auto absent : {"openaiKey", "geminiKey", "openrouterKey", "customKey"}) {
        EXPECT_FALSE(all.contains(absent)) << absent;
    }
    // The key claudeKey has both a row and a cached value but appears once, so the sizes agree.
    EXPECT_EQ(all.size(), db::read_all_settings(*pool).value().size())
        << "every row, the cached key in place of its row";
}

TEST_F(SettingsCommandsTest, LoadingErrorFailsTheKeyCommands) {
    row("openaiKey", "sk-SECRET");
    row("theme", "dark");
    // Deletes are refused before the first load, so the move of the openaiKey row fails at its
    // last step, when the row should go.
    refuse_setting_deletes();
    start();
    const std::string failure = "DB_ERROR: Failed to save setting: deletes refused";
    // A failed load is not remembered, so each of these key commands tries it again and meets the
    // same refusal.
    EXPECT_EQ(call("get_all_settings").error(), failure);
    EXPECT_EQ(call("get_setting", {{"key", "openaiKey"}}).error(), failure);
    EXPECT_EQ(call("save_setting", {{"key", "openaiKey"}, {"value", "x"}}).error(), failure);
    EXPECT_EQ(call("get_secret_storage").error(), failure);
    // Other settings do not need the keys.
    EXPECT_EQ(ok("get_setting", {{"key", "theme"}}), Json("dark"));
}

TEST_F(SettingsCommandsTest, SavingTheRetentionRunsThePass) {
    const std::int64_t now = db::now_millis();
    struct Case {
        const char* name;
        lib::PolicyState policy;
        std::string key;
        std::string value;
        std::int64_t left;  // of entries 10 days, 5 days and 1 minute old
    };
    lib::PolicyState history_off;
    history_off.disable_history = true;
    lib::PolicyState seven;
    seven.history_retention_days = lib::PolicyState::Retention{7u};
    // With 7 days the entry of 10 days goes, while those of 5 days and 1 minute stay, which leaves
    // 2. The same happens when 30 is saved under a policy of 7. A policy that disables history
    // leaves 0 although 30 was saved.
    const Case cases[] = {
        {"7 days", {}, "historyRetentionDays", "7", 2},
        {"empty keeps forever", {}, "historyRetentionDays", "", 3},
        {"policy 7 beats 30", seven, "historyRetentionDays", "30", 2},
        {"policy disableHistory empties", history_off, "historyRetentionDays", "30", 0},
        {"historyDisabled deletes nothing", {}, "historyDisabled", "true", 3},
        {"another spelling is an ordinary key", {}, "HistoryRetentionDays", "1", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so entries and settings from the case before have to go
        // first.
        db::test::exec(*raw, "DELETE FROM generations; DELETE FROM settings;");
        add_generation(now - 10 * kDay);
        add_generation(now - 5 * kDay);
        add_generation(now - 60'000);
        // The policy is handed over when the app is built, so each case needs a new shell.
        shell.reset();
        start(c.policy);
        EXPECT_EQ(ok("save_setting", {{"key", c.key}, {"value", c.value}}), Json(nullptr));
        // The count is read right after the answer, so the pass has to be finished before the
        // command answers.
        EXPECT_EQ(generations(), c.left);
        // The table keeps the value as the page sent it, also where the policy decides the
        // outcome.
        EXPECT_EQ(table(c.key), c.value);
    }
}

TEST_F(SettingsCommandsTest, FailedPassKeepsTheNewValue) {
    start();
    // Only the table the pass works on is dropped. The setting is written first and the pass runs
    // after it, so the page gets an error although the new value is stored.
    db::test::exec(*raw, "DROP TABLE generations");
    EXPECT_EQ(call("save_setting", {{"key", "historyRetentionDays"}, {"value", "7"}}).error(),
              "DB_ERROR: Failed to delete old history: no such table: generations");
    EXPECT_EQ(table("historyRetentionDays"), "7");
}

TEST_F(SettingsCommandsTest, DispatcherTexts) {
    start({}, /*with_db=*/false);
    EXPECT_EQ(call("get_setting", {{"key", "theme"}}).error(),
              "state not managed for field `dbState` on command `get_setting`. You must call "
              "`.manage()` before using this command");
    shell.reset();
    start();
    // The two malformed calls below name the argument at fault: a key that is left out, and a
    // number that is not turned into the text "7".
    EXPECT_EQ(call("get_setting").error(),
              "invalid args `key` for command `get_setting`: command get_setting missing "
              "required key key");
    EXPECT_EQ(call("save_setting", {{"key", "theme"}, {"value", 7}}).error(),
              "invalid args `value` for command `save_setting`: invalid type: integer `7`, "
              "expected a string");
}

}  // namespace
}  // namespace tolvane::secrets
