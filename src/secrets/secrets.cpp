/*
 * Moves API keys from the settings table into the credential store, caches them, and falls back to
 * the table when the store fails. The first call on a Secrets handle loads the cache under the
 * shared mutex: rows are read, synced to the store on the blocking pool, and deleted once their
 * move is confirmed. Later calls answer from that cache. A key missing from the cache may still
 * have a row, so readers must look in the table next.
 */
#include "src/secrets/secrets.hpp"

#include <algorithm>
#include <iostream>
#include <mutex>

#include "src/db/settings.hpp"

namespace tolvane::secrets {

namespace detail {
struct SecretsShared {
    std::mutex mutex;
    // Empty until a load succeeds, which is how a failed load gets retried by the next call.
    std::optional<KeyCache> cache;  // guarded by mutex
    std::shared_ptr<platform::CredentialStore> backend;
};
}  // namespace detail

namespace {

constexpr std::string_view kUnavailableLine =
    "System keychain unavailable, keeping API keys in the app database: ";
constexpr std::string_view kTaskFailed = "keychain task failed: ";
constexpr std::string_view kReadBackProblem = "the stored value did not read back";

std::string describe(const platform::CredentialError& error) {
    return error.message.empty() ? std::string("credential store error") : error.message;
}

// Reports just whether the task ran to its end. The outcome of the credential call inside it comes
// back through a variable the task captures, so callers check both.
std::expected<void, std::string> run_task(const RunBlocking& run_blocking,
                                          std::function<void()> task) {
    auto ran = run_blocking(std::move(task));
    if (!ran) return std::unexpected(std::string(kTaskFailed) + ran.error());
    return {};
}

}  // namespace

bool is_api_key_name(std::string_view name) {
    return std::ranges::find(kApiKeyNames, name) != kApiKeyNames.end();
}

std::string_view secret_storage_json(Storage storage) {
    return storage == Storage::Keychain ? "keychain" : "database";
}

// Rejecting unknown names here keeps the get, set and delete calls below from touching any other
// credential. For example, "customKey" gives the user "api-key:customKey".
std::expected<KeychainEntry, std::string> keychain_entry(std::string_view name) {
    if (!is_api_key_name(name)) {
        return std::unexpected("no credential entry for " + std::string(name));
    }
    return KeychainEntry{std::string(kCredentialService),
                         std::string(kCredentialUserPrefix) + std::string(name)};
}

std::expected<std::optional<std::string>, std::string> keychain_get(
    platform::CredentialStore* store, std::string_view name) {
    auto entry = keychain_entry(name);
    if (!entry) return std::unexpected(entry.error());
    if (!store) return std::unexpected(std::string("no credential store"));
    auto got = store->get(entry->service, entry->user);
    if (got) return std::optional<std::string>(std::move(*got));
    // Not found is an empty success, so the caller can tell a key that was never stored from a
    // store that failed.
    if (got.error().kind == platform::CredentialFailure::NotFound) {
        return std::optional<std::string>();
    }
    return std::unexpected(describe(got.error()));
}

std::expected<void, std::string> keychain_set(platform::CredentialStore* store,
                                              std::string_view name, std::string_view key) {
    auto entry = keychain_entry(name);
    if (!entry) return std::unexpected(entry.error());
    if (!store) return std::unexpected(std::string("no credential store"));
    auto done = store->set(entry->service, entry->user, key);
    if (!done) return std::unexpected(describe(done.error()));
    return {};
}

std::expected<void, std::string> keychain_delete(platform::CredentialStore* store,
                                                 std::string_view name) {
    auto entry = keychain_entry(name);
    if (!entry) return std::unexpected(entry.error());
    if (!store) return std::unexpected(std::string("no credential store"));
    auto done = store->remove(entry->service, entry->user);
    if (!done && done.error().kind != platform::CredentialFailure::NotFound) {
        return std::unexpected(describe(done.error()));
    }
    return {};
}

// Works in two passes: the first pushes each row into the store, the second reads the store for
// the cache. A name enters `moved` only when its row is no longer needed, since load_api_keys
// deletes the rows listed there. One failing key does not stop the others.
SyncOutcome sync_keys_to_credential_store(
    const std::vector<std::pair<std::string, std::string>>& rows,
    platform::CredentialStore* store) {
    SyncOutcome out;
    for (const auto& [name, value] : rows) {
        if (!value.empty()) {
            if (auto set = keychain_set(store, name, value); !set) {
                out.problem = set.error();
                continue;
            }
            // The row is about to be deleted, so the store must first prove that it returns the
            // same text; otherwise the only copy of the key could be lost.
            auto back = keychain_get(store, name);
            if (!back) {
                out.problem = back.error();
            } else if (!*back || **back != value) {
                out.problem = std::string(kReadBackProblem);
            } else {
                out.moved.push_back(name);
            }
        } else if (auto removed = keychain_delete(store, name); !removed) {
            out.problem = removed.error();
        } else {
            // An empty row stands for a removed key. Once the credential is gone too, the row has
            // done its work.
            out.moved.push_back(name);
        }
    }
    for (std::string_view name : kApiKeyNames) {
        const bool from_table =
            std::ranges::any_of(rows, [&](const auto& r) { return r.first == name; });
        const bool moved = std::ranges::find(out.moved, name) != out.moved.end();
        // A row that did not move is newer than whatever the store holds. Say the row is "k2", the
        // store has "k1" and the set fails: caching "k1" would hide "k2", whereas skipping it lets
        // get_setting find "k2" in the table.
        if (from_table && !moved) continue;
        auto key = keychain_get(store, name);
        if (!key) {
            out.problem = key.error();
        } else if (*key && !(*key)->empty()) {
            out.keys.emplace(std::string(name), std::move(**key));
        }
    }
    return out;
}

std::expected<KeyCache, std::string> load_api_keys(const db::Pool& pool,
                                                   platform::CredentialStore* store,
                                                   const RunBlocking& run_blocking) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (std::string_view name : kApiKeyNames) {
        auto value = db::read_setting(pool, name);
        if (!value) return std::unexpected(value.error());
        // Empty values are collected as well, because the sync turns them into removals.
        if (*value) rows.emplace_back(std::string(name), std::move(**value));
    }

