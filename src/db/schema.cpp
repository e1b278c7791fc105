/*
 * Brings a SQLite file up to the current schema. The file's user_version is read once, and the
 * steps above it run in ascending order, each in its own transaction that also writes that step's
 * number, so an interrupted start resumes at the first step not committed. A step body is a chain
 * of lambdas that stops at the first error; the error text travels up unchanged and the open
 * transaction is undone. After the steps, the default writing style and the built-in templates are
 * ensured on each run, even when the version was already current.
 */
#include "src/db/schema.hpp"

#include <cstdio>
#include <mutex>

#include "src/db/defaults.hpp"
#include "src/db/errors.hpp"
#include "src/db/seeds.hpp"
#include "src/db/text.hpp"

namespace tolvane::db {

namespace {

using Outcome = std::expected<void, std::string>;

// The function-local static is created on first use and handed out by reference, so the setter at
// the end can replace the hook in place. There is no lock, so set it before a migration starts,
// not during one.
std::function<void(std::int64_t)>& migration_hook() {
    static std::function<void(std::int64_t)> hook;
    return hook;
}

void reached_migration_point(std::int64_t version) {
    // An empty std::function tests false, so without a hook this does nothing.
    if (auto& hook = migration_hook()) hook(version);
}

// Runs the outcomes in order and stops at the first failure.
template <typename... Steps>
Outcome in_order(Steps&&... steps) {
    // A default Outcome holds success, so an empty list of steps succeeds. The fold over &&
    // short-circuits: if the second of five steps fails, steps three to five are not called and
    // result still holds the second one's error.
    Outcome result;
    ((result = steps(), result.has_value()) && ...);
    return result;
}

Outcome schema_statement(Connection& c, std::string_view sql, std::string_view label) {
    return run_schema_statement(c, sql, label);
}

// Gives several columns the same definition. On a failure the columns already added stay in the
// caller's open transaction; it is that transaction's rollback that removes them.
Outcome ensure_columns(Connection& c, std::string_view table,
                       std::initializer_list<std::string_view> columns,
                       std::string_view definition) {
    for (std::string_view column : columns) {
        if (auto ok = ensure_column(c, table, column, definition); !ok) return ok;
    }
    return {};
}

Outcome set_version(Connection& c, std::int64_t version) {
    if (auto ok = c.execute(detail::concat("PRAGMA user_version = ", version)); !ok) {
        return std::unexpected(
            detail::concat("Failed to set schema version: ", display(ok.error())));
    }
    return {};
}

// Runs for new files and also for files that already have tables but no version, hence IF NOT
// EXISTS throughout and separate calls for columns an existing table may lack. The order counts:
// tables come before their indexes and seeds, and the old 'Generate' text is cleared before the
// recipes are seeded. That cleanup compares the whole instruction, so an edited one is kept.
Outcome schema_version_1_body(Connection& c) {
    return in_order(
        [&] {
            // On an existing table this statement changes nothing, which is why options is not
            // listed here but ensured afterwards: both new and old tables then get it by the same
            // route.
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS generations ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "prompt TEXT NOT NULL, "
                                    "text TEXT NOT NULL, "
                                    "timestamp INTEGER NOT NULL)",
                                    "generations");
        },
        [&] { return ensure_column(c, "generations", "options", "TEXT"); },
        [&] {
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS settings ("
                                    "key TEXT PRIMARY KEY, "
                                    "value TEXT NOT NULL)",
                                    "settings");
        },
        [&] {
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS snippets ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "title TEXT NOT NULL, "
                                    "content TEXT NOT NULL)",
                                    "snippets");
        },
        [&] {
            // Uniqueness comes from a separate index because SQLite cannot add a UNIQUE column
            // constraint to a table that already exists. Contact names below are handled the same
            // way.
            return schema_statement(
                c, "CREATE UNIQUE INDEX IF NOT EXISTS idx_snippets_title ON snippets(title)",
                "snippets index");
        },
        [&] {
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS contacts ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "name TEXT NOT NULL)",
                                    "contacts");
        },
        [&] {
            return schema_statement(
                c, "CREATE UNIQUE INDEX IF NOT EXISTS idx_contacts_name ON contacts(name)",
                "contacts index");
        },
        [&] {
            return ensure_columns(c, "contacts", {"family_name", "nickname", "position", "tone"},
                                  "TEXT");
        },
        [&] {
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS app_categories ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "app_name TEXT NOT NULL UNIQUE, "
                                    "category TEXT NOT NULL, "
                                    "tone TEXT NOT NULL)",
                                    "app_categories");
        },
        [&] { return seed_app_categories(c); },
        [&] {
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS task_recipes ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "name TEXT NOT NULL UNIQUE, "
                                    "icon TEXT NOT NULL, "
                                    "instruction TEXT NOT NULL)",
                                    "task_recipes");
        },
        [&] {
            // is_protected appears here for new tables and again in the next call for tables
            // created without it. Keep the two definitions equal, or new and upgraded files will
            // differ.
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS writing_styles ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "name TEXT NOT NULL UNIQUE, "
                                    "samples TEXT NOT NULL, "
                                    "is_protected INTEGER DEFAULT 0)",
                                    "writing_styles");
        },
        [&] { return ensure_column(c, "writing_styles", "is_protected", "INTEGER DEFAULT 0"); },
        [&] {
            // An older build seeded this instruction; the recipe now starts empty.
            return schema_statement(
                c,
                "UPDATE task_recipes SET instruction = '' WHERE name = 'Generate' AND "
                "instruction = 'Create new content based on the user''s description. Be "
                "creative and helpful.'",
                "task_recipes cleanup");
        },
        [&] { return seed_task_recipes(c); });
}

