/*
 * Reads the database into one `DatabaseBackup` value and puts such a value back, with the file
 * handling around it. Export fills the value in `read_database_backup` inside one read
 * transaction. A file comes in through `load_backup_file` and `parse_backup_text`; `import_backup`
 * then has `restore_in` replace the tables inside one write transaction and applies the history
 * retention after the commit. Failures travel as text, and the first one inside a transaction ends
 * it, so a restore takes effect as a whole or not at all.
 */
#include "src/db/backup/backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/backup/reader.hpp"
#include "src/db/backup/rules.hpp"
#include "src/db/errors.hpp"
#include "src/db/retention.hpp"
#include "src/db/seeds.hpp"

namespace tolvane::db::backup {

namespace fs = std::filesystem;

namespace {

using Outcome = std::expected<void, std::string>;

// NULL stays unset instead of turning into 0, so a time that was never recorded is still absent
// after export and import.
std::optional<std::int64_t> opt_int(const Statement& st, int col) {
    if (st.column_is_null(col)) return std::nullopt;
    return st.column_int64(col);
}
// Keeps three states: NULL gives unset, 0 gives false, any other number gives true. `switch_of` is
// for the columns that the backup holds as a plain bool.
std::optional<bool> opt_switch(const Statement& st, int col) {
    if (st.column_is_null(col)) return std::nullopt;
    return st.column_int64(col) != 0;
}
bool switch_of(const Statement& st, int col) {
    return st.column_int64(col) != 0;
}

// Runs `sql` on `c` and hands each row to `take`; failures in the form `error_of` gives.
template <typename Take, typename ErrorOf>
Outcome each_row(Connection& c, std::string_view sql, Take take, ErrorOf error_of) {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(error_of(st.error()));
    while (true) {
        auto more = st->step();
        if (!more) return std::unexpected(error_of(more.error()));
        // An empty table ends here on the first step and counts as success, without a call to
        // `take`.
        if (!*more) return {};
        take(*st);
    }
}

// The returned lambda holds only a view of `phrase`, so the text must outlive it; the callers pass
// string literals.
auto plain(std::string_view phrase) {
    return [phrase](const SqlError& e) { return db_error(phrase, e); };
}
auto learning(std::string_view phrase) {
    return [phrase](const SqlError& e) { return learning_db_error(phrase, e); };
}

// A read transaction: every read sees the database as of the first one.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(Lease lease) : lease_(std::move(lease)) {}
    ~ReadSnapshot() {
        // Members are destroyed after the destructor body, so the transaction is closed while the
        // lease is still held. The result is dropped because a destructor has nobody to report it
        // to.
        if (open_) (void)lease_->execute("ROLLBACK");
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    SqlResult<void> begin() {
        auto ok = lease_->execute("BEGIN");
        // Stays false when BEGIN failed, so the destructor does not roll back a transaction that
        // never started.
        open_ = ok.has_value();
        return ok;
    }
    Connection& connection() { return *lease_; }

  private:
    Lease lease_;
    bool open_ = false;
};

// The label has to read on after "Failed to": "clear settings" gives "BACKUP_IMPORT_FAILED: Failed
// to clear settings: " and then the cause.
std::string import_error(std::string_view label, std::string_view cause) {
    return "BACKUP_IMPORT_FAILED: Failed to " + std::string(label) + ": " + std::string(cause);
}
std::string import_error(std::string_view label, const SqlError& e) {
    return import_error(label, display(e));
}
// Leaves out the "Failed to" of `import_error`, so "clear learning" gives "BACKUP_IMPORT_FAILED:
// clear learning: " and then the cause.
std::string learning_import_error(std::string_view label, const SqlError& e) {
    return "BACKUP_IMPORT_FAILED: " + std::string(label) + ": " + display(e);
}

// Prepares once, then runs once per row with the bindings `bind` makes.
template <typename T, typename Bind>
Outcome insert_each(Connection& c, std::string_view sql, const std::vector<T>& rows,
                    std::string_view label, Bind bind) {
    // Prepared even when there are no rows, so a missing table fails the import in that case too.
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(import_error(label, st.error()));
    for (const T& row : rows) {
        // SQLite takes new bindings only on a statement that has been reset after its last run.
        // For the first row there is nothing to undo yet.
        st->reset();
        if (!bind(*st, row)) continue;  // skipped by a filter
        if (auto ok = st->run(); !ok) return std::unexpected(import_error(label, ok.error()));
    }
    return {};
}

Outcome exec(Connection& c, std::string_view sql, std::string_view label) {
    if (auto ok = c.execute(sql); !ok) return std::unexpected(import_error(label, ok.error()));
    return {};
}

// With exceptions switched off, the parser answers malformed text with a discarded value instead
// of throwing. "[]" passes, "{}" does not.
bool is_json_list(const std::string& text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    return !parsed.is_discarded() && parsed.is_array();
}

// Changes only the letters A to Z, whatever the locale. The bytes of multi-byte UTF-8 characters
// are all 0x80 or above, so they pass through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// This list and the next two filter what an import accepts: category defaults, learning events and
// learning questions with a value not listed are skipped without an error. A new category, kind or
// status therefore has to be added here as well, or its rows vanish on import.
constexpr std::string_view kCategories[] = {"chat", "email",   "support", "browser",
                                            "code", "default", "other"};
constexpr std::string_view kEventKinds[] = {"run",    "check",   "refine",
                                            "finish", "suggest", "regenerate"};
constexpr std::string_view kAskStatuses[] = {"never", "snoozed", "accepted"};
// Needed only when the defaults of an app rule are refused as a set; a tone from this list is then
// the one field that survives.
constexpr std::string_view kRuleTones[] = {"funny", "slang", "neutral", "casual", "professional"};

// Taking the array by reference lets the compiler work out `N`, so a list can grow without a count
// to update. The comparison is exact: "Chat" does not match "chat".
template <std::size_t N>
bool listed(std::string_view value, const std::string_view (&list)[N]) {
    for (std::string_view item : list) {
        if (item == value) return true;
    }
    return false;
}

// For two keys a and b the result ends in NOT IN ('a', 'b'); the comma goes before each key but
// the first. The keys are inserted without escaping, so none of them may contain a single quote.
std::string kept_keys_sql() {
    std::string sql = "DELETE FROM settings WHERE key NOT IN (";
    bool first = true;
    for (std::string_view key : kKeptSettingKeys) {
        if (!first) sql += ", ";
        first = false;
        sql += "'";
        sql += key;
        sql += "'";
    }
    return sql + ")";
}

// Must run inside a transaction that the caller gives up on error, because it deletes first and
// can fail at any later step. Settings, history and the other tables cleared at the top are
// replaced in any case. The company kit, the category defaults and the learning data are replaced
// only if the backup carries them; otherwise the present ones stay.
Outcome restore_in(Connection& c, DatabaseBackup& b, std::int64_t now_ms) {
    if (auto ok = exec(c, kept_keys_sql(), "clear settings"); !ok) return ok;
    // The rows inserted below mostly bring their own ids from the backup, which could clash with
    // rows already present. `style_cards` comes before `writing_styles`, whose ids it refers to.
    // Tables that a backup may leave alone are not in this list; they are cleared further down.
    for (std::string_view table : {"generations", "snippets", "contacts", "app_categories",
                                   "task_recipes", "style_cards", "writing_styles"}) {
        const std::string name(table);
        if (auto ok = exec(c, "DELETE FROM " + name, "clear " + name); !ok) return ok;
    }

    if (auto ok = insert_each(c, "INSERT INTO settings (key, value) VALUES ($1, $2)", b.settings,
                              "import settings",
                              [](Statement& st, const SettingRow& r) {
                                  // The DELETE above left the kept keys in place. A backup that
                                  // contains such a key all the same must not overwrite the value
                                  // here.
                                  if (is_kept_setting_key(r.key)) return false;
                                  st.bind(1, r.key).bind(2, r.value);
                                  return true;
                              });
        !ok) {
        return ok;
    }
    if (auto ok = insert_each(
            c,
            "INSERT INTO generations (id, prompt, text, timestamp, options) VALUES ($1, $2, $3, "
            "$4, $5)",
            b.generations, "import generations",
            [](Statement& st, const Generation& g) {
                st.bind(1, g.id)
                    .bind(2, g.prompt)
                    .bind(3, g.text)
                    .bind(4, g.timestamp)
                    .bind(5, g.options);
                return true;
            });
        !ok) {
        return ok;
    }
    if (auto ok = insert_each(c, "INSERT INTO snippets (id, title, content) VALUES ($1, $2, $3)",
                              b.snippets, "import snippets",
                              [](Statement& st, const Snippet& s) {
                                  st.bind(1, s.id).bind(2, s.title).bind(3, s.content);
                                  return true;
                              });
        !ok) {
        return ok;
    }
    if (auto ok = insert_each(
            c,
            "INSERT INTO contacts (id, name, family_name, nickname, position, tone, language, "
            "salutation) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
            b.contacts, "import contacts",
            [](Statement& st, const Contact& k) {
                st.bind(1, k.id)
                    .bind(2, k.name)
                    .bind(3, k.family_name)
                    .bind(4, k.nickname)
                    .bind(5, k.position)
                    .bind(6, k.tone)
                    .bind(7, k.language)
                    .bind(8, k.salutation);
                return true;
            });
        !ok) {
        return ok;
    }
    if (auto ok = insert_each(
            c,
            "INSERT INTO app_categories (id, app_name, category, tone, match_kind, format, "
            "length, writing_style, language, humanize, signature, emoji, on_select) VALUES ($1, "
            "$2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
            b.app_categories, "import app categories",
            [](Statement& st, const AppRule& r) {
                // The defaults are checked as a set. One refused field drops them all, except a
                // tone found in `kRuleTones`, but the rule itself is still imported with its name
                // and category. A rule with the tone "casual" and a length that the check refuses
                // ends up with "casual" and no other default.
                Defaults d = rule_defaults(r);
                if (validate_defaults(d)) {
                    std::optional<std::string> tone;
                    if (d.tone && listed(*d.tone, kRuleTones)) tone = d.tone;
                    d = Defaults{};
                    d.tone = std::move(tone);
                }
                // An unknown kind does not fail the import; the rule is stored as an "app" rule.
                const bool known_kind =
                    r.match_kind == "app" || r.match_kind == "title" || r.match_kind == "bundle";
                // A missing tone is stored as empty text, while the other defaults are passed on
                // as optionals. `read_database_backup` reads the tone column back in the same
                // form.
                st.bind(1, r.id)
                    .bind(2, r.app_name)
                    .bind(3, r.category)
                    .bind(4, d.tone.value_or(""))
                    .bind(5, known_kind ? r.match_kind : std::string("app"))
                    .bind(6, d.format)
                    .bind(7, d.length)
                    .bind(8, d.writing_style)
                    .bind(9, d.language)
                    .bind(10, d.humanize)
                    .bind(11, d.signature)
                    .bind(12, d.emoji)
                    .bind(13, d.on_select);
                return true;
            });
        !ok) {
        return ok;
    }
    if (auto ok = insert_each(
            c,
            "INSERT INTO task_recipes (id, name, icon, instruction, builtin, hidden) VALUES ($1, "
            "$2, $3, $4, $5, $6)",
            b.task_recipes, "import task recipes",
            [](Statement& st, const TaskRecipe& r) {
                st.bind(1, r.id)
                    .bind(2, r.name)
                    .bind(3, r.icon)
                    .bind(4, r.instruction)
                    .bind(5, r.builtin)
                    .bind(6, std::optional<bool>(r.hidden));
                return true;
            });
        !ok) {
        return ok;
    }
    if (auto ok = insert_each(
            c,
            "INSERT INTO writing_styles (id, name, samples, is_protected, card, card_stale, "
            "corrections) VALUES ($1, $2, $3, $4, $5, $6, $7)",
            b.writing_styles, "import writing styles",
            [](Statement& st, const WritingStyle& s) {
                std::optional<std::string> corrections;
                // Corrections that are too long or are not a JSON list are dropped, and the style
                // is imported without them. The length is tested first, so an oversized text is
                // never parsed.
                if (s.corrections && char_count(*s.corrections) <= 4000 &&
                    is_json_list(*s.corrections)) {
                    corrections = s.corrections;
                }
                // The two flags may be unset in the backup; they are stored as false then.
                st.bind(1, s.id)
                    .bind(2, s.name)
                    .bind(3, s.samples)
                    .bind(4, std::optional<bool>(s.is_protected.value_or(false)))
                    .bind(5, s.card)
                    .bind(6, std::optional<bool>(s.card_stale.value_or(false)))
                    .bind(7, corrections);
                return true;
            });
        !ok) {
        return ok;
    }

    // Both branches need the styles in their table already: the first copies the cards from there,
    // the second inserts a card only if its style exists, and passes over the others without an
    // error. An empty list is not the same as an unset one: it takes the second branch and imports
    // no cards, even if a style still has text in its `card` column.
    if (!b.style_cards) {
        // Older backups carry one card per style; it becomes the card without a language.
        if (auto ok = exec(c,
                           "INSERT OR IGNORE INTO style_cards (style_id, language, card, stale, "
                           "sample_words, updated_at) SELECT id, '', trim(card), "
                           "COALESCE(card_stale, 0), 0, CAST(strftime('%s', 'now') AS INTEGER) "
                           "FROM writing_styles WHERE card IS NOT NULL AND trim(card) != ''",
                           "import style cards");
            !ok) {
            return ok;
        }
    } else if (auto ok = insert_each(
                   c,
                   "INSERT OR REPLACE INTO style_cards (style_id, language, card, stale, "
                   "sample_words, updated_at) SELECT $1, $2, $3, $4, $5, $6 WHERE EXISTS "
                   "(SELECT 1 FROM writing_styles WHERE id = $1)",
                   *b.style_cards, "import style cards",
                   [](Statement& st, const StyleCard& card) {
                       // The card is trimmed and cut to its first 4000 characters, and one that is
                       // blank after trimming is skipped. `text` is a view into the row itself,
                       // which lives longer than the statement's run.
                       const std::string_view text = first_chars(trim_unicode(card.card), 4000);
                       if (text.empty()) return false;
                       // Trims, lowers and then cuts to 12 characters, so " PT-BR " is stored as
                       // "pt-br". The cut is a view into the temporary that `ascii_lower` returns;
                       // the copy into `language` has to happen in this same expression, before
                       // the temporary is gone.
                       const std::string language =
                           std::string(first_chars(ascii_lower(trim_unicode(card.language)), 12));
                       // A negative word count from the file is stored as 0, so -3 becomes 0.
                       st.bind(1, card.style_id)
                           .bind(2, language)
                           .bind(3, text)
                           .bind(4, std::optional<bool>(card.stale))
                           .bind(5, card.sample_words < 0 ? std::int64_t{0} : card.sample_words)
                           .bind(6, card.updated_at);
                       return true;
                   });
               !ok) {
        return ok;
    }

    // There are two layers of optional. With the outer one unset, the backup says nothing about
    // the kit and the present one stays. With the outer one set and the inner one unset, the
    // backup records that there was no kit, and `replace_kit` is called with that empty value.
    if (b.company_kit) {
        std::optional<Kit>& kit = *b.company_kit;
        if (kit) {
            // Checked before `replace_kit` writes anything. The error ends the import, and the
            // rollback brings back the rows that were deleted above.
            if (auto valid = validate_kit(*kit, "BACKUP_INVALID"); !valid) return valid;
        }
        if (auto ok = replace_kit(c, kit, now_ms); !ok) {
            std::string text = ok.error();
            // A database failure arrives under the general database code; only that code at the
            // front is exchanged, so the caller sees an import failure with the cause unchanged.
            // With a code "X", the text "X: disk full" would become "BACKUP_IMPORT_FAILED: disk
            // full". Text that starts otherwise is passed on as it is.
            if (text.starts_with(kDbErrorCode)) {
                text.replace(0, kDbErrorCode.size(), "BACKUP_IMPORT_FAILED");
            }
            return std::unexpected(std::move(text));
        }
    }

    // Unset leaves the present rows alone, while a list that is set but empty clears the table.
    if (b.category_defaults) {
        if (auto ok = exec(c, "DELETE FROM category_defaults", "clear category defaults"); !ok) {
            return ok;
        }
        if (auto ok = insert_each(
                c,
                "INSERT OR REPLACE INTO category_defaults (category, tone, format, length, "
                "writing_style, language, humanize, signature, emoji, on_select) VALUES ($1, $2, "
                "$3, $4, $5, $6, $7, $8, $9, $10)",
                *b.category_defaults, "import category defaults",
                [](Statement& st, const CategoryDefaults& row) {
                    if (!listed(row.category, kCategories)) return false;
                    Defaults d = row.defaults;
                    // Stricter than for app rules: if the check refuses the defaults, the whole
                    // row is skipped and not even the tone is kept.
                    if (validate_defaults(d)) return false;
                    // Only the first parameter is bound here; the other nine of the statement are
                    // left to `bind_category_defaults`.
                    st.bind(1, row.category);
                    bind_category_defaults(st, d);
                    return true;
                });
            !ok) {
            return ok;
        }
    }

    // The three learning tables are replaced together, or all left as they are when the backup has
    // no learning section.
    if (b.learning) {
        for (std::string_view table : {"learning_events", "learned_preferences", "learning_asks"}) {
            if (auto ok = c.execute("DELETE FROM " + std::string(table)); !ok) {
                return std::unexpected(learning_import_error("clear learning", ok.error()));
            }
        }
        // Works like `insert_each`, including the rows that `bind` skips by returning false, but
        // words its failures through `learning_import_error`.
        auto learning_each = [&](std::string_view sql, const auto& rows, std::string_view label,
                                 auto bind) -> Outcome {
            auto st = c.prepare(sql);
            if (!st) return std::unexpected(learning_import_error(label, st.error()));
            for (const auto& row : rows) {
                st->reset();
                if (!bind(*st, row)) continue;
                if (auto ok = st->run(); !ok) {
                    return std::unexpected(learning_import_error(label, ok.error()));
                }
            }
            return {};
        };
        // The event's id from the backup is not inserted, so the database gives out new ones in
        // the order of the list. The export sorts that list by time and then by old id.
        if (auto ok =
                learning_each("INSERT INTO learning_events (ts, kind, data) VALUES ($1, $2, $3)",
                              b.learning->events, "import learning events",
                              [](Statement& st, const LearningEvent& e) {
                                  // The limit counts bytes, not characters: data of 4096 bytes is
                                  // imported, data of 4097 bytes is skipped.
                                  if (!listed(e.kind, kEventKinds) || e.data.size() > 4096)
                                      return false;
                                  st.bind(1, e.ts).bind(2, e.kind).bind(3, e.data);
                                  return true;
                              });
            !ok) {
            return ok;
        }
        // With OR REPLACE, a row that conflicts with an earlier one on a unique column takes its
        // place instead of failing the import. No preference is filtered out here, unlike the
        // events and the questions.
        if (auto ok = learning_each(
                "INSERT OR REPLACE INTO learned_preferences (key, kind, scope_kind, scope_value, "
                "scope_label, value, created_at, applied_count, last_applied) VALUES ($1, $2, $3, "
                "$4, $5, $6, $7, $8, $9)",
                b.learning->preferences, "import learned preferences",
                [](Statement& st, const LearnedPreference& p) {
                    st.bind(1, p.key)
                        .bind(2, p.kind)
                        .bind(3, p.scope_kind)
                        .bind(4, p.scope_value)
                        .bind(5, p.scope_label)
                        .bind(6, p.value)
                        .bind(7, p.created_at)
                        .bind(8, p.applied_count);
                    // Each parameter is bound for each row, with an explicit null for a missing
                    // time, so that nothing depends on what the previous row left in the reused
                    // statement.
                    if (p.last_applied) {
                        st.bind(9, *p.last_applied);
                    } else {
                        st.bind(9, nullptr);
                    }
                    return true;
                });
            !ok) {
            return ok;
        }
        if (auto ok = learning_each(
                "INSERT OR REPLACE INTO learning_asks (key, status, times, next_at, updated_at) "
                "VALUES ($1, $2, $3, $4, $5)",
                b.learning->asks, "import learning questions",
                [](Statement& st, const LearningAsk& a) {
                    if (!listed(a.status, kAskStatuses)) return false;
                    st.bind(1, a.key).bind(2, a.status).bind(3, a.times);
                    if (a.next_at) {
                        st.bind(4, *a.next_at);
                    } else {
                        st.bind(4, nullptr);
                    }
                    st.bind(5, a.updated_at);
                    return true;
                });
            !ok) {
            return ok;
        }
    }

    // Has to come after the recipe table was cleared and filled, since the DELETE above would
    // remove whatever was added earlier. A failure is reported under the label of the recipes.
    if (auto ok = ensure_builtin_templates(c); !ok) {
        return std::unexpected(import_error("import task recipes", ok.error()));
    }
    // Offers a protected style with no samples. OR IGNORE means that a conflict with an imported
    // style leaves the imported one untouched and does not fail the import.
    return exec(c,
                "INSERT OR IGNORE INTO writing_styles (name, samples, is_protected) VALUES ('My "
                "Style', '', 1)",
                "import writing styles");
}

// Takes an `errno` value, which the caller must have read before another system call can change
// it.
std::string system_text(int error) {
    return std::generic_category().message(error);
}

}  // namespace

// A title that is blank after trimming counts as no title, so the fallback is used. A usable one
// loses its outer whitespace: " Save " gives "Save".
std::string dialog_title_or_default(const std::optional<std::string>& title,
                                    std::string_view fallback) {
    if (title) {
        const std::string_view trimmed = trim_unicode(*title);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(fallback);
}

// A system clock set before 1970 would give a negative count, which becomes 0. The unit is
// seconds, whereas the import functions below take their time in milliseconds.
std::int64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Divides into whole days since 1970-01-01 and turns the day number into a calendar date: 86,399
// seconds are day 0 and give 1970-01-01, 86,400 are day 1 and give 1970-01-02. The date is in UTC,
// so around midnight it can differ from the user's local one. Negative input counts as 0.
std::string backup_date_stamp(std::int64_t seconds) {
    using namespace std::chrono;
    if (seconds < 0) seconds = 0;
    const sys_days day{days{seconds / 86'400}};
    const year_month_day date{day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buf;
}

std::string backup_date_stamp() {
    return backup_date_stamp(now_seconds());
}

// A dot counts as an extension unless it is the only one and stands at the front. "notes" becomes
// "notes.json" and ".notes" becomes ".notes.json", while "notes.txt" and ".notes.txt" stay as
// chosen. Any other dot is enough, so "v1.2" stays unchanged too.
fs::path with_backup_extension(const fs::path& chosen) {
    const std::string name = chosen.filename().string();
    const auto dot = name.find('.');
    const bool has_extension = dot != std::string::npos && !(dot == 0 && name.rfind('.') == 0);
    if (has_extension) return chosen;
    fs::path out = chosen;
    out += ".json";
    return out;
}

// Reads one table after another on a single connection, so that sections which refer to each other
// match, such as the style cards and their styles. The first failure returns its error and no
// partial backup; `snapshot` ends the transaction on each way out.
std::expected<DatabaseBackup, std::string> read_database_backup(const Pool& pool,
                                                                std::int64_t exported_at) {
    auto lease = pool.acquire();
    if (!lease) return std::unexpected(db_error("read settings", lease.error()));
    ReadSnapshot snapshot(std::move(*lease));
    if (auto ok = snapshot.begin(); !ok)
        return std::unexpected(db_error("read settings", ok.error()));
    Connection& c = snapshot.connection();

    DatabaseBackup b;
    b.version = 1;
    b.exported_at = exported_at;
    auto failed = [](std::string text) { return std::unexpected(std::move(text)); };

    if (auto ok = each_row(
            c, "SELECT key, value FROM settings ORDER BY key",
            [&](const Statement& st) {
                std::string key = st.column_text(0);
                // The same test as in the import, so the kept settings neither leave with a backup
                // nor arrive with one.
                if (is_kept_setting_key(key)) return;
                b.settings.push_back({std::move(key), st.column_text(1)});
            },
            plain("read settings"));
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = each_row(
            c, "SELECT id, prompt, text, timestamp, options FROM generations ORDER BY id ASC",
            [&](const Statement& st) {
                // The row is built by position, so the columns of the SELECT, their indexes and
                // the fields of the struct have to stay in step. The same goes for the other
                // tables read in this way.
                b.generations.push_back({st.column_int64(0), st.column_text(1), st.column_text(2),
                                         st.column_int64(3), st.column_optional_text(4)});
            },
            plain("read generations"));
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = each_row(
            c, "SELECT id, title, content FROM snippets ORDER BY id ASC",
            [&](const Statement& st) {
                b.snippets.push_back({st.column_int64(0), st.column_text(1), st.column_text(2)});
            },
            plain("read snippets"));
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = each_row(
            c,
            "SELECT id, name, family_name, nickname, position, tone, language, salutation FROM "
            "contacts ORDER BY id ASC",
            [&](const Statement& st) {
                b.contacts.push_back({st.column_int64(0), st.column_text(1),
                                      st.column_optional_text(2), st.column_optional_text(3),
                                      st.column_optional_text(4), st.column_optional_text(5),
                                      st.column_optional_text(6), st.column_optional_text(7)});
            },
            plain("read contacts"));
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = each_row(
            c,
            "SELECT id, app_name, category, tone, match_kind, format, length, writing_style, "
            "language, humanize, signature, emoji, on_select FROM app_categories ORDER BY id ASC",
            [&](const Statement& st) {
                AppRule r;
                r.id = st.column_int64(0);
                r.app_name = st.column_text(1);
                r.category = st.column_text(2);
                // Plain text rather than optional: the import stores a missing tone as empty text
                // in this table.
                r.tone = st.column_text(3);
                r.match_kind = st.column_text(4);
                r.format = st.column_optional_text(5);
                r.length = st.column_optional_text(6);
                r.writing_style = st.column_optional_text(7);
                r.language = st.column_optional_text(8);
                r.humanize = opt_switch(st, 9);
                r.signature = opt_switch(st, 10);
                r.emoji = st.column_optional_text(11);
                r.on_select = st.column_optional_text(12);
                b.app_categories.push_back(std::move(r));
            },
            plain("fetch app categories"));
        !ok) {
        return failed(ok.error());
    }
    // Set before the first row is read, so that an empty table is exported as an empty list and
    // not as a missing section. On import the former clears the table, the latter leaves it alone.
    b.category_defaults.emplace();
    if (auto ok = each_row(
            c,
            "SELECT category, tone, format, length, writing_style, language, humanize, signature, "
            "emoji, on_select FROM category_defaults ORDER BY category",
            [&](const Statement& st) {
                CategoryDefaults row;
                row.category = st.column_text(0);
                row.defaults = {st.column_optional_text(1), st.column_optional_text(2),
                                st.column_optional_text(3), st.column_optional_text(4),
                                st.column_optional_text(5), opt_switch(st, 6),
                                opt_switch(st, 7),          st.column_optional_text(8),
                                st.column_optional_text(9)};
                b.category_defaults->push_back(std::move(row));
            },
            plain("fetch category defaults"));
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = each_row(
            c,
            "SELECT id, name, icon, instruction, builtin, hidden FROM task_recipes ORDER BY id ASC",
            [&](const Statement& st) {
                b.task_recipes.push_back({st.column_int64(0), st.column_text(1), st.column_text(2),
                                          st.column_text(3), st.column_optional_text(4),
                                          switch_of(st, 5)});
            },
            plain("read task recipes"));
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = each_row(
            c,
            "SELECT id, name, samples, is_protected, card, card_stale, corrections FROM "
            "writing_styles ORDER BY id ASC",
            [&](const Statement& st) {
                b.writing_styles.push_back(
                    {st.column_int64(0), st.column_text(1), st.column_text(2), opt_switch(st, 3),
                     st.column_optional_text(4), opt_switch(st, 5), st.column_optional_text(6)});
            },
            plain("read writing styles"));
        !ok) {
        return failed(ok.error());
    }
    // Set even if there are no cards, so that the import does not take this for an older backup
    // and build cards from the styles.
    b.style_cards.emplace();
    if (auto ok = each_row(
            c,
            "SELECT style_id, language, card, stale, sample_words, updated_at FROM style_cards "
            "ORDER BY style_id ASC, language ASC",
            [&](const Statement& st) {
                b.style_cards->push_back({st.column_int64(0), st.column_text(1), st.column_text(2),
                                          switch_of(st, 3), st.column_int64(4),
                                          st.column_int64(5)});
            },
            plain("fetch style cards"));
        !ok) {
        return failed(ok.error());
    }
    auto kit = read_kit(c);
    if (!kit) return failed(kit.error());
    // Sets the outer optional in any case, so a database without a kit is exported as having none,
    // not as a backup that says nothing about it.
    b.company_kit.emplace(std::move(*kit));

    LearningBackup l;
    // The id breaks ties between events of the same time, so the same data gives the same order on
    // each export.
    if (auto ok = each_row(
            c, "SELECT id, ts, kind, data FROM learning_events ORDER BY ts ASC, id ASC",
            [&](const Statement& st) {
                l.events.push_back(
                    {st.column_int64(0), st.column_int64(1), st.column_text(2), st.column_text(3)});
            },
            learning("read learning events"));
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = each_row(
            c,
            "SELECT id, key, kind, scope_kind, scope_value, scope_label, value, created_at, "
            "applied_count, last_applied FROM learned_preferences ORDER BY created_at DESC, id "
            "DESC",
            [&](const Statement& st) {
                l.preferences.push_back({st.column_int64(0), st.column_text(1), st.column_text(2),
                                         st.column_text(3), st.column_optional_text(4),
                                         st.column_optional_text(5), st.column_text(6),
                                         st.column_int64(7), st.column_int64(8), opt_int(st, 9)});
            },
            learning("read learned preferences"));
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = each_row(
            c, "SELECT key, status, times, next_at, updated_at FROM learning_asks ORDER BY key",
            [&](const Statement& st) {
                l.asks.push_back({st.column_text(0), st.column_text(1), st.column_int64(2),
                                  opt_int(st, 3), st.column_int64(4)});
            },
            learning("read learning questions"));
        !ok) {
        return failed(ok.error());
    }
    // Attached only now, after all three learning tables were read, and set even if they are
    // empty; importing such a backup clears them.
    b.learning = std::move(l);
    return b;
}

// Writes a temporary file, flushes it and renames it over the target, so whoever opens the target
// finds either the old contents or the complete new ones. The temporary file lies in the target's
// own directory because a rename cannot cross file systems. For "notes.json" it is called
// "notes.", six generated characters and ".json.tmp". On failure it is removed and the target
// keeps its old contents.
std::expected<void, std::string> write_file_replacing(const fs::path& target,
                                                      std::string_view bytes) {
    // A fresh name beside the target, created exclusively, so no other file is ever truncated.
    fs::path pattern = target.parent_path() / target.stem();
    pattern += ".XXXXXX.json.tmp";
    std::string temp = pattern.string();
    constexpr int kSuffix = 9;  // ".json.tmp"
    // `mkstemps` overwrites the six X in place, so `temp` holds the real name afterwards. The
    // suffix length tells it where the X end: ".json.tmp" has 9 characters.
    const int fd = ::mkstemps(temp.data(), kSuffix);
    if (fd < 0) return std::unexpected(system_text(errno));

    // The error number is passed in because `unlink` may change `errno`. The descriptor is not
    // touched here; it has to be closed before the call.
    auto give_up = [&](int error) {
        ::unlink(temp.c_str());
        return std::unexpected(system_text(error));
    };
    std::size_t written = 0;
    // A single `write` may take fewer bytes than offered: if it takes 4 of 10, the next round
    // offers the other 6. An interrupted call wrote nothing and is repeated. Empty input skips the
    // loop and leaves an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return give_up(error);
        }
        written += static_cast<std::size_t>(n);
    }
    // Has to come before the rename. Otherwise a crash could leave the target's name on a file
    // whose data never reached the disk.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return give_up(error);
    }
    // Some file systems report a failed write only on closing, so this result decides as well
    // whether the old file may be replaced.
    if (::close(fd) != 0) return give_up(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(errno);
    return {};
}

// Turns a path into valid UTF-8 for display or JSON, since a POSIX file name may hold almost any
// bytes. A length of 0 marks a byte where no valid sequence starts: it is replaced by U+FFFD, and
// the scan moves on by one byte. The byte 0xFF between "a" and "b" gives "a", U+FFFD, "b".
std::string path_text(const fs::path& path) {
    const std::string& raw = path.native();
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t len = utf8_sequence_length(raw, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(raw, i, len);
            i += len;
        }
    }
    return out;
}

// Version 1 is the one that `read_database_backup` writes. The version is looked at only after
// reading succeeded, so a file of another version that `read_backup` refuses is reported as
// invalid, not as unsupported.
std::expected<DatabaseBackup, std::string> parse_backup_text(std::string_view bytes) {
    auto backup = read_backup(bytes);
    if (!backup) return std::unexpected("BACKUP_INVALID: " + backup.error());
    if (backup->version != 1) {
        return std::unexpected("BACKUP_UNSUPPORTED_VERSION: " + std::to_string(backup->version));
    }
    return backup;
}

std::expected<DatabaseBackup, std::string> load_backup_file(const fs::path& path) {
    std::error_code ec;
    // An oversized file is refused by its size alone, before anything is read. A file of exactly
    // `kMaxBackupBytes` is still accepted, here and in the loop below.
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected("BACKUP_READ_FAILED: " + ec.message());
    if (size > kMaxBackupBytes) return std::unexpected(std::string("BACKUP_TOO_LARGE"));

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("BACKUP_READ_FAILED: " + system_text(errno));
    std::string bytes;
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because `close` may set `errno` itself.
            const int error = errno;
            ::close(fd);
            return std::unexpected("BACKUP_READ_FAILED: " + system_text(error));
        }
        if (n == 0) break;
        // The file may have grown since its size was read; the limit holds for what is read.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxBackupBytes) {
            ::close(fd);
            return std::unexpected(std::string("BACKUP_TOO_LARGE"));
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse_backup_text(bytes);
}

std::expected<void, std::string> restore_backup(const Pool& pool, DatabaseBackup backup,
                                                std::int64_t now_ms) {
    auto tx = pool.begin();
    if (!tx) return std::unexpected(import_error("start import transaction", tx.error()));
    if (auto ok = restore_in(tx->connection(), backup, now_ms); !ok) return ok;  // rolls back
    // Until this succeeds, other connections see the old contents, and a failed commit is reported
    // like any other failed import.
    if (auto ok = tx->commit(); !ok) {
        return std::unexpected(import_error("finalize import", ok.error()));
    }
    return {};
}

std::expected<void, std::string> import_backup(const Pool& pool, const lib::PolicyState& policy,
                                               DatabaseBackup backup, std::int64_t now_ms) {
    if (auto ok = restore_backup(pool, std::move(backup), now_ms); !ok) return ok;
    // Runs after the commit because the imported history may reach further back than the policy
    // allows. By then the restored data is already stored, so a failure is only logged and the
    // import still counts as successful.
    if (auto kept = apply_history_retention(pool, policy, now_ms); !kept) {
        std::cerr << "Failed to apply the history retention: " << kept.error() << '\n';
    }
    return {};
}

}  // namespace tolvane::db::backup
