#pragma once
// File access for the page: only paths that a file dialog of this run returned may be read
// or written. Writes go to a fresh temp file in the target's folder and are renamed over it.
//
// Threads: the allowlist is guarded by its own mutex; every function may run on any thread.
// Dialogs are shown on the main thread (the commands post there and wait on a worker).

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "src/desktop/app.hpp"
#include "src/desktop/commands.hpp"
#include "src/platform/dialogs.hpp"

namespace tolvane::fs {

class PathAllowlist {
  public:
    void allow(const std::string& path);
    bool allowed(const std::string& path) const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

// The normal form both sides are compared in: absolute, "." and ".." resolved lexically;
// nullopt for a relative or empty path.
std::optional<std::string> normal_path(std::string_view path);

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);
// Writes `data` to a new temp file beside `path` (the target's permissions when it exists),
// flushes it and renames it over `path`; on failure the temp file is removed and the target
// is unchanged.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view data);

struct FileAccess {
    platform::Dialogs& dialogs;
    PathAllowlist allowlist;
};

// "plugin:dialog|open", "plugin:dialog|save", "plugin:fs|read_file", "read_text_file",
// "write_text_file". Reads answer the bytes as base64 text; write_text_file takes
// {path, text}.
void register_file_commands(desktop::CommandRegistry& registry, std::shared_ptr<FileAccess> access);

// The facility; `dialogs` must outlive the application.
desktop::Facility file_access_facility(platform::Dialogs& dialogs);
desktop::Facility file_access_facility(std::shared_ptr<FileAccess> access);

}  // namespace tolvane::fs