// Version 1 is kept out of the step table because it starts from any version of 0 or below. It
// follows the same sequence as run_step: body, hook, version, commit.
Outcome run_schema_version_1(const Pool& pool) {
    auto tx = pool.begin();
    if (!tx) {
        return std::unexpected(detail::concat("Failed to start migration: ", display(tx.error())));
    }
    if (auto ok = schema_version_1_body(tx->connection()); !ok) return ok;
    // The hook fires while nothing is committed yet. A process stopped here leaves the file at its
    // old version with none of the new tables, and the next start repeats the whole migration.
    reached_migration_point(1);
    if (auto ok = set_version(tx->connection(), 1); !ok) return ok;
    if (auto ok = tx->commit(); !ok) {
        return std::unexpected(
            detail::concat("Failed to commit migration v1: ", display(ok.error())));
    }
    return {};
}

Outcome run_step(const Pool& pool, const MigrationStep& step) {
    // Built once for both messages: step 2 gives "v2 (company kit): ", so a failed commit reads
    // "Failed to commit migration v2 (company kit): " followed by SQLite's message. Errors from
    // the body are passed on without this label.
    const auto label = detail::concat("v", step.version, " (", step.name, "): ");
    auto tx = pool.begin();
    if (!tx) {
        return std::unexpected(
            detail::concat("Failed to start migration ", label, display(tx.error())));
    }
    if (auto ok = step.body(tx->connection()); !ok) return ok;  // rolled back as tx ends
    reached_migration_point(step.version);
    if (auto ok = set_version(tx->connection(), step.version); !ok) return ok;
    if (auto ok = tx->commit(); !ok) {
        return std::unexpected(
            detail::concat("Failed to commit migration ", label, display(ok.error())));
    }
    return {};
}

// Step 7's body again, without a version write, for a file that lost the table.
Outcome repair_style_cards(const Pool& pool) {
    // The table, the copied cards and the trigger become visible together. If the copy failed
    // after a committed CREATE, the next start would find the table present and never fill it.
    auto tx = pool.begin();
    if (!tx) {
        return std::unexpected(
            detail::concat("Failed to start migration v7: ", display(tx.error())));
    }
    // With the table gone, the body counts 0 and copies the cards from writing_styles.card again.
    // Only cards without a language come back this way; those stored per language existed only in
    // the lost table.
    if (auto ok = migrate_style_cards_per_language(tx->connection()); !ok) return ok;
    if (auto ok = tx->commit(); !ok) {
        return std::unexpected(
            detail::concat("Failed to commit migration v7: ", display(ok.error())));
    }
    return {};
}

// Must stay in ascending order, since the runner takes the entries as they stand and later bodies
// build on earlier ones: step 7 reads the card and card_stale columns that step 4 adds. A new step
// goes at the end together with a higher kSchemaVersion; otherwise a migrated file would be
// reported as newer than the build at its next start.
constexpr MigrationStep kSteps[] = {
    {2, "company kit", &create_kit_tables},
    {3, "contact language", &migrate_contact_language},
    {4, "style cards", &migrate_style_cards},
    {5, "per-app defaults and templates", &migrate_app_defaults_and_templates},
    {6, "contact salutation", &migrate_contact_salutation},
    {7, "style cards per language", &migrate_style_cards_per_language},
    {8, "learning", &create_learning_tables},
};

}  // namespace

