/*
 * Builds the error texts that database code hands back, and holds helpers for schema changes and
 * for binding default values. An SqlError is rendered by display and then joined with a code and a
 * phrase, or, for a uniqueness failure, replaced by the command's own code. The schema helpers
 * return messages without that code prefix. No state is kept here, and statements run on the
 * connection the caller passes.
 */
#include "src/db/errors.hpp"

#include <algorithm>

#include "src/db/text.hpp"

namespace tolvane::db {

namespace {

// A `definition` with NOT NULL also needs a default other than NULL, because SQLite refuses to add
// such a column without one.
struct KnownColumn {
    std::string_view table;
    std::string_view column;
    std::string_view definition;
};

// Every column the schema adds after a table's creation. ensure_column splices its texts into
// the statement, so it only accepts these.
constexpr KnownColumn kKnownColumns[] = {
    {"generations", "options", "TEXT"},
    {"contacts", "family_name", "TEXT"},
    {"contacts", "nickname", "TEXT"},
    {"contacts", "position", "TEXT"},
    {"contacts", "tone", "TEXT"},
    {"contacts", "language", "TEXT"},
    {"contacts", "salutation", "TEXT"},
    {"writing_styles", "is_protected", "INTEGER DEFAULT 0"},
    {"writing_styles", "card", "TEXT"},
    {"writing_styles", "card_stale", "INTEGER NOT NULL DEFAULT 0"},
    {"writing_styles", "corrections", "TEXT"},
    {"app_categories", "match_kind", "TEXT NOT NULL DEFAULT 'app'"},
    {"app_categories", "format", "TEXT"},
    {"app_categories", "length", "TEXT"},
    {"app_categories", "writing_style", "TEXT"},
    {"app_categories", "language", "TEXT"},
    {"app_categories", "emoji", "TEXT"},
    {"app_categories", "on_select", "TEXT"},
    {"app_categories", "humanize", "INTEGER"},
    {"app_categories", "signature", "INTEGER"},
    {"task_recipes", "builtin", "TEXT"},
    {"task_recipes", "hidden", "INTEGER NOT NULL DEFAULT 0"},
};

// All three texts must match one entry exactly: task_recipes.hidden with just "INTEGER" is turned
// down.
bool is_known_column(std::string_view table, std::string_view column, std::string_view definition) {
    return std::ranges::any_of(kKnownColumns, [&](const KnownColumn& known) {
        return known.table == table && known.column == column && known.definition == definition;
    });
}

}  // namespace

std::string db_error(std::string_view phrase, const SqlError& error) {
    return db_error(phrase, display(error));
}

std::string db_error(std::string_view phrase, std::string_view cause) {
    return detail::concat(kDbErrorCode, ": Failed to ", phrase, ": ", cause);
}

std::string learning_db_error(std::string_view phrase, const SqlError& error) {
    return learning_db_error(phrase, display(error));
}

// Leaves out the "Failed to" that db_error adds, so the phrase has to make sense without it.
std::string learning_db_error(std::string_view phrase, std::string_view cause) {
    return detail::concat(kDbErrorCode, ": ", phrase, ": ", cause);
}

bool is_unique_violation(const SqlError& error) {
    // Depends on the wording of SQLite's message, so display has to keep that message in its text.
    return display(error).find("UNIQUE constraint failed") != std::string::npos;
}

std::optional<UniqueViolationCode> unique_violation_code(std::string_view command) {
    for (const auto& entry : kUniqueViolationCodes) {
        if (entry.command == command) return entry;
    }
    return std::nullopt;
}

// A uniqueness failure of a listed command yields the bare code, with no phrase or cause. A
// command without an entry falls through to the general text, as does any other error.
std::string command_db_error(std::string_view command, std::string_view phrase,
                             const SqlError& error) {
    if (is_unique_violation(error)) {
        if (auto code = unique_violation_code(command)) return std::string(code->code);
    }
    return db_error(phrase, error);
}

std::expected<void, std::string> ensure_column(Connection& connection, std::string_view table,
                                               std::string_view column,
                                               std::string_view definition) {
    if (!is_known_column(table, column, definition)) {
        return std::unexpected(
            detail::concat("Failed to add ", table, ".", column, ": not a column of this schema"));
    }
    auto count = connection.prepare("SELECT COUNT(*) FROM pragma_table_info($1) WHERE name = $2");
    if (!count) {
        return std::unexpected(
            detail::concat("Failed to inspect ", table, ": ", display(count.error())));
    }
    count->bind(1, table).bind(2, column);
    auto row = count->step();
    if (!row) {
        return std::unexpected(
            detail::concat("Failed to inspect ", table, ": ", display(row.error())));
    }
    // Makes a repeated call succeed without change; SQLite would reject adding the same column
    // twice.
    if (*row && count->column_int64(0) != 0) return {};

    const std::string alter =
        detail::concat("ALTER TABLE ", table, " ADD COLUMN ", column, " ", definition);
    if (auto added = connection.execute(alter); !added) {
        return std::unexpected(
            detail::concat("Failed to add ", table, ".", column, ": ", display(added.error())));
    }
    return {};
}

// `label` appears only in the error text, to tell which migration step failed.
std::expected<void, std::string> run_schema_statement(Connection& connection,
                                                      std::string_view statement,
                                                      std::string_view label) {
    if (auto done = connection.execute(statement); !done) {
        return std::unexpected(
            detail::concat("Failed to run migration (", label, "): ", display(done.error())));
    }
    return {};
}

// Fills parameters 2 to 10 and leaves 1 to the caller, so the SQL must number its nine values in
// this order. A new field in Defaults needs a bind here and a matching parameter in those
// statements.
Statement& bind_category_defaults(Statement& statement, const Defaults& defaults) {
    return statement.bind(2, defaults.tone)
        .bind(3, defaults.format)
        .bind(4, defaults.length)
        .bind(5, defaults.writing_style)
        .bind(6, defaults.language)
        .bind(7, defaults.humanize)
        .bind(8, defaults.signature)
        .bind(9, defaults.emoji)
        .bind(10, defaults.on_select);
}

}  // namespace tolvane::db