    SyncOutcome outcome;
    // The lambda captures locals by reference, which relies on run_blocking returning only after
    // the task has ended.
    auto ran =
        run_task(run_blocking, [&] { outcome = sync_keys_to_credential_store(rows, store); });
    if (!ran) return std::unexpected(ran.error());

    // Deletion comes after the sync, so a failure before this point leaves the rows in place for
    // the next load.
    for (const auto& name : outcome.moved) {
        if (auto deleted = db::delete_setting(pool, name); !deleted) {
            return std::unexpected(deleted.error());
        }
    }

    KeyCache cache{std::move(outcome.keys), Storage::Keychain};
    // A single problem switches later saves to the table for the rest of the run, but keys that
    // did read back stay cached and are served from there.
    if (outcome.problem) {
        std::cerr << kUnavailableLine << *outcome.problem << '\n';
        cache.storage = Storage::Database;
    }
    return cache;
}

Secrets::Secrets(std::shared_ptr<platform::CredentialStore> backend)
    : shared_(std::make_shared<detail::SecretsShared>()) {
    shared_->backend = std::move(backend);
}

namespace {

// Takes the lock and fills the cache when it is empty. On success the caller holds the lock.
std::expected<std::unique_lock<std::mutex>, std::string> lock_loaded(
    detail::SecretsShared& shared, const db::Pool& pool, const RunBlocking& run_blocking) {
    std::unique_lock lock(shared.mutex);
    // Checked under the lock, so callers arriving together wait for one load and then share its
    // result.
    if (!shared.cache) {
        auto loaded = load_api_keys(pool, shared.backend.get(), run_blocking);
        if (!loaded) return std::unexpected(loaded.error());
        shared.cache = std::move(*loaded);
    }
    return lock;
}

}  // namespace