std::span<const MigrationStep> migration_steps() {
    return kSteps;
}

std::expected<void, std::string> create_kit_tables(Connection& c) {
    return in_order(
        [&] {
            // The primary key together with CHECK (id = 1) limits this table to a single row, so
            // the kit's details can be read without choosing among rows.
            return schema_statement(
                c,
                "CREATE TABLE IF NOT EXISTS kit_meta ("
                "id INTEGER PRIMARY KEY CHECK (id = 1), "
                "name TEXT NOT NULL, "
                "version INTEGER NOT NULL DEFAULT 1, "
                "source TEXT NOT NULL DEFAULT 'own' CHECK (source IN ('own', 'imported')), "
                "locked INTEGER NOT NULL DEFAULT 0, "
                "voice TEXT NOT NULL DEFAULT '', "
                "updated_at INTEGER NOT NULL DEFAULT 0)",
                "kit_meta");
        },
        [&] {
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS kit_languages ("
                                    "language TEXT PRIMARY KEY, "
                                    "address TEXT NOT NULL DEFAULT 'follow' CHECK (address IN "
                                    "('formal', 'informal', 'follow')), "
                                    "greeting TEXT, "
                                    "closing TEXT, "
                                    "position INTEGER NOT NULL DEFAULT 0)",
                                    "kit_languages");
        },
        [&] {
            // The CHECK rejects any kind other than the two listed. Extending the list here would
            // not reach files that already have the table, because IF NOT EXISTS leaves those
            // untouched; they would need a step of their own.
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS kit_terms ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "kind TEXT NOT NULL CHECK (kind IN ('avoid', 'prefer')), "
                                    "phrase TEXT NOT NULL, "
                                    "replacement TEXT, "
                                    "position INTEGER NOT NULL DEFAULT 0)",
                                    "kit_terms");
        },
        [&] {
            // language and app_category may be NULL, while a category that is given must be
            // 'email' or 'support'.
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS kit_signatures ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "name TEXT NOT NULL, "
                                    "language TEXT, "
                                    "app_category TEXT CHECK (app_category IS NULL OR "
                                    "app_category IN ('email', 'support')), "
                                    "content TEXT NOT NULL, "
                                    "is_default INTEGER NOT NULL DEFAULT 0, "
                                    "position INTEGER NOT NULL DEFAULT 0)",
                                    "kit_signatures");
        },
        [&] {
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS kit_facts ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "title TEXT NOT NULL, "
                                    "content TEXT NOT NULL, "
                                    "position INTEGER NOT NULL DEFAULT 0)",
                                    "kit_facts");
        });
}

std::expected<void, std::string> migrate_contact_language(Connection& c) {
    // No default is given, so contacts that exist already hold NULL, which stays distinct from a
    // language that was set.
    return ensure_column(c, "contacts", "language", "TEXT");
}

std::expected<void, std::string> migrate_style_cards(Connection& c) {
    return in_order([&] { return ensure_column(c, "writing_styles", "card", "TEXT"); },
                    [&] {
                        // The default is required: SQLite refuses to add a NOT NULL column without
                        // a non-null default. Existing styles therefore start with 0, not stale.
                        return ensure_column(c, "writing_styles", "card_stale",
                                             "INTEGER NOT NULL DEFAULT 0");
                    },
                    [&] {
                        // IS NOT also compares NULLs, so saving identical samples leaves the flag
                        // alone, while a change from 'a' to 'b' sets it to 1. The trigger runs
                        // after the update, so a statement that changes the samples and stores a
                        // card at once still ends with card_stale = 1. Its own UPDATE does not
                        // touch samples and so does not fire it again.
                        return schema_statement(
                            c,
                            "CREATE TRIGGER IF NOT EXISTS writing_styles_card_stale "
                            "AFTER UPDATE OF samples ON writing_styles "
                            "WHEN NEW.card IS NOT NULL AND OLD.samples IS NOT NEW.samples "
                            "BEGIN UPDATE writing_styles SET card_stale = 1 WHERE id = NEW.id; END",
                            "style card trigger");
                    });
}

