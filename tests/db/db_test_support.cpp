/*
 * Gives database tests a throwaway folder, plain SQLite access and small file helpers. Most of the
 * SQL readers go through query_rows, which turns a result into lines of text, so tests can compare
 * rows, column names or whole databases as strings. Problems in a query are recorded as test
 * failures and a substitute value is returned, so the test carries on; a folder or connection that
 * cannot be set up ends the process.
 */
#include "tests/db/db_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolvane::db::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and afterwards it holds the real path.
    std::string pattern = (fs::temp_directory_path() / "tolvane-db-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken write permission from the folder, and its entries could then not be
    // removed, so the owner's rights come back first. The error_code overloads keep failures from
    // throwing out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Creates the file if it is missing. Callers use the pointer without checking it, so a failed open
// ends the process after printing the reason.
std::unique_ptr<Connection> raw_open(const fs::path& path) {
    auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!c) {
        ADD_FAILURE() << "open " << path << ": " << c.error().message;
        std::abort();
    }
    return std::move(*c);
}

void exec(Connection& c, std::string_view sql) {
    auto ok = c.execute(sql);
    ASSERT_TRUE(ok.has_value()) << sql << ": " << ok.error().message;
}

std::int64_t query_int(Connection& c, std::string_view sql) {
    auto v = c.query_int64(sql);
    EXPECT_TRUE(v.has_value()) << sql << ": " << (v ? "" : v.error().message);
    // The test has already failed here; -999 merely lets it go on with a value that stands out.
    return v.value_or(-999);
}

std::string query_text(Connection& c, std::string_view sql) {
    auto rows = query_rows(c, sql);
    EXPECT_FALSE(rows.empty()) << sql;
    return rows.empty() ? std::string() : rows.front();
}

std::vector<std::string> query_rows(Connection& c, std::string_view sql) {
    std::vector<std::string> rows;
    auto st = c.prepare(sql);
    if (!st) {
        ADD_FAILURE() << sql << ": " << st.error().message;
        return rows;
    }
    // A step has three outcomes: an error, which ends the reading with the rows so far, false at
    // the end of the result, or true with a row to read.
    for (;;) {
        auto row = st->step();
        if (!row) {
            ADD_FAILURE() << sql << ": " << row.error().message;
            return rows;
        }
        if (!*row) break;
        std::string line;
        for (int i = 0; i < st->column_count(); ++i) {
            if (i > 0) line += "|";
            line += st->column_is_null(i) ? "NULL" : st->column_text(i);
        }
        rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> column_names(Connection& c, std::string_view table) {
    return query_rows(c, "SELECT name FROM pragma_table_info('" + std::string(table) + "')");
}

// type and name are spliced into the SQL text, so neither may contain a quote.
bool has_object(Connection& c, std::string_view type, std::string_view name) {
    return query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = '" + std::string(type) +
                            "' AND name = '" + std::string(name) + "'") == 1;
}

// Schema entries come first, then the rows of each table by table name. SQLite's internal tables,
// such as sqlite_sequence, are left out.
std::vector<std::string> dump(Connection& c) {
    std::vector<std::string> out = query_rows(
        c,
        "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    for (const std::string& table :
         query_rows(c,
                    "SELECT name FROM sqlite_master WHERE type = "
                    "'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
        // SQLite rejects a sort position beyond the last column, so each dumped table needs at
        // least two columns.
        for (const std::string& row : query_rows(c, "SELECT * FROM " + table + " ORDER BY 1, 2")) {
            out.push_back(table + ": " + row);
        }
    }
    return out;
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mask drops the file type and keeps the permission bits: a regular file with 0100600 gives
// 0600. If stat fails the result is 0.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so the names are sorted to make them comparable.
    std::ranges::sort(names);
    return names;
}

}  // namespace tolvane::db::test
