/*
 * Routes settings reads and writes: names that is_api_key_name accepts go through Secrets, the
 * rest straight to the settings table. Each registered command receives its state and arguments
 * from the registry, builds a runner over the app's blocking pool and calls the matching plain
 * function. Failures travel back as error strings. Secrets fills its cache on first use, so a
 * command works whether or not the start-up preload ran before it.
 */
#include "src/secrets/commands.hpp"

#include <exception>

#include "src/db/retention.hpp"
#include "src/db/settings.hpp"

namespace tolvane::secrets {

namespace {

using desktop::App;
using desktop::Mode;
using Json = nlohmann::json;

constexpr std::string_view kRetentionKey = "historyRetentionDays";

}  // namespace

// The returned function keeps a reference to the runtime, which must outlive it. It blocks the
// calling thread until the task ends, so a task may capture the caller's locals by reference.
RunBlocking blocking_runner(desktop::Runtime& runtime) {
    return [&runtime](std::function<void()> task) -> std::expected<void, std::string> {
        auto done = runtime.run_blocking(std::move(task));
        try {
            // get() rethrows what the task threw; turning it into an error value here spares the
            // users of the runner any exception handling.
            done.get();
            return {};
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        } catch (...) {
            return std::unexpected(std::string("unknown failure"));
        }
    };
}

std::expected<Json, std::string> get_setting(const db::Pool& pool, Secrets& secrets,
                                             const RunBlocking& run_blocking,
                                             std::string_view key) {
    // An API key without a cached value falls through to the table, because a key that could not
    // be moved into the credential store still lives there as a row.
    if (is_api_key_name(key)) {
        auto cached = secrets.cached_api_key(pool, run_blocking, key);
        if (!cached) return std::unexpected(cached.error());
        if (*cached) return Json(std::move(**cached));
    }
    auto value = db::read_setting(pool, key);
    if (!value) return std::unexpected(value.error());
    // A missing row is a successful JSON null; an empty row comes back as an empty string.
    if (!*value) return Json(nullptr);
    return Json(std::move(**value));
}

std::expected<Json, std::string> get_all_settings(const db::Pool& pool, Secrets& secrets,
                                                  const RunBlocking& run_blocking) {
    auto rows = db::read_all_settings(pool);
    if (!rows) return std::unexpected(rows.error());
    Json out = Json::object();
    for (auto& row : *rows) out[row.key] = std::move(row.value);
    // Cached keys are laid over the rows, so a key held in the credential store appears although
    // it has no row. A key that stayed in the table is absent from the cache and keeps its row
    // value.
    auto keys = secrets.cached_api_keys(pool, run_blocking);
    if (!keys) return std::unexpected(keys.error());
    for (auto& [name, key] : *keys) out[name] = std::move(key);
    return out;
}

std::expected<void, std::string> save_setting(const db::Pool& pool, Secrets& secrets,
                                              const RunBlocking& run_blocking,
                                              const lib::PolicyState& policy, std::string_view key,
                                              std::string_view value, std::int64_t now) {
    // Must come before the table write: store_api_key picks the place itself, and writing here
    // first would put the key text in the table even while the credential store works.
    if (is_api_key_name(key)) return secrets.store_api_key(pool, run_blocking, key, value);
    if (auto written = db::write_setting(pool, key, value); !written) return written;
    // Runs after the new value is written, so an error from this pass does not mean that the value
    // was not saved.
    if (key == kRetentionKey) return db::apply_history_retention(pool, policy, now);
    return {};
}

std::expected<std::string, std::string> get_secret_storage(const db::Pool& pool, Secrets& secrets,
                                                           const RunBlocking& run_blocking) {
    auto storage = secrets.storage(pool, run_blocking);
    if (!storage) return std::unexpected(storage.error());
    return std::string(secret_storage_json(*storage));
}

void register_settings_commands(desktop::CommandRegistry& registry) {
    using desktop::app;
    using desktop::arg;
    using desktop::state;

    // The descriptors after each lambda match its parameters in order; change both lists together.
    registry.add(
        "get_setting", Mode::Async,
        [](App& a, db::DbState& db, Secrets& secrets, const std::string& key) {
            return get_setting(db.pool, secrets, blocking_runner(a.runtime()), key);
        },
        app(), state<db::DbState>("dbState"), state<Secrets>("secrets"), arg<std::string>("key"));

    registry.add(
        "get_all_settings", Mode::Async,
        [](App& a, db::DbState& db, Secrets& secrets) {
            return get_all_settings(db.pool, secrets, blocking_runner(a.runtime()));
        },
        app(), state<db::DbState>("dbState"), state<Secrets>("secrets"));

    registry.add(
        "save_setting", Mode::Async,
        [](App& a, db::DbState& db, Secrets& secrets, lib::PolicyState& policy,
           const std::string& key, const std::string& value) {
            return save_setting(db.pool, secrets, blocking_runner(a.runtime()), policy, key, value,
                                db::now_millis());
        },
        app(), state<db::DbState>("dbState"), state<Secrets>("secrets"),
        state<lib::PolicyState>("policy"), arg<std::string>("key"), arg<std::string>("value"));

    registry.add(
        "get_secret_storage", Mode::Async,
        [](App& a, db::DbState& db, Secrets& secrets) {
            return get_secret_storage(db.pool, secrets, blocking_runner(a.runtime()));
        },
        app(), state<db::DbState>("dbState"), state<Secrets>("secrets"));
}

void preload_api_keys(App& app, db::Pool pool) {
    Secrets* secrets = app.state<Secrets>();
    if (!secrets) return;
    desktop::Runtime& runtime = app.runtime();
    // The task holds its own Secrets handle and pool. The copied handle still fills the cache that
    // the commands read, since copies share it.
    runtime.spawn([&runtime, secrets = *secrets, pool = std::move(pool)] {
        preload_api_keys(secrets, pool, blocking_runner(runtime));
    });
}

}  // namespace tolvane::secrets
