/*
 * Deletes history and learning data that is too old, too plentiful or forbidden by policy. Policy
 * values are merged with the user's stored settings into history rules, a number of days becomes a
 * cutoff in milliseconds, and the deletes go through one helper that builds the error text.
 * Learning data follows the policy and fixed limits, not the user's history settings. The start-up
 * entry point runs both halves and logs their failures instead of returning them.
 */
#include "src/db/retention.hpp"

#include <chrono>
#include <iostream>
#include <limits>

#include "src/db/errors.hpp"
#include "src/db/settings.hpp"

namespace tolvane::db {

namespace {

constexpr std::string_view kRetentionKey = "historyRetentionDays";
constexpr std::string_view kDisabledKey = "historyDisabled";

// Unicode White_Space, the set a trim of both ends removes.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length in bytes; a malformed sequence reads as one
// byte that is no white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; a continuation byte or an impossible lead byte
    // gives 0 and is passed over as a single byte.
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For E2 80 89 the value goes 0x2, 0x80, 0x2009, a thin space.
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont >> 6) != 0x2) return {0xFFFD, 1};
        c = (c << 6) | (cont & 0x3F);
    }
    return {c, len};
}

// Scans forward once, because a character's length is read from its first byte, and remembers
// where the last non-space character ended. " 30 " gives first 1 and last_end 3, hence "30"; text
// made of white space alone gives an empty view.
std::string_view trim_unicode(std::string_view s) {
    std::optional<std::size_t> first;
    std::size_t last_end = 0;
    for (std::size_t i = 0; i < s.size();) {
        auto [c, len] = decode_at(s, i);
        if (!is_unicode_space(c)) {
            if (!first) first = i;
            last_end = i + len;
        }
        i += len;
    }
    if (!first) return {};
    return s.substr(*first, last_end - *first);
}

// An optional single "+" and one or more decimal digits, within 32 bits unsigned.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // The empty check comes after the sign is removed, so a lone "+" is refused as well.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the value is below 2^32 before the next multiplication and
        // 64 bits cannot overflow, however long the text. "4294967295" passes and "4294967296" is
        // refused.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Borrows a connection for one statement, so consecutive calls are separate transactions: a later
// failure does not undo an earlier delete. The phrase ends up in the error text as "Failed to
// {phrase}".
std::expected<void, std::string> run_delete(const Pool& pool, std::string_view phrase,
                                            std::string_view sql,
                                            std::optional<std::int64_t> parameter = {}) {
    auto lease = pool.acquire();
    if (!lease) return std::unexpected(db_error(phrase, lease.error()));
    auto statement = (*lease)->prepare(sql);
    if (!statement) return std::unexpected(db_error(phrase, statement.error()));
    if (parameter) statement->bind(1, *parameter);
    auto done = statement->run();
    if (!done) return std::unexpected(db_error(phrase, done.error()));
    return {};
}

}  // namespace

HistoryPolicy effective_history_rules(const std::optional<std::string>& retention_text,
                                      const std::optional<std::string>& disabled_text,
                                      const lib::PolicyState& policy) {
    HistoryPolicy rules;
    // A policy value wins in both directions: false overrides a user's "true". The stored text
    // must be exactly "true", with no trimming.
    rules.disabled = policy.disable_history ? *policy.disable_history
                                            : (disabled_text && *disabled_text == "true");
    // The two rules are decided separately. A retention policy that is present but carries no day
    // count still wins: with a stored "30" the result is no age limit, since the user's text is
    // not looked at.
    if (policy.history_retention_days) {
        rules.retention_days = policy.history_retention_days->days;
    } else if (retention_text) {
        auto days = parse_u32(trim_unicode(*retention_text));
        // Zero and unreadable text such as "abc" leave the default in place instead of turning
        // into a cutoff that would delete everything up to now.
        if (days && *days > 0) rules.retention_days = *days;
    }
    return rules;
}

// A setting that cannot be read is treated like one that was never stored, so policy values still
// apply and the caller sees no error.
HistoryPolicy load_history_policy(const Pool& pool, const lib::PolicyState& policy) {
    auto retention = read_setting(pool, kRetentionKey);
    auto disabled = read_setting(pool, kDisabledKey);
    return effective_history_rules(retention ? *retention : std::nullopt,
                                   disabled ? *disabled : std::nullopt, policy);
}