std::expected<void, std::string> migrate_app_defaults_and_templates(Connection& c) {
    return in_order(
        [&] {
            // The default turns all rules that exist at this point into 'app' matches.
            return ensure_column(c, "app_categories", "match_kind", "TEXT NOT NULL DEFAULT 'app'");
        },
        [&] {
            return ensure_columns(
                c, "app_categories",
                {"format", "length", "writing_style", "language", "emoji", "on_select"}, "TEXT");
        },
        [&] {
            // The type differs from the text columns above, hence the second call. This must
            // precede the next statement, which reads and writes humanize.
            return ensure_columns(c, "app_categories", {"humanize", "signature"}, "INTEGER");
        },
        [&] {
            // Turns the former tone value into a flag. A rule with tone 'Humanized' and humanize
            // NULL becomes 'neutral' with 1; a humanize value already present, even 0, survives
            // the COALESCE.
            return schema_statement(c,
                                    "UPDATE app_categories SET tone = 'neutral', humanize = "
                                    "COALESCE(humanize, 1) "
                                    "WHERE lower(tone) IN ('humanised', 'humanized')",
                                    "app_categories humanised");
        },
        [&] {
            // The seeded rules give up their own tone so that their category's defaults apply;
            // a rule whose tone or category the user changed keeps it.
            return schema_statement(
                c,
                "UPDATE app_categories SET tone = '' WHERE "
                "(category = 'email' AND tone = 'professional' AND app_name IN "
                "('Outlook', 'Mail', 'Thunderbird')) OR "
                "(category = 'chat' AND tone = 'casual' AND app_name IN "
                "('Slack', 'Teams', 'Discord', 'Messages', 'WhatsApp')) OR "
                "(category IN ('browser', 'code') AND tone = 'neutral' AND app_name IN "
                "('Chrome', 'Firefox', 'Safari', 'Edge', 'Arc', 'Code', 'Terminal', "
                "'PowerShell', 'iTerm2'))",
                "app_categories inherit tone");
        },
        [&] {
            // Apart from the key, the columns are nullable, so a category can leave a single
            // setting undecided. The table must exist before the seeding step that follows.
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS category_defaults ("
                                    "category TEXT PRIMARY KEY, "
                                    "tone TEXT, "
                                    "format TEXT, "
                                    "length TEXT, "
                                    "writing_style TEXT, "
                                    "language TEXT, "
                                    "humanize INTEGER, "
                                    "signature INTEGER, "
                                    "emoji TEXT, "
                                    "on_select TEXT)",
                                    "category_defaults");
        },
        [&]() -> Outcome {
            // Returns a std::unexpected that converts to Outcome. The enclosing lambda names its
            // return type because its success path returns {}, from which no type could be
            // deduced.
            auto failed = [](const SqlError& e) {
                return std::unexpected(
                    detail::concat("Failed to seed category defaults: ", display(e)));
            };
            // OR IGNORE keeps a row whose category is already there, so running this again never
            // overwrites changed defaults.
            auto insert = c.prepare(
                "INSERT OR IGNORE INTO category_defaults (category, tone, format, length, "
                "writing_style, language, humanize, signature, emoji, on_select) "
                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)");
            if (!insert) return failed(insert.error());
            for (const CategoryDefaults& row : builtin_category_defaults()) {
                // SQLite rejects binding to a statement that has been stepped and not reset, so
                // the reset comes before the binds in each round. In the first round it has no
                // effect.
                insert->reset();
                insert->bind(1, row.category);
                // Parameter 1 is the category, which leaves $2 to $10 for this helper. Its order
                // has to match the column list of the INSERT, as the parameters are tied to
                // columns by position alone.
                bind_category_defaults(*insert, row.defaults);
                if (auto done = insert->run(); !done) return failed(done.error());
            }
            return {};
        },
        [&] {
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS recent_apps ("
                                    "app_name TEXT PRIMARY KEY, "
                                    "bundle_id TEXT, "
                                    "category TEXT NOT NULL DEFAULT 'default', "
                                    "last_seen INTEGER NOT NULL)",
                                    "recent_apps");
        },
        [&] { return ensure_column(c, "task_recipes", "builtin", "TEXT"); },
        [&] { return ensure_column(c, "task_recipes", "hidden", "INTEGER NOT NULL DEFAULT 0"); },
        [&] {
            // The partial index covers only recipes with a builtin value, so that value identifies
            // at most one row while any number of recipes can have NULL. It needs the builtin
            // column added two steps earlier.
            return schema_statement(c,
                                    "CREATE UNIQUE INDEX IF NOT EXISTS task_recipes_builtin ON "
                                    "task_recipes(builtin) WHERE builtin IS NOT NULL",
                                    "task_recipes builtin index");
        });
}

