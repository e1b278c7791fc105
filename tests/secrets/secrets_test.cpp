/*
 * Tests how API keys are divided between a credential store and the settings table. A load moves
 * key rows into the store and yields a cache of the keys together with the storage in use, and
 * Secrets keeps that result for later callers. When the store fails, a key stays in the table or
 * is written there, and the storage becomes Database. Store calls go through a RunBlocking
 * function, which some tests replace with one that fails. The tests then compare the store, the
 * table, the cache and the text on stderr.
 */
#include "src/secrets/secrets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "tests/secrets/support.hpp"

namespace tolvane::secrets {
namespace {

using test::CredentialMode;
using test::KeyStoreTest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Every key text of these tests holds this marker, so a leak into a message shows.
constexpr std::string_view kMarker = "SECRET";
const std::string kOpenai = "sk-openai-SECRET-1";
const std::string kClaude = "sk-claude-SECRET-2";
const std::string kGemini = "gm-SECRET-3";

// The start of the warning. The tests append the reason and a newline and compare the whole
// capture, so a second warning would fail them as well.
constexpr std::string_view kUnavailable =
    "System keychain unavailable, keeping API keys in the app database: ";

TEST(ApiKeyNames, ExactlyTheFiveWithCase) {
    for (auto name : {"openaiKey", "claudeKey", "geminiKey", "openrouterKey", "customKey"}) {
        EXPECT_TRUE(is_api_key_name(name)) << name;
    }
    // The match is exact: another case, a trailing space or a similar name makes it an ordinary
    // setting.
    for (auto name : {"OpenaiKey", "openaikey", "openaiKey ", "", "hotkey", "anthropicKey"}) {
        EXPECT_FALSE(is_api_key_name(name)) << name;
    }
    auto entry = keychain_entry("openaiKey").value();
    EXPECT_EQ(entry.service, "com.tolvane.desktop");
    EXPECT_EQ(entry.user, "api-key:openaiKey");
    // An ordinary setting has no entry, so its name cannot lead to a credential.
    EXPECT_FALSE(keychain_entry("theme").has_value());
    EXPECT_EQ(secret_storage_json(Storage::Keychain), "keychain");
    EXPECT_EQ(secret_storage_json(Storage::Database), "database");
}

TEST_F(KeyStoreTest, FirstLoadMovesTableRowsIntoTheStore) {
    row("openaiKey", kOpenai);
    // A row wins over the credential beside it. An empty row means the key was cleared, so the
    // load deletes the old credential instead of caching it.
    row("claudeKey", "");
    put_credential("claudeKey", "old-SECRET");
    put_credential("geminiKey", kGemini);
    put_credential("customKey", "");  // an empty credential counts as none

    // A load without problems must print nothing.
    CaptureStderr();
    auto cache = load_api_keys(*pool, store.get(), run);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(cache) << cache.error();

    EXPECT_EQ(cache->storage, Storage::Keychain);
    EXPECT_EQ(cache->keys, (KeyMap{{"openaiKey", kOpenai}, {"geminiKey", kGemini}}));
    EXPECT_EQ(credential("openaiKey"), kOpenai);
    EXPECT_EQ(credential("claudeKey"), std::nullopt) << "the empty row removes the credential";
    EXPECT_EQ(table("openaiKey"), std::nullopt);
    EXPECT_EQ(table("claudeKey"), std::nullopt);
}

TEST_F(KeyStoreTest, StoreProblemsKeepRowsInTheTable) {
    struct Case {
        const char* name;
        CredentialMode openai_mode;  // the mode for openaiKey; the others work
        std::string problem;
    };
    // After writing, the load reads the key back and compares. A store that reports success but
    // keeps another text or nothing is therefore treated like one that refuses.
    const Case cases[] = {
        {"reads back a different text", CredentialMode::ReadsBackDifferent,
         "the stored value did not read back"},
        {"keeps nothing", CredentialMode::MissingEntry, "the stored value did not read back"},
        {"refuses", CredentialMode::Refuses, "access denied"},
        {"unavailable", CredentialMode::Unavailable, "no credential store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db::test::exec(*raw, "DELETE FROM settings");
        // A new store for each case drops the credentials and modes of the case before.
        store = std::make_shared<test::FakeCredentialStore>();
        store->set_mode_for(test::user_of("openaiKey"), c.openai_mode);
        row("openaiKey", kOpenai);
        row("claudeKey", kClaude);

        CaptureStderr();
        auto cache = load_api_keys(*pool, store.get(), run);
        const std::string err = GetCapturedStderr();
        ASSERT_TRUE(cache) << cache.error();

        EXPECT_EQ(err, std::string(kUnavailable) + c.problem + "\n");
        // One key that cannot move is enough to make the storage Database, even though claudeKey
        // did reach the store.
        EXPECT_EQ(cache->storage, Storage::Database);
        EXPECT_EQ(table("openaiKey"), kOpenai) << "the row that did not move stays";
        EXPECT_EQ(table("claudeKey"), std::nullopt) << "the other key moves";
        // The key openaiKey is left out because its row in the table is the value that counts.
        EXPECT_EQ(cache->keys, (KeyMap{{"claudeKey", kClaude}}));
    }
}

TEST_F(KeyStoreTest, StoreRefusingEverythingReportsOnlyTheLastProblem) {
    store->set_mode(CredentialMode::Refuses);
    row("openaiKey", kOpenai);
    row("geminiKey", kGemini);
    CaptureStderr();
    auto cache = load_api_keys(*pool, store.get(), run);
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(cache);
    // Two rows fail to move, yet the warning appears once.
    EXPECT_EQ(err, std::string(kUnavailable) + "access denied\n");
    EXPECT_EQ(cache->storage, Storage::Database);
    EXPECT_TRUE(cache->keys.empty());
    EXPECT_EQ(table("openaiKey"), kOpenai);
    EXPECT_EQ(table("geminiKey"), kGemini);
}

TEST_F(KeyStoreTest, LoadFailures) {
    // The blocking task ends abnormally.
    RunBlocking failing = [](std::function<void()>) -> std::expected<void, std::string> {
        // The task is not run at all. In a load this is an error for the caller, while a save
        // falls back to the table, as a later test shows.
        return std::unexpected(std::string("task dropped"));
    };
    EXPECT_EQ(load_api_keys(*pool, store.get(), failing).error(),
              "keychain task failed: task dropped");

    // A moved row that cannot be deleted fails the load; the key stays in the store and the
    // row in the table, to move again next time.
    row("openaiKey", kOpenai);
    refuse_setting_deletes();
    auto failed = load_api_keys(*pool, store.get(), run);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "DB_ERROR: Failed to save setting: deletes refused");
    EXPECT_EQ(credential("openaiKey"), kOpenai);
    EXPECT_EQ(table("openaiKey"), kOpenai);

    // Without the table the load already fails at reading the rows.
    db::test::exec(*raw, "DROP TABLE settings");
    EXPECT_EQ(load_api_keys(*pool, store.get(), run).error(),
              "DB_ERROR: Failed to get setting: no such table: settings");
}

TEST_F(KeyStoreTest, FailedLoadIsRetriedByTheNextCaller) {
    // Renaming makes the load fail but keeps the table, so that it can be put back below.
    db::test::exec(*raw, "ALTER TABLE settings RENAME TO settings_away");
    CaptureStderr();
    // The preload has no caller to answer to, so it prints the error instead.
    preload_api_keys(secrets, *pool, run);
    EXPECT_EQ(GetCapturedStderr(),
              "Could not load API keys: DB_ERROR: Failed to get setting: no such table: "
              "settings\n");
    // The same error comes back because this call runs the load again.
    EXPECT_EQ(secrets.storage(*pool, run).error(),
              "DB_ERROR: Failed to get setting: no such table: settings");

    db::test::exec(*raw, "ALTER TABLE settings_away RENAME TO settings");
    // Success after the table returns shows that neither failure was kept as the result.
    EXPECT_EQ(secrets.storage(*pool, run).value(), Storage::Keychain);
}

TEST_F(KeyStoreTest, SavingWhileTheStoreWorks) {
    ASSERT_TRUE(secrets.store_api_key(*pool, run, "geminiKey", kGemini));
    EXPECT_EQ(credential("geminiKey"), kGemini);
    EXPECT_EQ(table("geminiKey"), std::nullopt);
    EXPECT_EQ(secrets.cached_api_key(*pool, run, "geminiKey").value(), kGemini);
    EXPECT_EQ(secrets.storage(*pool, run).value(), Storage::Keychain);

    // The empty value removes the credential, and removing a missing one is fine.
    ASSERT_TRUE(secrets.store_api_key(*pool, run, "geminiKey", ""));
    ASSERT_TRUE(secrets.store_api_key(*pool, run, "geminiKey", ""));
    EXPECT_EQ(credential("geminiKey"), std::nullopt);
    EXPECT_EQ(table("geminiKey"), std::nullopt);
    EXPECT_EQ(secrets.cached_api_key(*pool, run, "geminiKey").value(), std::nullopt);
    EXPECT_EQ(secrets.storage(*pool, run).value(), Storage::Keychain);
}

TEST_F(KeyStoreTest, SavingWhenTheStoreHasJustBecomeUnavailable) {
    ASSERT_TRUE(secrets.store_api_key(*pool, run, "openaiKey", kOpenai));
    // The storage was settled as Keychain by the save above, so the failure now meets a save and
    // not the first load.
    store->set_mode(CredentialMode::Unavailable);

    CaptureStderr();
    // The save still succeeds: the key goes to the table, the warning gives the reason and the
    // storage switches to Database.
    ASSERT_TRUE(secrets.store_api_key(*pool, run, "claudeKey", kClaude));
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err, std::string(kUnavailable) + "no credential store\n");
    EXPECT_EQ(err.find(kMarker), std::string::npos);
    EXPECT_EQ(table("claudeKey"), kClaude);
    EXPECT_EQ(secrets.storage(*pool, run).value(), Storage::Database);