std::expected<void, std::string> Secrets::load(const db::Pool& pool,
                                               const RunBlocking& run_blocking) {
    auto lock = lock_loaded(*shared_, pool, run_blocking);
    if (!lock) return std::unexpected(lock.error());
    return {};
}

std::expected<std::optional<std::string>, std::string> Secrets::cached_api_key(
    const db::Pool& pool, const RunBlocking& run_blocking, std::string_view name) {
    auto lock = lock_loaded(*shared_, pool, run_blocking);
    if (!lock) return std::unexpected(lock.error());
    auto it = shared_->cache->keys.find(name);
    if (it == shared_->cache->keys.end()) return std::optional<std::string>();
    // Copied while the lock is held; a reference into the map could dangle after a later save.
    return std::optional<std::string>(it->second);
}

std::expected<KeyMap, std::string> Secrets::cached_api_keys(const db::Pool& pool,
                                                            const RunBlocking& run_blocking) {
    auto lock = lock_loaded(*shared_, pool, run_blocking);
    if (!lock) return std::unexpected(lock.error());
    return shared_->cache->keys;
}

std::expected<Storage, std::string> Secrets::storage(const db::Pool& pool,
                                                     const RunBlocking& run_blocking) {
    auto lock = lock_loaded(*shared_, pool, run_blocking);
    if (!lock) return std::unexpected(lock.error());
    return shared_->cache->storage;
}

std::expected<void, std::string> Secrets::store_api_key(const db::Pool& pool,
                                                        const RunBlocking& run_blocking,
                                                        std::string_view name,
                                                        std::string_view value) {
    // Another name would fail in the store and wrongly switch the storage to the table.
    if (!is_api_key_name(name)) return std::unexpected(keychain_entry(name).error());
    auto lock = lock_loaded(*shared_, pool, run_blocking);
    if (!lock) return std::unexpected(lock.error());
    KeyCache& cache = *shared_->cache;

    if (cache.storage == Storage::Keychain) {
        // Starts out as success, so it means something only when `ran` is also true.
        std::expected<void, std::string> stored;
        platform::CredentialStore* store = shared_->backend.get();
        auto ran = run_task(run_blocking, [&] {
            stored =
                value.empty() ? keychain_delete(store, name) : keychain_set(store, name, value);
        });
        if (ran && stored) {
            // A leftover row would be pushed into the store by the next load and overwrite the
            // value just saved.
            if (auto deleted = db::delete_setting(pool, name); !deleted) {
                return std::unexpected(deleted.error());
            }
            // The cache holds non-empty keys only, so saving an empty value erases the entry.
            if (value.empty()) {
                if (auto it = cache.keys.find(name); it != cache.keys.end()) cache.keys.erase(it);
            } else {
                cache.keys.insert_or_assign(std::string(name), std::string(value));
            }
            return {};
        }
        std::cerr << kUnavailableLine << (ran ? stored.error() : ran.error()) << '\n';
        // Nothing sets this back to Keychain while the cache lives, so later saves skip the store
        // and go straight to the table.
        cache.storage = Storage::Database;
    }

    // get_setting asks the cache first, so the old entry must go or it would hide the row written
    // next.
    if (auto it = cache.keys.find(name); it != cache.keys.end()) cache.keys.erase(it);
    // An empty value is written too, not skipped: the empty row makes the next load remove the
    // credential that could not be deleted now.
    return db::write_setting(pool, name, value);
}

// Takes the handle by value, so the caller's handle may go away while the load runs. A failure is
// only logged, as the next call on any copy loads again.
void preload_api_keys(Secrets secrets, const db::Pool& pool, const RunBlocking& run_blocking) {
    if (auto loaded = secrets.load(pool, run_blocking); !loaded) {
        std::cerr << "Could not load API keys: " << loaded.error() << '\n';
    }
}

}  // namespace tolvane::secrets
