#pragma once
// The provider API keys: kept in the system credential store, with the settings table as the
// fallback when the store cannot be used, and cached for the run.
// Threading: `Secrets` is a handle (copies share one cache). Its one mutex is held for a whole
// load and a whole save, so loads and saves never interleave; callers hold it on a worker
// while the credential calls run on the blocking pool through `RunBlocking`.
// No key text ever goes into an error text or onto standard error.

#include <array>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/db/pool.hpp"
#include "src/platform/credentials.hpp"

namespace tolvane::secrets {

inline constexpr std::string_view kCredentialService = "com.tolvane.desktop";
inline constexpr std::string_view kCredentialUserPrefix = "api-key:";
// In load order; compared exactly, case included.
inline constexpr std::array<std::string_view, 5> kApiKeyNames = {
    "openaiKey", "claudeKey", "geminiKey", "openrouterKey", "customKey"};

bool is_api_key_name(std::string_view name);

enum class Storage { Keychain, Database };
// "keychain" or "database".
std::string_view secret_storage_json(Storage storage);

struct KeychainEntry {
    std::string service;
    std::string user;
};
std::expected<KeychainEntry, std::string> keychain_entry(std::string_view name);

// The credential operations; they block, so they run on the blocking pool only. A missing
// credential is none for a read and success for a removal. A null store counts as unavailable.
std::expected<std::optional<std::string>, std::string> keychain_get(
    platform::CredentialStore* store, std::string_view name);
std::expected<void, std::string> keychain_set(platform::CredentialStore* store,
                                              std::string_view name, std::string_view key);
std::expected<void, std::string> keychain_delete(platform::CredentialStore* store,
                                                 std::string_view name);

// Runs the task on the blocking pool and waits for it; the error is the runtime's description
// of a task that ended abnormally.
using RunBlocking = std::function<std::expected<void, std::string>(std::function<void()>)>;

using KeyMap = std::map<std::string, std::string, std::less<>>;

struct KeyCache {
    KeyMap keys;  // non-empty keys only
    Storage storage = Storage::Keychain;
};

struct SyncOutcome {
    std::vector<std::string> moved;
    KeyMap keys;
    std::optional<std::string> problem;  // the last one
};

// Moves the rows of the settings table into the store and reads back what it holds. Blocks.
SyncOutcome sync_keys_to_credential_store(
    const std::vector<std::pair<std::string, std::string>>& rows, platform::CredentialStore* store);

std::expected<KeyCache, std::string> load_api_keys(const db::Pool& pool,
                                                   platform::CredentialStore* store,
                                                   const RunBlocking& run_blocking);

namespace detail {
struct SecretsShared;
}

class Secrets {
  public:
    explicit Secrets(std::shared_ptr<platform::CredentialStore> backend);

    // Each loads the cache first when it is not loaded; a failed load is the answer and the
    // next call tries again.
    std::expected<void, std::string> load(const db::Pool& pool, const RunBlocking& run_blocking);
    std::expected<std::optional<std::string>, std::string> cached_api_key(
        const db::Pool& pool, const RunBlocking& run_blocking, std::string_view name);
    std::expected<KeyMap, std::string> cached_api_keys(const db::Pool& pool,
                                                       const RunBlocking& run_blocking);
    std::expected<Storage, std::string> storage(const db::Pool& pool,
                                                const RunBlocking& run_blocking);
    // The API-key branch of saving a setting.
    std::expected<void, std::string> store_api_key(const db::Pool& pool,
                                                   const RunBlocking& run_blocking,
                                                   std::string_view name, std::string_view value);

  private:
    std::shared_ptr<detail::SecretsShared> shared_;
};

// The start-up load: failures go to standard error as "Could not load API keys: ...".
void preload_api_keys(Secrets secrets, const db::Pool& pool, const RunBlocking& run_blocking);

}  // namespace tolvane::secrets