    // From now on keys go to the table, also when the store is back.
    store->set_mode(CredentialMode::Works);
    // The cache still holds openaiKey from the first save. That copy has to go once a newer value
    // is in the table, or readers would get the old key.
    ASSERT_TRUE(secrets.store_api_key(*pool, run, "openaiKey", "sk-new-SECRET"));
    EXPECT_EQ(table("openaiKey"), "sk-new-SECRET");
    EXPECT_EQ(secrets.cached_api_key(*pool, run, "openaiKey").value(), std::nullopt)
        << "the table's value is what counts now";
    // The empty text is kept as a row instead of deleting it, because a later load takes such a
    // row as the order to remove the credential.
    ASSERT_TRUE(secrets.store_api_key(*pool, run, "geminiKey", ""));
    EXPECT_EQ(table("geminiKey"), std::optional<std::string>(""));
}

TEST_F(KeyStoreTest, FailedBlockingTaskDuringASaveFallsBackToTheTable) {
    // The load runs first with the working function, so that the failing one affects only the
    // save.
    ASSERT_TRUE(secrets.load(*pool, run));
    RunBlocking failing = [](std::function<void()>) -> std::expected<void, std::string> {
        return std::unexpected(std::string("pool stopped"));
    };
    CaptureStderr();
    ASSERT_TRUE(secrets.store_api_key(*pool, failing, "openaiKey", kOpenai));
    EXPECT_EQ(GetCapturedStderr(),
              std::string(kUnavailable) + "keychain task failed: pool stopped\n");
    EXPECT_EQ(table("openaiKey"), kOpenai);
    EXPECT_EQ(secrets.storage(*pool, run).value(), Storage::Database);
}

TEST_F(KeyStoreTest, FailedTableDeleteAfterAStoreWriteLeavesTheCache) {
    ASSERT_TRUE(secrets.store_api_key(*pool, run, "openaiKey", kOpenai));
    // The row is added behind the back of secrets, after the first save has already cleared the
    // table.
    row("openaiKey", "left-behind");  // a row the delete has to remove
    refuse_setting_deletes();
    // The save writes to the store first, deletes the row second and changes the cache last. The
    // refused delete stops it in between, so the caller gets an error and the cache keeps the
    // earlier key.
    auto saved = secrets.store_api_key(*pool, run, "openaiKey", "sk-other-SECRET");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "DB_ERROR: Failed to save setting: deletes refused");
    EXPECT_EQ(secrets.cached_api_key(*pool, run, "openaiKey").value(), kOpenai);
}

