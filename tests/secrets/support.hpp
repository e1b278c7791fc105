// A migrated database in a temp folder, the fake credential store and a key store over both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "src/db/open.hpp"
#include "src/db/settings.hpp"
#include "src/platform/fake/credentials_fake.hpp"
#include "src/secrets/secrets.hpp"
#include "tests/db/db_test_support.hpp"

namespace tolvane::secrets::test {

using platform::fake::CredentialMode;
using platform::fake::FakeCredentialStore;

// Runs the task on the calling thread, as a blocking pool that always finishes would.
inline RunBlocking inline_runner() {
    return [](std::function<void()> task) -> std::expected<void, std::string> {
        task();
        return {};
    };
}

inline std::string user_of(std::string_view name) {
    return "api-key:" + std::string(name);
}

class KeyStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = db::connect_and_migrate(tmp / "tolvane.db");
        ASSERT_TRUE(opened.has_value()) << opened.error();
        pool.emplace(std::move(*opened));
        raw = db::test::raw_open(tmp / "tolvane.db");
    }
    void TearDown() override {
        raw.reset();
        if (pool) pool->close();
    }

    void row(std::string_view key, std::string_view value) {
        ASSERT_TRUE(db::write_setting(*pool, key, value));
    }
    std::optional<std::string> table(std::string_view key) {
        return db::read_setting(*pool, key).value();
    }
    std::optional<std::string> credential(std::string_view name) {
        return store->peek("com.tolvane.desktop", user_of(name));
    }
    void put_credential(std::string_view name, std::string_view key) {
        store->put("com.tolvane.desktop", user_of(name), key);
    }
    // Settings deletes fail from now on; reads and writes still work.
    void refuse_setting_deletes() {
        db::test::exec(*raw,
                       "CREATE TRIGGER keep_settings BEFORE DELETE ON settings "
                       "BEGIN SELECT RAISE(ABORT, 'deletes refused'); END");
    }

    db::test::TempDir tmp;
    std::optional<db::Pool> pool;
    std::unique_ptr<db::Connection> raw;
    std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
    Secrets secrets{store};
    RunBlocking run = inline_runner();
};

}  // namespace tolvane::secrets::test
