// A small owning wrapper over the SQLite C interface.
// Threading: a Connection and its Statements are used by one thread at a time; the pool hands a
// connection to exactly one borrower, so nothing here locks.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::db {

// A failed SQLite call. `message` is SQLite's own text ("database is locked", "UNIQUE constraint
// failed: snippets.title"), which callers put into their error texts unchanged.
struct SqlError {
    int code = SQLITE_ERROR;
    std::string message;
};

// The text a failure shows wherever it becomes part of an error text.
inline const std::string& display(const SqlError& error) {
    return error.message;
}

template <typename T>
using SqlResult = std::expected<T, SqlError>;

class Statement {
  public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1; a statement written with "$1", "$2"... binds by those names.
    // A failed bind is kept and reported by the next step().
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    Statement& bind(int index, const std::optional<std::string>& value);
    // A switch: 1 for true, 0 for false, NULL when absent.
    Statement& bind(int index, std::optional<bool> value);

    // One step: true when a row is ready, false when the statement is done.
    SqlResult<bool> step();
    // Steps to the end, ignoring rows.
    SqlResult<void> run();
    // Makes the statement ready to run again; bindings stay.
    void reset();

    bool column_is_null(int column) const;
    std::int64_t column_int64(int column) const;
    std::string column_text(int column) const;
    std::optional<std::string> column_optional_text(int column) const;
    int column_count() const;

    sqlite3_stmt* handle() const { return stmt_; }

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    int parameter_index(int index) const;
    void note_bind(int rc);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::optional<SqlError> bind_error_;
};

class Connection {
  public:
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Opens (and with SQLITE_OPEN_CREATE creates) the file. SQLite reads the file lazily, so a file
    // that is no database fails at the first statement, not here.
    static SqlResult<std::unique_ptr<Connection>> open(const std::filesystem::path& path,
                                                       int flags);

    SqlResult<Statement> prepare(std::string_view sql);
    // Runs every statement of the text once, without parameters, ignoring rows.
    SqlResult<void> execute(std::string_view sql);
    // The first column of the first row as a 64-bit integer; an error when there is no row.
    SqlResult<std::int64_t> query_int64(std::string_view sql);

    SqlResult<void> set_busy_timeout(int milliseconds);
    // Rows changed by the last INSERT, UPDATE or DELETE of this connection.
    std::int64_t changes() const;
    // False while a transaction is open on this connection.
    bool autocommit() const;

    sqlite3* handle() const { return db_; }

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    SqlError error(int rc) const;

    sqlite3* db_ = nullptr;
};

}  // namespace tolvane::db
