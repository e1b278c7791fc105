/*
 * Exercises the rules that decide which history entries and learning records are deleted by age,
 * count or policy, and how a policy outranks the user's settings. The rule functions are first fed
 * plain values, then the deletions run on a migrated database. There the code under test works
 * through the pool while a separate raw connection inserts rows and reads the outcome, so each
 * side sees only what the other has committed. The current time is passed in as a fixed number,
 * which makes the cutoffs exact to the millisecond.
 */
#include "src/db/retention.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "src/db/open.hpp"
#include "src/db/settings.hpp"
#include "tests/db/db_test_support.hpp"

namespace tolvane::db {
namespace {

using lib::PolicyState;
using Days = std::optional<std::uint32_t>;
// An empty day count means there is no age limit, so nothing is deleted for its age.
constexpr Days kForever = std::nullopt;

// Builds a policy that does speak about retention. The wrapper keeps "keep forever" (a Retention
// with empty days) apart from a policy that says nothing, as in a default PolicyState, where the
// user's setting decides.
PolicyState policy_days(Days days) {
    PolicyState p;
    p.history_retention_days = PolicyState::Retention{days};
    return p;
}

TEST(EffectiveHistoryRules, RetentionFromTheSettingText) {
    struct Case {
        std::optional<std::string> text;
        Days days;
    };
    // A valid text is a whole number from 1 to 4294967295, with white space around it, one plus
    // sign and leading zeros allowed. Everything else means forever, the result that deletes
    // nothing. One above the maximum is rejected too, instead of wrapping to 0 or stopping at the
    // maximum.
    const Case cases[] = {
        {"30", 30u},
        {" 30 ", 30u},
        {"+30", 30u},
        {"030", 30u},
        {"\t7\n", 7u},
        // Unicode white space at both ends (no-break space, ideographic space).
        {"\u00a030\u3000", 30u},
        {"4294967295", 4294967295u},
        {std::nullopt, kForever},
        {"0", kForever},
        {"-5", kForever},
        {"", kForever},
        {"+", kForever},
        {"++3", kForever},
        {"30d", kForever},
        {"3.5", kForever},
        {"4294967296", kForever},
        {"99999999999999999999", kForever},
        {"3 0", kForever},
        // A zero-width space is no white space.
        {"\u200b30", kForever},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(effective_history_rules(c.text, std::nullopt, {}).retention_days, c.days)
            << (c.text ? "'" + *c.text + "'" : "none");
    }
}

TEST(EffectiveHistoryRules, PolicyWins) {
    // A policy of "forever" is an answer in its own right, so it overrides the setting of 7 and
    // does not fall back to it.
    EXPECT_EQ(effective_history_rules("7", std::nullopt, policy_days(kForever)).retention_days,
              kForever);
    EXPECT_EQ(effective_history_rules("3", std::nullopt, policy_days(14u)).retention_days, 14u);
    EXPECT_EQ(effective_history_rules(std::nullopt, std::nullopt, policy_days(5u)).retention_days,
              5u);

    struct Case {
        std::optional<bool> policy;
        std::optional<std::string> setting;
        bool disabled;
    };
    // Only the exact text "true" switches history off; unlike the day count, it is neither trimmed
    // nor compared without case. A policy value wins both ways, so false overrides a setting of
    // "true".
    const Case cases[] = {
        {std::nullopt, "true", true},  {std::nullopt, "TRUE", false},
        {std::nullopt, "True", false}, {std::nullopt, " true", false},
        {std::nullopt, "1", false},    {std::nullopt, std::nullopt, false},
        {false, "true", false},        {true, "false", true},
        {true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        PolicyState p;
        p.disable_history = c.policy;
        EXPECT_EQ(effective_history_rules(std::nullopt, c.setting, p).disabled, c.disabled)
            << c.setting.value_or("none");
    }
}

TEST(RetentionCutoff, SaturatesInsteadOfWrapping) {
    // 7 days are 604,800,000 ms, and 1,700,000,000,000 less that is 1,699,395,200,000.
    EXPECT_EQ(retention_cutoff(1'700'000'000'000, 7), 1'699'395'200'000);
    EXPECT_EQ(retention_cutoff(0, 90), -7'776'000'000);
    const auto min = std::numeric_limits<std::int64_t>::min();
    // Only 5 ms lie between this time and the smallest value, so taking off a day stops there.
    // Wrapping would give a cutoff far in the future and delete everything.
    EXPECT_EQ(retention_cutoff(min + 5, 1), min);
    // Even the largest day count is about 3.7e17 ms, well inside 64 bits, so from time 0 the
    // result is exact and not clamped.
    EXPECT_EQ(retention_cutoff(0, 4294967295u), -4294967295LL * kDayMillis);
}

class RetentionDbTest : public ::testing::Test {
  protected:
    static constexpr std::int64_t kNow = 1'700'000'000'000;

    void SetUp() override {
        auto opened = connect_and_migrate(tmp / "tolvane.db");
        ASSERT_TRUE(opened.has_value()) << opened.error();
        pool.emplace(std::move(*opened));
        // Opened after the migration, so the tables are already there. It bypasses the pool and
        // takes none of its connections.
        raw = test::raw_open(tmp / "tolvane.db");
    }
    void TearDown() override {
        raw.reset();
        // The pool is empty if SetUp stopped at its assertion, because TearDown runs even then.
        if (pool) pool->close();
    }
    void add_generation(std::int64_t ts) {
        test::exec(*raw, "INSERT INTO generations (prompt, text, timestamp) VALUES ('p', 't', " +
                             std::to_string(ts) + ")");
    }
    void add_event(std::int64_t ts) {
        test::exec(*raw, "INSERT INTO learning_events (ts, kind, data) VALUES (" +
                             std::to_string(ts) + ", 'run', '{}')");
    }
    std::vector<std::string> generation_times() {
        return test::query_rows(*raw, "SELECT timestamp FROM generations ORDER BY timestamp");
    }
    std::int64_t count(std::string_view table) {
        return test::query_int(*raw, "SELECT COUNT(*) FROM " + std::string(table));
    }
    void set(std::string_view key, std::string_view value) {
        // A failed ASSERT leaves only this helper. The calling test is marked as failed but
        // carries on.
        ASSERT_TRUE(write_setting(*pool, key, value));
    }

    // Declared first and so destroyed last: the folder outlives the pool and the connection that
    // have files open in it.
    test::TempDir tmp;
    std::optional<Pool> pool;
    std::unique_ptr<Connection> raw;
};

TEST_F(RetentionDbTest, KeepsEntriesAtTheCutoff) {
    const std::int64_t cutoff = 1'699'395'200'000;
    // One entry a millisecond before the cutoff, one exactly on it and one new. Only the first
    // goes, so the comparison is strictly "older than".
    add_generation(cutoff - 1);
    add_generation(cutoff);
    add_generation(kNow);
    set("historyRetentionDays", "7");
    ASSERT_TRUE(apply_history_retention(*pool, {}, kNow));
    EXPECT_EQ(generation_times(),
              (std::vector<std::string>{std::to_string(cutoff), std::to_string(kNow)}));
}

TEST_F(RetentionDbTest, WhatThePassDeletes) {
    struct Case {
        const char* name;
        PolicyState policy;
        std::optional<std::string> retention;
        std::optional<std::string> disabled;
        std::size_t left;  // of an old (30 days) and a new entry
    };
    PolicyState history_off;
    // A policy that disables history empties the table, recent entries included. The user's own
    // switch does not, which is why the cases below set the two apart.
    history_off.disable_history = true;
    PolicyState history_on;
    history_on.disable_history = false;
    // The entries are 30 days and 1 second old, so a limit of 7 days leaves one and a limit of 60
    // leaves both. The huge setting puts the cutoff far below zero, before both entries.
    const Case cases[] = {
        {"no settings", {}, std::nullopt, std::nullopt, 2},
        {"setting 7", {}, "7", std::nullopt, 1},
        {"setting 0 keeps forever", {}, "0", std::nullopt, 2},
        {"empty setting keeps forever", {}, "", std::nullopt, 2},
        {"user's switch only stops new entries", {}, "7", "true", 1},
        {"user's switch alone deletes nothing", {}, std::nullopt, "true", 2},
        {"policy disableHistory empties", history_off, std::nullopt, std::nullopt, 0},
        {"policy disableHistory beats the settings", history_off, "0", "false", 0},
        {"policy disableHistory false", history_on, "7", "true", 1},
        {"policy keeps forever over setting 7", policy_days(kForever), "7", std::nullopt, 2},
        {"policy 60 over setting 7", policy_days(60u), "7", std::nullopt, 2},
        {"policy 7 over setting 60", policy_days(7u), "60", std::nullopt, 1},
        {"huge setting deletes nothing", {}, "4294967295", std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are cleared along with the entries, or a value from one case would decide the
        // next.
        test::exec(*raw, "DELETE FROM generations; DELETE FROM settings;");
        add_generation(kNow - 30 * kDayMillis);
        add_generation(kNow - 1000);
        if (c.retention) set("historyRetentionDays", *c.retention);
        if (c.disabled) set("historyDisabled", *c.disabled);
        // Both kinds of rule meet here: the policy comes in as an argument, while the settings are
        // read from the database through the pool.
        auto done = apply_history_retention(*pool, c.policy, kNow);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(generation_times().size(), c.left);
    }
}

TEST_F(RetentionDbTest, UnreadableSettingsCountAsAbsent) {
    // An entry at the epoch is older than any ordinary limit, so its survival shows that no age
    // rule was in force.
    add_generation(0);
    // Reading a setting now fails in SQL. That is treated like a setting that was not stored, so
    // the pass succeeds and keeps everything.
    test::exec(*raw, "DROP TABLE settings");
    EXPECT_EQ(load_history_policy(*pool, {}), HistoryPolicy{});
    EXPECT_TRUE(apply_history_retention(*pool, {}, kNow));
    EXPECT_EQ(count("generations"), 1);
    // The policy still applies.
    EXPECT_TRUE(apply_history_retention(*pool, policy_days(1u), kNow));
    EXPECT_EQ(count("generations"), 0);
}

TEST_F(RetentionDbTest, FailuresNameTheStatement) {
    test::exec(*raw, "DROP TABLE generations");
    set("historyRetentionDays", "7");
    // Deleting by age and clearing everything are separate statements with their own messages, so
    // the text tells which path was taken.
    EXPECT_EQ(apply_history_retention(*pool, {}, kNow).error(),
              "DB_ERROR: Failed to delete old history: no such table: generations");
    PolicyState off;
    off.disable_history = true;
    EXPECT_EQ(apply_history_retention(*pool, off, kNow).error(),
              "DB_ERROR: Failed to clear history: no such table: generations");
    // Keeping forever runs no statement, so nothing can fail.
    EXPECT_TRUE(delete_old_history(HistoryPolicy{}, kNow, *pool));
}

TEST(LearningRetentionDays, CappedAtNinety) {
    // The result is the policy's day count or 90, whichever is smaller. No policy and "forever"
    // both give 90, so learning events always have an age limit, unlike history.
    EXPECT_EQ(learning_retention_days({}), 90u);
    EXPECT_EQ(learning_retention_days(policy_days(kForever)), 90u);
    EXPECT_EQ(learning_retention_days(policy_days(30u)), 30u);
    EXPECT_EQ(learning_retention_days(policy_days(89u)), 89u);
    EXPECT_EQ(learning_retention_days(policy_days(90u)), 90u);
    EXPECT_EQ(learning_retention_days(policy_days(365u)), 90u);
    PolicyState p = policy_days(1u);
    p.disable_history = true;  // plays no part
    EXPECT_EQ(learning_retention_days(p), 1u);
}

TEST_F(RetentionDbTest, PruneByAgeKeepsTheBoundary) {
    const std::int64_t cutoff = kNow - 90 * kDayMillis;
    // As with history, the event exactly on the cutoff stays and the one a millisecond older goes.
    add_event(cutoff - 1);
    add_event(cutoff);
    ASSERT_TRUE(prune_learning_events(*pool, {}, kNow));
    EXPECT_EQ(test::query_rows(*raw, "SELECT ts FROM learning_events"),
              std::vector<std::string>{std::to_string(cutoff)});

    // A clock before 1970 reads as 0: only events 90 days before the epoch go.
    test::exec(*raw, "DELETE FROM learning_events");
    add_event(-90 * kDayMillis - 1);
    add_event(-90 * kDayMillis);
    add_event(0);
    // With the time at 0 the cutoff is -7,776,000,000, so the two events at and after it remain.
    ASSERT_TRUE(prune_learning_events(*pool, {}, 0));
    EXPECT_EQ(count("learning_events"), 2);
}

TEST_F(RetentionDbTest, PruneKeepsTheNewestTwoThousand) {
    // 2001 events with equal time stamps: the smallest id goes.
    test::exec(*raw,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2001) "
               "INSERT INTO learning_events (ts, kind, data) SELECT " +
                   std::to_string(kNow) + ", 'run', '{}' FROM n");
    // The smallest id is read from the table, not assumed, so the check below does not depend on
    // where numbering starts.
    const auto first = test::query_int(*raw, "SELECT MIN(id) FROM learning_events");
    ASSERT_TRUE(prune_learning_events(*pool, {}, kNow));
    EXPECT_EQ(count("learning_events"), 2000);
    // With equal time stamps the id decides, and exactly one row, the lowest, was removed.
    EXPECT_EQ(test::query_int(*raw, "SELECT MIN(id) FROM learning_events"), first + 1);
    ASSERT_TRUE(prune_learning_events(*pool, {}, kNow));
    EXPECT_EQ(count("learning_events"), 2000) << "exactly 2000 are all kept";

    // An older time stamp goes before a smaller id.
    test::exec(*raw,
               "UPDATE learning_events SET ts = ts - 1 WHERE id = (SELECT MAX(id) FROM "
               "learning_events)");
    // Brings the count back to 2001. The row whose stamp was lowered had the largest id, yet it is
    // the one removed, so time is compared before the id.
    add_event(kNow);
    ASSERT_TRUE(prune_learning_events(*pool, {}, kNow));
    EXPECT_EQ(test::query_int(*raw, "SELECT MIN(ts) FROM learning_events"), kNow);
}

// Adds learning rows to the fixture and runs the whole startup pass. The tests judge that pass by
// the tables it leaves and the text it prints to stderr, where its failures are reported.
class StartupRetentionTest : public RetentionDbTest {
  protected:
    void fill_learning() {
        // Far beyond the 90-day limit, so ordinary pruning removes this event and keeps the one
        // below.
        add_event(kNow - 200 * kDayMillis);
        add_event(kNow);
        // Both rows are stamped 1, practically the epoch. If pruning by age reached these tables,
        // they would not survive it.
        test::exec(*raw,
                   "INSERT INTO learned_preferences (key, kind, scope_kind, value, created_at) "
                   "VALUES ('k', 'note', 'global', 'v', 1);"
                   "INSERT INTO learning_asks (key, status, updated_at) VALUES ('k', 'never', 1)");
    }
    std::string run(const PolicyState& policy) {
        ::testing::internal::CaptureStderr();
        apply_startup_retention(*pool, policy, kNow);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(StartupRetentionTest, PrunesHistoryAndLearning) {
    fill_learning();
    add_generation(kNow - 10 * kDayMillis);
    set("historyRetentionDays", "7");
    set("learningPaused", "true");  // pausing does not stop the pruning
    EXPECT_EQ(run({}), "");
    EXPECT_EQ(count("generations"), 0);
    EXPECT_EQ(count("learning_events"), 1);
    // Preferences and asks stay in spite of their old stamps: pruning by age touches only the
    // events.
    EXPECT_EQ(count("learned_preferences"), 1);
    EXPECT_EQ(count("learning_asks"), 1);
}

TEST_F(StartupRetentionTest, PolicyTurningLearningOffEmptiesItsTables) {
    fill_learning();
    PolicyState off;
    off.disable_learning = true;
    EXPECT_EQ(run(off), "");
    // Even the event stamped with the current time is gone, so this is a full reset and not a
    // pruning by age.
    EXPECT_EQ(count("learning_events"), 0);
    EXPECT_EQ(count("learned_preferences"), 0);
    EXPECT_EQ(count("learning_asks"), 0);
}

TEST_F(StartupRetentionTest, FailuresArePrintedAndTheRestGoesOn) {
    fill_learning();
    // Breaks one table for each half of the pass, so both halves have to fail on their own.
    test::exec(*raw, "DROP TABLE generations; DROP TABLE learned_preferences;");
    PolicyState policy;
    policy.disable_history = true;
    policy.disable_learning = true;
    // The second message proves that the learning rules still ran after the history part had
    // failed.
    EXPECT_EQ(run(policy),
              "Failed to apply the history retention: DB_ERROR: Failed to clear history: no such "
              "table: generations\n"
              "Failed to apply the learning rules: DB_ERROR: Failed to reset learning: no such "
              "table: learned_preferences\n");
    // The reset stopped at the failing table.
    EXPECT_EQ(count("learning_events"), 0);
    // The events were emptied before the failure and stay empty, while the asks come after the
    // dropped table and keep their row.
    EXPECT_EQ(count("learning_asks"), 1);
}

TEST_F(StartupRetentionTest, FailedAgeDeletionSkipsTheTrim) {
    test::exec(*raw, "DROP TABLE learning_events");
    // A single message is expected. The trim by count works on the same dropped table and would
    // have failed with a message of its own.
    EXPECT_EQ(run({}),
              "Failed to apply the learning rules: DB_ERROR: Failed to delete old learning "
              "events: no such table: learning_events\n");
}

}  // namespace
}  // namespace tolvane::db
