/*
 * Wraps SQLite's connection and statement handles in owning types. Connection::prepare yields a
 * Statement, on which the caller binds, steps, reads columns and may reset to run again. A failed
 * bind is stored in the statement and comes out at the next step, so chained binds need no checks
 * between them. Failures become SqlError values that own a copy of the message, because SQLite may
 * overwrite its text at the next call.
 */
#include "src/db/sqlite.hpp"

#include <string>
#include <utility>

namespace tolvane::db {

namespace {

SqlError error_of(sqlite3* db, int rc) {
    // The connection's message is the precise one ("UNIQUE constraint failed: ..."); the code's
    // generic text only stands in when there is no connection.
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return SqlError{rc, message != nullptr ? message : sqlite3_errstr(rc)};
}

}  // namespace

// Both handles are taken out of the source, so its destructor has nothing left to finalize and the
// statement is finalized once.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this check, assigning a statement to itself would finalize the handle it is meant to
    // keep.
    if (this != &other) {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        bind_error_ = std::move(other.bind_error_);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// SQLite numbers named parameters by first appearance, not by the digits in the name. In "SET a =
// $2 WHERE b = $1" the name $2 has position 1 and $1 has position 2, so index 1 has to become 2.
// With plain "?" placeholders the lookup returns 0 and the index is used as it is.
int Statement::parameter_index(int index) const {
    const std::string name = "$" + std::to_string(index);
    const int named = sqlite3_bind_parameter_index(stmt_, name.c_str());
    return named > 0 ? named : index;
}

// Keeps the first failure, as later ones in the chain would hide the cause. reset() does not clear
// it.
void Statement::note_bind(int rc) {
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_of(db_, rc);
}

Statement& Statement::bind(int index, std::nullptr_t) {
    note_bind(sqlite3_bind_null(stmt_, parameter_index(index)));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, parameter_index(index), value));
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may be gone
// before step(). The explicit size means the view needs no terminating zero.
Statement& Statement::bind(int index, std::string_view value) {
    note_bind(sqlite3_bind_text64(stmt_, parameter_index(index), value.data(), value.size(),
                                  SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, std::optional<bool> value) {
    return value ? bind(index, static_cast<std::int64_t>(*value ? 1 : 0)) : bind(index, nullptr);
}

SqlResult<bool> Statement::step() {
    if (bind_error_) return std::unexpected(*bind_error_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, rc));
}

SqlResult<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
    }
}

// The return code is dropped because sqlite3_reset repeats the error of the last step, which
// step() has already returned.
void Statement::reset() {
    sqlite3_reset(stmt_);
}

bool Statement::column_is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Statement::column_text(int column) const {
    // The text has to be fetched before its size: this call may convert the value to UTF-8, and
    // sqlite3_column_bytes then counts the converted bytes. SQL NULL ends as an empty string;
    // column_optional_text keeps the two apart.
    const auto* text = sqlite3_column_text(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
    if (column_is_null(column)) return std::nullopt;
    return column_text(column);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

Connection::~Connection() {
    // Statements are owned by their callers and finalized before the connection goes; v2 defers
    // the close should one still be alive.
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqlResult<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path,
                                                        int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. Its message has to be copied
        // before the close frees it.
        SqlError error = error_of(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    // From here on codes carry the detail, for example SQLITE_CONSTRAINT_UNIQUE (2067) instead of
    // plain SQLITE_CONSTRAINT (19).
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db));
}

SqlError Connection::error(int rc) const {
    return error_of(db_, rc);
}

// Compiles the first statement of the text and ignores what follows it; execute() is the one for
// several.
SqlResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error(rc));
    }
    // Blank or comment-only text compiles without an error but yields no statement.
    if (stmt == nullptr) return std::unexpected(SqlError{SQLITE_MISUSE, "empty statement"});
    return Statement(db_, stmt);
}

// Each statement is prepared after the previous one has run, so a later one may use a table an
// earlier one created. An error stops the loop and does not undo what already ran.
SqlResult<void> Connection::execute(std::string_view sql) {
    const char* next = sql.data();
    const char* end = sql.data() + sql.size();
    while (next < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &stmt, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return std::unexpected(error(rc));
        }
        next = tail;
        if (stmt == nullptr) continue;  // white space or a comment
        Statement statement(db_, stmt);
        if (auto done = statement.run(); !done) return done;
    }
    return {};
}

SqlResult<std::int64_t> Connection::query_int64(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) {
        return std::unexpected(SqlError{
            SQLITE_DONE, "no rows returned by a query that expected to return at least one row"});
    }
    return statement->column_int64(0);
}

SqlResult<void> Connection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

// ensure_builtin_templates depends on this being 0 after an ignored INSERT.
std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

bool Connection::autocommit() const {
    return sqlite3_get_autocommit(db_) != 0;
}

}  // namespace tolvane::db
