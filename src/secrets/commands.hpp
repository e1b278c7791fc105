#pragma once
// The settings commands ("get_setting", "get_all_settings", "save_setting") and
// "get_secret_storage". They run on the workers; credential calls go to the blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/db/open.hpp"
#include "src/desktop/app.hpp"
#include "src/lib/policy.hpp"
#include "src/secrets/secrets.hpp"

namespace tolvane::secrets {

// Waits on the runtime's blocking pool; a task that threw or was dropped is the error.
RunBlocking blocking_runner(desktop::Runtime& runtime);

// The command bodies, apart from the registry so they can be driven directly.
std::expected<nlohmann::json, std::string> get_setting(const db::Pool& pool, Secrets& secrets,
                                                       const RunBlocking& run_blocking,
                                                       std::string_view key);
std::expected<nlohmann::json, std::string> get_all_settings(const db::Pool& pool, Secrets& secrets,
                                                            const RunBlocking& run_blocking);
// Saving historyRetentionDays runs the history retention pass with `now`.
std::expected<void, std::string> save_setting(const db::Pool& pool, Secrets& secrets,
                                              const RunBlocking& run_blocking,
                                              const lib::PolicyState& policy, std::string_view key,
                                              std::string_view value, std::int64_t now);
std::expected<std::string, std::string> get_secret_storage(const db::Pool& pool, Secrets& secrets,
                                                           const RunBlocking& run_blocking);

void register_settings_commands(desktop::CommandRegistry& registry);

// The start-up task that loads the API keys: spawned on the workers, not awaited.
void preload_api_keys(desktop::App& app, db::Pool pool);

}  // namespace tolvane::secrets