std::expected<void, std::string> migrate_contact_salutation(Connection& c) {
    return ensure_column(c, "contacts", "salutation", "TEXT");
}

std::expected<void, std::string> migrate_style_cards_per_language(Connection& c) {
    // Has to be asked before the CREATE below, after which the count would be 1 in any case. The
    // answer decides whether the old cards are copied.
    auto existing = c.query_int64(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'style_cards'");
    if (!existing) {
        return std::unexpected(
            detail::concat("Failed to inspect style_cards: ", display(existing.error())));
    }
    return in_order(
        [&] {
            // The composite key allows one card per style and language, with '' standing for no
            // language. The cascade takes effect only on connections where SQLite's foreign_keys
            // setting is on.
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS style_cards ("
                                    "style_id INTEGER NOT NULL REFERENCES writing_styles(id) "
                                    "ON DELETE CASCADE, "
                                    "language TEXT NOT NULL, "
                                    "card TEXT NOT NULL, "
                                    "stale INTEGER NOT NULL DEFAULT 0, "
                                    "sample_words INTEGER NOT NULL DEFAULT 0, "
                                    "updated_at INTEGER NOT NULL DEFAULT 0, "
                                    "PRIMARY KEY (style_id, language))",
                                    "style_cards");
        },
        [&] { return ensure_column(c, "writing_styles", "corrections", "TEXT"); },
        [&]() -> Outcome {
            // A table that was already there keeps its content, so a card deleted from it is not
            // brought back from writing_styles. Otherwise a card '  x ' becomes 'x' with language
            // '' and its stale flag carried over; NULL cards and cards made only of spaces yield
            // no row.
            if (*existing != 0) return {};
            // The single card of each style becomes a card without a language; updated_at is
            // in seconds here, unlike the cards the library writes later.
            return schema_statement(
                c,
                "INSERT OR IGNORE INTO style_cards (style_id, language, card, stale, "
                "sample_words, updated_at) "
                "SELECT id, '', trim(card), COALESCE(card_stale, 0), 0, "
                "CAST(strftime('%s', 'now') AS INTEGER) "
                "FROM writing_styles WHERE card IS NOT NULL AND trim(card) != ''",
                "style cards from v4");
        },
        [&] {
            // One change of the samples marks the style's cards in all languages. The trigger from
            // step 4 is not dropped here, so the same change also sets card_stale on the style's
            // row.
            return schema_statement(c,
                                    "CREATE TRIGGER IF NOT EXISTS style_cards_stale "
                                    "AFTER UPDATE OF samples ON writing_styles "
                                    "WHEN OLD.samples IS NOT NEW.samples "
                                    "BEGIN UPDATE style_cards SET stale = 1 WHERE style_id = "
                                    "NEW.id; END",
                                    "style cards trigger");
        });
}

std::expected<void, std::string> create_learning_tables(Connection& c) {
    return in_order(
        [&] {
            // AUTOINCREMENT never hands out the id of a deleted row again, so ids keep rising in
            // insertion order even after old events are pruned. The index on ts, created next,
            // supports selecting events by age.
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS learning_events ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "ts INTEGER NOT NULL, "
                                    "kind TEXT NOT NULL, "
                                    "data TEXT NOT NULL)",
                                    "learning_events");
        },
        [&] {
            return schema_statement(
                c, "CREATE INDEX IF NOT EXISTS learning_events_ts ON learning_events(ts)",
                "learning_events index");
        },
        [&] {
            // The UNIQUE key allows one row per preference. applied_count starts at 0 and
            // last_applied may be NULL, so a preference that was never applied can be stored as
            // such.
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS learned_preferences ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "key TEXT NOT NULL UNIQUE, "
                                    "kind TEXT NOT NULL, "
                                    "scope_kind TEXT NOT NULL, "
                                    "scope_value TEXT, "
                                    "scope_label TEXT, "
                                    "value TEXT NOT NULL, "
                                    "created_at INTEGER NOT NULL, "
                                    "applied_count INTEGER NOT NULL DEFAULT 0, "
                                    "last_applied INTEGER)",
                                    "learned_preferences");
        },
        [&] {
            return schema_statement(c,
                                    "CREATE TABLE IF NOT EXISTS learning_asks ("
                                    "key TEXT PRIMARY KEY, "
                                    "status TEXT NOT NULL, "
                                    "times INTEGER NOT NULL DEFAULT 0, "
                                    "next_at INTEGER, "
                                    "updated_at INTEGER NOT NULL)",
                                    "learning_asks");
        });
}

