// The Secret Service backend against a real keyring. Run by libsecret_test.sh inside a private
// session bus: "working" expects an unlocked keyring, "unavailable" expects none to reach.
// Prints one line per check and ends with "N passed, N failed".

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "src/db/open.hpp"
#include "src/db/settings.hpp"
#include "src/platform/linux/credentials_libsecret.hpp"
#include "src/secrets/secrets.hpp"

namespace {

using tolvane::platform::CredentialFailure;

int passed = 0;
int failed = 0;

// Counts a failure and goes on, so one run shows as many results as it can. The failed count
// decides the exit status in main.
void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

// Has to match the service the key store uses, or the moved geminiKey would not be found at the
// end of working.
constexpr const char* kService = "com.tolvane.desktop";

// The steps build on each other: the first credential must be absent at the start, and is then
// written, overwritten and removed. An entry left in the keyring by an earlier run would fail the
// first check.
void working() {
    auto store = tolvane::platform::linux_backend::make_credential_store();
    const std::string user = "api-key:openaiKey";

    auto missing = store->get(kService, user);
    check(!missing && missing.error().kind == CredentialFailure::NotFound,
          "a missing credential reads as not found");
    auto remove_missing = store->remove(kService, user);
    check(!remove_missing && remove_missing.error().kind == CredentialFailure::NotFound,
          "removing a missing credential answers not found");

    check(store->set(kService, user, "sk-first").has_value(), "store");
    auto first = store->get(kService, user);
    check(first && *first == "sk-first", "read back");
    // The escapes are UTF-8 sequences of two and three bytes, so this also covers text beyond
    // ASCII, which has to come back byte for byte.
    check(store->set(kService, user, "sk-second \xc3\xa9\xe2\x82\xac").has_value(), "overwrite");
    auto second = store->get(kService, user);
    check(second && *second == "sk-second \xc3\xa9\xe2\x82\xac",
          "read back the overwritten text exactly");

    check(store->set(kService, "api-key:claudeKey", "cl-other").has_value(), "a second user");
    // Reads the first user again after the second was written. A store that looked only at the
    // service would give "cl-other" here.
    auto again = store->get(kService, user);
    check(again && *again == "sk-second \xc3\xa9\xe2\x82\xac", "users are kept apart");
    auto other_service = store->get("com.example.other", user);
    check(!other_service && other_service.error().kind == CredentialFailure::NotFound,
          "services are kept apart");

    check(store->remove(kService, user).has_value(), "remove");
    auto gone = store->get(kService, user);
    check(!gone && gone.error().kind == CredentialFailure::NotFound, "removed for good");
    // Both credentials are gone before the key store part starts, so its load finds only the row
    // written below.
    check(store->remove(kService, "api-key:claudeKey").has_value(), "remove the second user");

    // The key store on top: a row left in the table moves into the keyring.
    char dir[] = "/tmp/tolvane-libsecret-XXXXXX";
    // mkdtemp writes the final name over the X characters, which is why dir is a writable array.
    if (!mkdtemp(dir)) {
        check(false, "temp folder");
        return;
    }
    auto pool = tolvane::db::connect_and_migrate(std::string(dir) + "/tolvane.db");
    check(pool.has_value(), "database");
    if (!pool) return;
    (void)tolvane::db::write_setting(*pool, "geminiKey", "gm-moved");
    // The pointer store is empty after this move, so later reads go through shared, which the test
    // and the key store hold together.
    std::shared_ptr<tolvane::platform::CredentialStore> shared = std::move(store);
    tolvane::secrets::Secrets secrets(shared);
    // Runs the task at once on this thread. An error returned from here would tell the key store
    // that the task did not complete.
    tolvane::secrets::RunBlocking run =
        [](std::function<void()> task) -> std::expected<void, std::string> {
        task();
        return {};
    };
    // Asking for the storage triggers the first load, and that load moves the geminiKey row into
    // the keyring.
    auto storage = secrets.storage(*pool, run);
    check(storage && *storage == tolvane::secrets::Storage::Keychain,
          "the key store uses the keyring");
    // The outer result tells whether the read worked and the inner one whether there was a row, so
    // both are tested.
    auto row = tolvane::db::read_setting(*pool, "geminiKey");
    check(row && !*row, "the moved row is gone from the table");
    auto moved = shared->get(kService, "api-key:geminiKey");
    check(moved && *moved == "gm-moved", "the moved key is in the keyring");
    (void)shared->remove(kService, "api-key:geminiKey");
    // The database is closed before its folder is deleted, so that no file in it is still open.
    pool->close();
    std::string cleanup = std::string("rm -rf ") + dir;
    (void)std::system(cleanup.c_str());
}

void unavailable() {
    auto store = tolvane::platform::linux_backend::make_credential_store();
    auto got = store->get(kService, "api-key:openaiKey");
    // NotFound would read as a key that was never saved, so a keyring that cannot be reached has
    // to give some other kind.
    check(!got && got.error().kind != CredentialFailure::NotFound,
          "a read without a keyring fails instead of finding nothing");
    auto set = store->set(kService, "api-key:openaiKey", "sk-SECRET");
    check(!set && set.error().kind == CredentialFailure::Unavailable,
          "a write without a keyring is unavailable");
    // The error may be read only when the write failed, hence the test of set in front.
    check(set || set.error().message.find("SECRET") == std::string::npos,
          "the failure does not show the secret");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "working";
    if (mode == "working") {
        working();
    } else {
        // Any mode other than "working" ends up here.
        unavailable();
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
