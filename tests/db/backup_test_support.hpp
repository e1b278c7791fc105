// A migrated database filled with every kind of row, and a dump to compare two of them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/db/open.hpp"
#include "src/db/pool.hpp"
#include "tests/db/db_test_support.hpp"

namespace tolvane::db::test {

// Opens the database through open_database, in a folder of its own below dir, so two different
// names give two separate databases in one TempDir. open_pool(dir) works in dir/data.
inline Pool open_pool(const TempDir& dir, std::string_view name = "data") {
    auto pool = open_database(dir / name);
    // The ASSERT macros need a function returning void, so a failed open is thrown. GoogleTest by
    // default reports an uncaught exception as a failure of the running test.
    if (!pool) throw std::runtime_error(pool.error());
    return *pool;
}

// Runs sql on a leased connection that is held until the function returns; sql may hold several
// statements separated by semicolons. A failed ASSERT leaves this function but not its caller, so
// the test goes on unless it checks for a fatal failure itself.
inline void run_sql(const Pool& pool, std::string_view sql) {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease.has_value());
    auto ok = (*lease)->execute(sql);
    ASSERT_TRUE(ok.has_value()) << ok.error().message << "\n" << sql;
}

// Without a connection the result is one made-up row, so a comparison with expected rows shows the
// cause instead of an empty list. A query that fails is recorded as a test failure by query_rows,
// which returns the rows read so far.
inline std::vector<std::string> rows_of(const Pool& pool, std::string_view sql) {
    auto lease = pool.acquire();
    if (!lease) return {"no connection"};
    return query_rows(**lease, sql);
}

// One row or more of every table the backup carries, with NULLs, switches, escapes and
// non-ASCII text, on top of the seeds.
inline constexpr std::string_view kFillEveryTable =
    "INSERT INTO settings (key, value) VALUES ('theme', 'dark'), ('hotkey', 'Control+Alt+W'), "
    "('openaiKey', 'sk-secret'), ('actionHotkeys', '[]'), ('Hotkey', 'kept'), "
    "('openaiKey2', 'kept too'), ('profile', '{\"name\":\"Zoë\"}');"
    "INSERT INTO generations (id, prompt, text, timestamp, options) VALUES "
    "(3, 'p1', 'line one\nline \"two\" ü / \\ ' || char(1) || char(127), 1700000000000, NULL), "
    "(7, 'p2', 'second', 1700000001000, '{\"tone\":\"casual\"}');"
    "INSERT INTO snippets (id, title, content) VALUES (1, '#sig', 'Best'), (4, 'addr', 'Street');"
    "INSERT INTO contacts (id, name, family_name, nickname, position, tone, language, "
    "salutation) VALUES (1, 'Ana', 'Silva', 'Ani', 'CTO', 'casual', 'pt', 'Olá'), "
    "(2, 'Bob', NULL, NULL, NULL, NULL, NULL, NULL);"
    "INSERT INTO app_categories (app_name, category, tone, match_kind, format, length, "
    "writing_style, language, humanize, signature, emoji, on_select) VALUES "
    "('Notion', 'other', 'professional', 'title', 'bullets', 'long', 'My Style', 'de', 1, 0, "
    "'few', 'proofread');"
    "UPDATE task_recipes SET hidden = 1 WHERE builtin IS NOT NULL AND id = (SELECT MIN(id) FROM "
    "task_recipes WHERE builtin IS NOT NULL);"
    "INSERT INTO task_recipes (name, icon, instruction) VALUES ('Mine', 'star', 'Do it');"
    "INSERT INTO writing_styles (id, name, samples, is_protected, card, card_stale, corrections) "
    "VALUES (10, 'Formal', 'Dear Sir', 0, 'Be formal', 1, '[\"a\",\"b\"]'), "
    "(11, 'Loose', 'hey', 0, NULL, 0, NULL);"
    "INSERT INTO style_cards (style_id, language, card, stale, sample_words, updated_at) VALUES "
    "(10, 'en', 'card en', 1, 120, 1700000002000), (10, 'de', 'card de', 0, 50, 1700000003000), "
    "(11, '', 'single', 0, 0, 1700000);"
    "INSERT INTO kit_meta (id, name, version, source, locked, voice, updated_at) VALUES "
    "(1, 'Acme', 3, 'imported', 1, 'Warm', 5);"
    "INSERT INTO kit_languages (language, address, greeting, closing, position) VALUES "
    "('en', 'informal', 'Hi', NULL, 0), ('de', 'formal', NULL, 'Grüße', 1);"
    "INSERT INTO kit_terms (id, kind, phrase, replacement, position) VALUES "
    "(5, 'avoid', 'cheap', 'affordable', 0), (6, 'prefer', 'team', NULL, 1);"
    "INSERT INTO kit_signatures (id, name, language, app_category, content, is_default, "
    "position) VALUES (2, 'Main', 'en', 'email', '-- Acme', 1, 0);"
    "INSERT INTO kit_facts (id, title, content, position) VALUES (9, 'Founded', '1999', 0);"
    "UPDATE category_defaults SET tone = 'funny', emoji = 'many', humanize = 1 WHERE "
    "category = 'chat';"
    "INSERT INTO learning_events (id, ts, kind, data) VALUES (1, 1700000000000, 'run', '{}'), "
    "(2, 1700000005000, 'finish', '{\"n\":1}');"
    "INSERT INTO learned_preferences (id, key, kind, scope_kind, scope_value, scope_label, "
    "value, created_at, applied_count, last_applied) VALUES "
    "(1, 'tone:email', 'tone', 'category', 'email', 'Email', 'formal', 1700000000000, 2, "
    "1700000009000), (2, 'len', 'length', 'global', NULL, NULL, 'short', 1699000000000, 0, "
    "NULL);"
    "INSERT INTO learning_asks (key, status, times, next_at, updated_at) VALUES "
    "('ask1', 'snoozed', 2, 1800000000000, 1700000000000), ('ask2', 'never', 1, NULL, 5);";