std::expected<void, std::string> migrate_schema(const Pool& pool) {
    // Holds the version found at the start and is not raised as steps run. With 5, steps 6, 7 and
    // 8 run; with 0, version 1 and then steps 2 to 8; with 8, only the check for style_cards
    // remains. If step 7 fails after a start at 5, the file stays at 6.
    std::int64_t v = 0;
    {
        // The enclosing block returns this connection to the pool before the migrations below take
        // theirs.
        auto lease = pool.acquire();
        if (!lease) {
            return std::unexpected(
                detail::concat("Failed to read schema version: ", display(lease.error())));
        }
        auto read = (*lease)->query_int64("PRAGMA user_version");
        if (!read) {
            return std::unexpected(
                detail::concat("Failed to read schema version: ", display(read.error())));
        }
        v = *read;
    }

    // A newer file only causes a warning. With version 9 no step applies, but the style_cards
    // check, the default style and the templates below still run.
    if (v > kSchemaVersion) {
        const std::string line = detail::concat(
            "Database schema v", v, " is newer than this build (v", kSchemaVersion, ")\n");
        std::fputs(line.c_str(), stderr);
    }
    if (v <= 0) {
        if (auto ok = run_schema_version_1(pool); !ok) return ok;
    }
    for (const MigrationStep& step : migration_steps()) {
        // Step 7 alone is checked again on files that already passed it: the table is looked up
        // and rebuilt if absent. Below version 7 this branch is skipped and the step runs
        // normally.
        if (step.version == 7 && v >= 7) {
            auto lease = pool.acquire();
            if (!lease) {
                return std::unexpected(
                    detail::concat("Failed to inspect the database: ", display(lease.error())));
            }
            auto statement = (*lease)->prepare(
                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = $1");
            if (!statement) {
                return std::unexpected(
                    detail::concat("Failed to inspect the database: ", display(statement.error())));
            }
            statement->bind(1, "style_cards");
            auto row = statement->step();
            if (!row) {
                return std::unexpected(
                    detail::concat("Failed to inspect the database: ", display(row.error())));
            }
            // step() yields false when there is no row, which counts as 0 and so as a missing
            // table.
            const std::int64_t count = *row ? statement->column_int64(0) : 0;
            // The statement belongs to the leased connection and must go first. Both are released
            // before the repair, because a stepped statement keeps a read open in SQLite and the
            // repair begins its own transaction to write.
            statement = Statement();
            lease = Lease();
            if (count <= 0) {
                if (auto ok = repair_style_cards(pool); !ok) return ok;
            }
            continue;
        }
        if (v < step.version) {
            if (auto ok = run_step(pool, step); !ok) return ok;
        }
    }

    {
        // Reached on each start, whatever the version, so a missing default style is restored
        // later too. The block ends the lease before the template transaction begins.
        auto lease = pool.acquire();
        if (!lease) {
            return std::unexpected(
                detail::concat("Failed to ensure default writing style: ", display(lease.error())));
        }
        if (auto ok = ensure_default_writing_style(**lease); !ok) return ok;
    }

    // Refreshed in one transaction so that a failure leaves every template as it was.
    auto tx = pool.begin();
    if (!tx) {
        return std::unexpected(detail::concat("Failed to ensure templates: ", display(tx.error())));
    }
    // Returning here drops the transaction without a commit, which undoes a partial refresh. The
    // migrations are already committed and stay in place.
    if (auto ok = ensure_builtin_templates(tx->connection()); !ok) return ok;
    if (auto ok = tx->commit(); !ok) {
        return std::unexpected(
            detail::concat("Failed to ensure built-in templates: ", display(ok.error())));
    }
    return {};
}

namespace test_hooks {
void set_migration_hook(std::function<void(std::int64_t version)> hook) {
    // Replaces any earlier hook; passing an empty function switches it off. The hook lasts for the
    // rest of the process, so a test that sets one should clear it afterwards.
    migration_hook() = std::move(hook);
}
}  // namespace test_hooks

}  // namespace tolvane::db
