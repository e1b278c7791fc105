// The versioned schema and its runner. The runner runs at start-up, before anything else can
// reach the database, and issues one statement at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "src/db/pool.hpp"

namespace tolvane::db {

inline constexpr std::int64_t kSchemaVersion = 8;

struct MigrationStep {
    std::int64_t version;
    std::string_view name;
    std::expected<void, std::string> (*body)(Connection& connection);
};

// Steps 2 to 8 in the order they run.
std::span<const MigrationStep> migration_steps();

// Brings the file to version 8, then makes sure "style_cards", "My Style" and the built-in
// templates are there. The error text carries SQLite's own message.
std::expected<void, std::string> migrate_schema(const Pool& pool);

// The bodies of the steps; each runs on the connection of the step's open transaction.
std::expected<void, std::string> create_kit_tables(Connection& connection);
std::expected<void, std::string> migrate_contact_language(Connection& connection);
std::expected<void, std::string> migrate_style_cards(Connection& connection);
std::expected<void, std::string> migrate_app_defaults_and_templates(Connection& connection);
std::expected<void, std::string> migrate_contact_salutation(Connection& connection);
std::expected<void, std::string> migrate_style_cards_per_language(Connection& connection);
std::expected<void, std::string> create_learning_tables(Connection& connection);

namespace test_hooks {
// Called with the version after a migration's statements ran and before its version is written
// and committed; lets a test stop the process at exactly that point. Not for production use.
void set_migration_hook(std::function<void(std::int64_t version)> hook);
}  // namespace test_hooks

}  // namespace tolvane::db