// Every row of every table; rows whose values an import renews by design (the kit's stamp,
// the learned preferences' ids) are shown without them.
inline std::vector<std::string> comparable_dump(const Pool& pool) {
    // One lease covers the dump and both extra queries, so all the reads go through the same
    // connection.
    auto lease = pool.acquire();
    if (!lease) return {"no connection"};
    std::vector<std::string> out;
    for (std::string& line : dump(**lease)) {
        // Data lines look like "settings: theme|dark", so the prefix with its colon drops just the
        // rows of these two tables. Their schema lines start with the object's type, as in
        // "table|kit_meta|...", and stay in the comparison.
        if (line.starts_with("kit_meta: ") || line.starts_with("learned_preferences: ")) continue;
        out.push_back(std::move(line));
    }
    // The rows come back without id and updated_at. The kit in kFillEveryTable reads "kit_meta:
    // Acme|3|imported|1|Warm", whatever its stamp is.
    for (auto& row :
         query_rows(**lease, "SELECT name, version, source, locked, voice FROM kit_meta"))
        out.push_back("kit_meta: " + row);
    // The order must not rest on the id, which may differ between the two databases, so the rows
    // are sorted by key. In the fill, 'len' has id 2 and 'tone:email' id 1, yet the line
    // "learned_preferences: len|length|global|NULL|NULL|short|1699000000000|0|NULL" comes first.
    for (auto& row : query_rows(**lease,
                                "SELECT key, kind, scope_kind, scope_value, scope_label, value, "
                                "created_at, applied_count, last_applied FROM learned_preferences "
                                "ORDER BY key"))
        out.push_back("learned_preferences: " + row);
    // The two reduced tables stand at the end instead of in name order. That does no harm as long
    // as both sides of a comparison come from this function.
    return out;
}

}  // namespace tolvane::db::test
