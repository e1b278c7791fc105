// Helpers for the database tests: temp folders and plain SQLite access beside the pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/sqlite.hpp"

namespace tolvane::db::test {

// A fresh folder under the temp dir, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A plain connection without the pool's settings, for building and inspecting files.
std::unique_ptr<Connection> raw_open(const std::filesystem::path& path);
void exec(Connection& c, std::string_view sql);
std::int64_t query_int(Connection& c, std::string_view sql);
std::string query_text(Connection& c, std::string_view sql);
// Every row of the query, columns joined by "|", NULL shown as "NULL".
std::vector<std::string> query_rows(Connection& c, std::string_view sql);
std::vector<std::string> column_names(Connection& c, std::string_view table);
bool has_object(Connection& c, std::string_view type, std::string_view name);
// Every row of every table, in a stable order, to compare whole files.
std::vector<std::string> dump(Connection& c);

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
unsigned mode_of(const std::filesystem::path& path);
// The names in the folder, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);

// The tables of schema version 1 as an older build created them, without the later columns.
inline constexpr std::string_view kVersion1Tables =
    "CREATE TABLE generations (id INTEGER PRIMARY KEY AUTOINCREMENT, prompt TEXT NOT NULL, "
    "text TEXT NOT NULL, timestamp INTEGER NOT NULL, options TEXT);"
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE snippets (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
    "content TEXT NOT NULL);"
    "CREATE UNIQUE INDEX idx_snippets_title ON snippets(title);"
    "CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "family_name TEXT, nickname TEXT, position TEXT, tone TEXT);"
    "CREATE UNIQUE INDEX idx_contacts_name ON contacts(name);"
    "CREATE TABLE app_categories (id INTEGER PRIMARY KEY AUTOINCREMENT, app_name TEXT NOT NULL "
    "UNIQUE, category TEXT NOT NULL, tone TEXT NOT NULL);"
    "CREATE TABLE task_recipes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
    "UNIQUE, icon TEXT NOT NULL, instruction TEXT NOT NULL);"
    "CREATE TABLE writing_styles (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
    "UNIQUE, samples TEXT NOT NULL, is_protected INTEGER DEFAULT 0);";

// The seventeen rules as version 1 seeded them, before they gave up their tone.
inline constexpr std::string_view kVersion1SeedRules =
    "INSERT INTO app_categories (app_name, category, tone) VALUES "
    "('Outlook','email','professional'),('Mail','email','professional'),"
    "('Thunderbird','email','professional'),('Slack','chat','casual'),('Teams','chat','casual'),"
    "('Discord','chat','casual'),('Messages','chat','casual'),('WhatsApp','chat','casual'),"
    "('Chrome','browser','neutral'),('Firefox','browser','neutral'),"
    "('Safari','browser','neutral'),('Edge','browser','neutral'),('Arc','browser','neutral'),"
    "('Code','code','neutral'),('Terminal','code','neutral'),('PowerShell','code','neutral'),"
    "('iTerm2','code','neutral');";

}  // namespace tolvane::db::test