TEST_F(KeyStoreTest, SavingInTheTableCanFail) {
    store->set_mode(CredentialMode::Refuses);
    // The capture only keeps a warning from the load out of the test output, and its text is
    // dropped.
    CaptureStderr();
    ASSERT_TRUE(secrets.load(*pool, run));
    GetCapturedStderr();
    // With the store refusing, the key has to go into the table. The trigger makes that insert
    // fail too, which leaves no place for the key, so the save reports the error.
    db::test::exec(*raw,
                   "CREATE TRIGGER no_writes BEFORE INSERT ON settings "
                   "BEGIN SELECT RAISE(ABORT, 'writes refused'); END");
    EXPECT_EQ(secrets.store_api_key(*pool, run, "openaiKey", kOpenai).error(),
              "DB_ERROR: Failed to save setting: writes refused");
}

TEST_F(KeyStoreTest, OtherNamesNeverReachTheStore) {
    EXPECT_FALSE(secrets.store_api_key(*pool, run, "OpenaiKey", kOpenai));
    // The name differs from an API key only in case and is turned down before any write to the
    // store.
    EXPECT_EQ(store->calls().set, 0);
    // Such a refusal is not a store problem, so the storage does not switch to Database.
    EXPECT_EQ(secrets.storage(*pool, run).value(), Storage::Keychain);
}

