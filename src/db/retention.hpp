#pragma once
// How long history and learning events are kept, from the settings and the machine policy, and
// the passes that apply it. Threading: any thread; every statement runs on its own connection
// of the pool, outside a transaction, so a pass holds no lock between statements.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/db/pool.hpp"
#include "src/lib/policy.hpp"

namespace tolvane::db {

inline constexpr std::int64_t kDayMillis = 86'400'000;
inline constexpr std::uint32_t kLearningMaxAgeDays = 90;
inline constexpr std::int64_t kLearningMaxEvents = 2000;

struct HistoryPolicy {
    bool disabled = false;
    std::optional<std::uint32_t> retention_days;  // nullopt: keep forever; else at least 1
    bool operator==(const HistoryPolicy&) const = default;
};

// The policy's values win; the settings texts are those of historyRetentionDays and
// historyDisabled, none when absent. Pure.
HistoryPolicy effective_history_rules(const std::optional<std::string>& retention_text,
                                      const std::optional<std::string>& disabled_text,
                                      const lib::PolicyState& policy);

// Reads both settings; a failed read counts as an absent setting, so this never fails.
HistoryPolicy load_history_policy(const Pool& pool, const lib::PolicyState& policy);

// Milliseconds since the Unix epoch; 0 for a clock set before it.
std::int64_t now_millis();
// now - days * 86,400,000, saturating at the 64-bit limits.
std::int64_t retention_cutoff(std::int64_t now, std::uint32_t days);

// Deletes history entries older than the retention; nothing when history is kept forever.
std::expected<void, std::string> delete_old_history(const HistoryPolicy& rules, std::int64_t now,
                                                    const Pool& pool);

// The retention pass: the policy's disableHistory empties the history; otherwise entries older
// than the effective retention go. The user's historyDisabled only stops new entries.
std::expected<void, std::string> apply_history_retention(const Pool& pool,
                                                         const lib::PolicyState& policy,
                                                         std::int64_t now);
std::expected<void, std::string> apply_history_retention(const Pool& pool,
                                                         const lib::PolicyState& policy);

// The policy's historyRetentionDays when it is a number below 90, else 90.
std::uint32_t learning_retention_days(const lib::PolicyState& policy);
bool learning_disabled_by_policy(const lib::PolicyState& policy);
// Drops learning events older than the retention, then all but the 2000 newest.
std::expected<void, std::string> prune_learning_events(const Pool& pool,
                                                       const lib::PolicyState& policy,
                                                       std::int64_t now);
// Empties learning_events, learned_preferences and learning_asks in this order, stopping at the
// first failure.
std::expected<void, std::string> reset_learning_tables(const Pool& pool);

// The start-up maintenance: history retention, then the learning rules. Failures go to standard
// error; it never fails.
void apply_startup_retention(const Pool& pool, const lib::PolicyState& policy, std::int64_t now);
void apply_startup_retention(const Pool& pool, const lib::PolicyState& policy);

}  // namespace tolvane::db
