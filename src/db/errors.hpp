// How database failures become error texts, and the two routines every schema statement runs
// through. No state: any thread may call these.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/db/defaults.hpp"
#include "src/db/sqlite.hpp"

namespace tolvane::db {

inline constexpr std::string_view kDbErrorCode = "DB_ERROR";

// "DB_ERROR: Failed to {phrase}: {cause}", phrase and cause taken as they are.
std::string db_error(std::string_view phrase, const SqlError& error);
std::string db_error(std::string_view phrase, std::string_view cause);

// The learning subsystem's form: "DB_ERROR: {phrase}: {cause}".
std::string learning_db_error(std::string_view phrase, const SqlError& error);
std::string learning_db_error(std::string_view phrase, std::string_view cause);

// Whether the failure is a broken UNIQUE or PRIMARY KEY rule (SQLite's own wording, exact case).
bool is_unique_violation(const SqlError& error);

// The commands whose broken uniqueness rule answers a bare code instead of the failure text.
struct UniqueViolationCode {
    std::string_view command;
    std::string_view phrase;
    std::string_view code;
};
inline constexpr UniqueViolationCode kUniqueViolationCodes[] = {
    {"save_app_rule", "save app category", "APP_RULE_EXISTS"},
    {"save_snippet", "save snippet", "SNIPPET_TITLE_EXISTS"},
    {"update_snippet", "update snippet", "SNIPPET_TITLE_EXISTS"},
    {"update_task_recipe", "update task recipe", "TASK_NAME_EXISTS"},
    {"save_writing_style", "save writing style", "WRITING_STYLE_NAME_EXISTS"},
    {"update_writing_style", "update writing style", "WRITING_STYLE_NAME_EXISTS"},
};
std::optional<UniqueViolationCode> unique_violation_code(std::string_view command);

// The error text of a failed statement of `command`: its bare code for a broken uniqueness rule
// when it has one, else db_error with the command's phrase.
std::string command_db_error(std::string_view command, std::string_view phrase,
                             const SqlError& error);

// Adds `column` to `table` when the table lacks it. Only the program's own columns are accepted
// (see the list in errors.cpp), so no outside text can reach the ALTER statement.
std::expected<void, std::string> ensure_column(Connection& connection, std::string_view table,
                                               std::string_view column,
                                               std::string_view definition);

// Runs one schema statement; the label only names it in "Failed to run migration ({label}): ...".
std::expected<void, std::string> run_schema_statement(Connection& connection,
                                                      std::string_view statement,
                                                      std::string_view label);

// Binds the nine values as $2 to $10 (the caller binds the category as $1): texts or NULL,
// switches as 1, 0 or NULL.
Statement& bind_category_defaults(Statement& statement, const Defaults& defaults);

}  // namespace tolvane::db
