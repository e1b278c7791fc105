/*
 * Reads and writes the settings table with one SQL statement per call, on a connection leased from
 * the pool. Writing and deleting go through run_one, while the two readers step their own
 * statements because they need the rows. Failures to lease, prepare or step all pass through
 * db_error with the phrase of the operation.
 */
#include "src/db/settings.hpp"

#include "src/db/errors.hpp"

namespace tolvane::db {

namespace {

constexpr std::string_view kGetSetting = "get setting";
constexpr std::string_view kSaveSetting = "save setting";
constexpr std::string_view kGetAllSettings = "get all settings";

// Runs one statement that returns no rows, with the phrase for its failure.
template <typename Bind>
std::expected<void, std::string> run_one(const Pool& pool, std::string_view phrase,
                                         std::string_view sql, Bind bind) {
    // The lease is declared before the statement and so is destroyed after it: the statement is
    // finalized while the connection is still on loan.
    auto lease = pool.acquire();
    if (!lease) return std::unexpected(db_error(phrase, lease.error()));
    auto statement = (*lease)->prepare(sql);
    if (!statement) return std::unexpected(db_error(phrase, statement.error()));
    bind(*statement);
    auto done = statement->run();
    if (!done) return std::unexpected(db_error(phrase, done.error()));
    return {};
}

}  // namespace

// The JSON library finds this overload by argument type. The ordered variant keeps key ahead of
// value in the output.
void to_json(nlohmann::ordered_json& out, const SettingRow& row) {
    out = nlohmann::ordered_json{{"key", row.key}, {"value", row.value}};
}

std::expected<std::optional<std::string>, std::string> read_setting(const Pool& pool,
                                                                    std::string_view key) {
    auto lease = pool.acquire();
    if (!lease) return std::unexpected(db_error(kGetSetting, lease.error()));
    auto statement = (*lease)->prepare("SELECT value FROM settings WHERE key = $1");
    if (!statement) return std::unexpected(db_error(kGetSetting, statement.error()));
    statement->bind(1, key);
    auto row = statement->step();
    if (!row) return std::unexpected(db_error(kGetSetting, row.error()));
    // No row gives an empty optional, which differs from a stored empty text: that comes back as
    // an optional holding "".
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(statement->column_text(0));
}

// One upsert replaces a separate lookup, and it needs a uniqueness constraint on key. If key "a"
// holds "1", writing "2" updates that row, with excluded.value standing for the "2".
std::expected<void, std::string> write_setting(const Pool& pool, std::string_view key,
                                               std::string_view value) {
    return run_one(pool, kSaveSetting,
                   "INSERT INTO settings (key, value) VALUES ($1, $2) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                   [&](Statement& s) { s.bind(1, key).bind(2, value); });
}

std::expected<void, std::string> delete_setting(const Pool& pool, std::string_view key) {
    return run_one(pool, kSaveSetting, "DELETE FROM settings WHERE key = $1",
                   [&](Statement& s) { s.bind(1, key); });
}

std::expected<std::vector<SettingRow>, std::string> read_all_settings(const Pool& pool) {
    auto lease = pool.acquire();
    if (!lease) return std::unexpected(db_error(kGetAllSettings, lease.error()));
    auto statement = (*lease)->prepare("SELECT key, value FROM settings");
    if (!statement) return std::unexpected(db_error(kGetAllSettings, statement.error()));
    std::vector<SettingRow> rows;
    // column_text returns its own copy, so the collected rows survive the next step. An error
    // midway discards the rows gathered so far.
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(db_error(kGetAllSettings, row.error()));
        if (!*row) break;
        rows.push_back({statement->column_text(0), statement->column_text(1)});
    }
    return rows;
}

}  // namespace tolvane::db