TEST_F(KeyStoreTest, ConcurrentCallersShareOneLoad) {
    // Hold the first credential call back until both callers wait on the lock.
    std::latch release(1);
    std::atomic<bool> held{false};
    store->on_call([&] {
        // exchange returns the previous value, so only the first call waits and the later ones
        // pass straight through.
        if (!held.exchange(true)) release.wait();
    });
    put_credential("openaiKey", kOpenai);

    auto a = std::async(std::launch::async, [&] { return secrets.cached_api_keys(*pool, run); });
    while (!held) std::this_thread::yield();
    // The first caller is known to be inside the load by now, so the next two arrive while it is
    // still running.
    auto b = std::async(std::launch::async,
                        [&] { return secrets.cached_api_key(*pool, run, "openaiKey"); });
    auto c = std::async(std::launch::async, [&] { return secrets.storage(*pool, run); });
    // Nothing signals that both callers have reached the lock, so the pause gives them time. A
    // late one would find the finished load, and the checks below would still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The release has to come before the first get, which would otherwise wait for a load that
    // cannot finish.
    release.count_down();

    EXPECT_EQ(a.get().value(), (KeyMap{{"openaiKey", kOpenai}}));
    EXPECT_EQ(b.get().value(), kOpenai);
    EXPECT_EQ(c.get().value(), Storage::Keychain);
    // There are five key names and one read for each. A second load would bring the count to 10.
    EXPECT_EQ(store->calls().get, 5) << "one load reads each name once";
}

}  // namespace
}  // namespace tolvane::secrets