std::int64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 reads as 0.
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t retention_cutoff(std::int64_t now, std::uint32_t days) {
    // Widened before multiplying, because the product does not fit in 32 bits for larger day
    // counts.
    const std::int64_t span = static_cast<std::int64_t>(days) * kDayMillis;  // < 2^59
    std::int64_t cutoff = 0;
    // Reached only when `now` is far below zero. The lowest possible cutoff makes "timestamp < $1"
    // match no row, so an overflow deletes nothing.
    if (__builtin_sub_overflow(now, span, &cutoff)) return std::numeric_limits<std::int64_t>::min();
    return cutoff;
}

std::expected<void, std::string> delete_old_history(const HistoryPolicy& rules, std::int64_t now,
                                                    const Pool& pool) {
    // No limit means that nothing is deleted. The `disabled` flag plays no part here. A row
    // exactly at the cutoff stays, as the comparison is strict.
    if (!rules.retention_days) return {};
    return run_delete(pool, "delete old history", "DELETE FROM generations WHERE timestamp < $1",
                      retention_cutoff(now, *rules.retention_days));
}

std::expected<void, std::string> apply_history_retention(const Pool& pool,
                                                         const lib::PolicyState& policy,
                                                         std::int64_t now) {
    // Clearing the whole table is reserved for the policy. A user's own disabled setting reaches
    // only the loaded rules, and rows already stored then go by age alone.
    if (policy.disable_history.value_or(false)) {
        return run_delete(pool, "clear history", "DELETE FROM generations");
    }
    return delete_old_history(load_history_policy(pool, policy), now, pool);
}

std::expected<void, std::string> apply_history_retention(const Pool& pool,
                                                         const lib::PolicyState& policy) {
    return apply_history_retention(pool, policy, now_millis());
}

// Answers the smaller of the policy's days and kLearningMaxAgeDays, so a policy can shorten the
// period but not extend it.
std::uint32_t learning_retention_days(const lib::PolicyState& policy) {
    if (policy.history_retention_days && policy.history_retention_days->days &&
        *policy.history_retention_days->days < kLearningMaxAgeDays) {
        return *policy.history_retention_days->days;
    }
    return kLearningMaxAgeDays;
}

bool learning_disabled_by_policy(const lib::PolicyState& policy) {
    return policy.disable_learning.value_or(false);
}

std::expected<void, std::string> prune_learning_events(const Pool& pool,
                                                       const lib::PolicyState& policy,
                                                       std::int64_t now) {
    // Age goes first, so the count limit below ranks only the events that are still young enough.
    auto aged =
        run_delete(pool, "delete old learning events", "DELETE FROM learning_events WHERE ts < $1",
                   retention_cutoff(now, learning_retention_days(policy)));
    if (!aged) return aged;
    // Keeps the newest kLearningMaxEvents rows and deletes the rest. The id settles equal times:
    // with a limit of 3 and ids 1 to 4 at times 5, 5, 5, 9, rows 4, 3 and 2 stay and row 1 goes.
    // With fewer rows than the limit nothing is deleted.
    return run_delete(pool, "trim learning events",
                      "DELETE FROM learning_events WHERE id NOT IN (SELECT id FROM "
                      "learning_events ORDER BY ts DESC, id DESC LIMIT $1)",
                      kLearningMaxEvents);
}

// Stops at the first failure, with the tables before it already emptied; a repeated call can
// finish the job, since deleting from an empty table succeeds.
std::expected<void, std::string> reset_learning_tables(const Pool& pool) {
    for (std::string_view sql : {"DELETE FROM learning_events", "DELETE FROM learned_preferences",
                                 "DELETE FROM learning_asks"}) {
        auto done = run_delete(pool, "reset learning", sql);
        if (!done) return done;
    }
    return {};
}

// A failed history step does not keep the learning step from running, and neither stops start-up.
// Both use the same `now`, so their cutoffs agree.
void apply_startup_retention(const Pool& pool, const lib::PolicyState& policy, std::int64_t now) {
    if (auto history = apply_history_retention(pool, policy, now); !history) {
        std::cerr << "Failed to apply the history retention: " << history.error() << '\n';
    }
    auto learning = learning_disabled_by_policy(policy) ? reset_learning_tables(pool)
                                                        : prune_learning_events(pool, policy, now);
    if (!learning) std::cerr << "Failed to apply the learning rules: " << learning.error() << '\n';
}

void apply_startup_retention(const Pool& pool, const lib::PolicyState& policy) {
    apply_startup_retention(pool, policy, now_millis());
}

}  // namespace tolvane::db
