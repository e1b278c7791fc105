#pragma once
// The updater: reads the release manifest from the configured endpoint, compares its version
// with the running one, downloads the package with progress events, verifies its minisign
// signature against the compiled-in public key, and installs it.
//
// Manifest ("latest.json"):
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tolvane", "signature": "<the
//    minisign signature file, as text or in base64>"}}}
// A 204 answer means no update.
//
// Installing on Linux: the package is the new program executable itself. It is written to a
// fresh temp file beside the running executable (with that file's permissions), flushed, and
// renamed over it, so the path holds either the old or the new program, never a mix; the
// running process keeps its old image until it restarts. Nothing is written or run unless
// the signature verifies.
//
// Threads: every method may be called from any thread (the commands run on the workers and
// block there while fetching); the table of found updates is guarded by one mutex.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/shell_context.hpp"
#include "src/desktop/app.hpp"
#include "src/desktop/commands.hpp"

namespace tolvane::updater {

// The platform key of this build in the manifest: "linux-x86_64", "linux-aarch64", ...
std::string target_key();

struct UpdaterOptions {
    std::vector<std::string> endpoints;
    std::string pubkey;           // the minisign public key (file text, or base64 of it)
    std::string current_version;  // the running program's
    std::string target = target_key();
    std::filesystem::path executable;  // what install replaces
};

// From the shell context: the "updater" plugin object and the package version; the
// executable is the running one.
UpdaterOptions updater_options(const config::ShellContext& context);

struct UpdateInfo {
    std::uint64_t rid = 0;
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;
};
nlohmann::json update_json(const UpdateInfo& info);

// The download's progress, as the page receives it.
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished } kind;
    std::optional<std::uint64_t> content_length;  // Started
    std::uint64_t chunk_length = 0;               // Progress
};
using ProgressSink = std::function<void(const DownloadEvent&)>;

class Updater {
  public:
    explicit Updater(UpdaterOptions options);

    // nullopt when the newest release is not newer than the running program.
    std::expected<std::optional<UpdateInfo>, std::string> check();
    // Downloads and verifies the package of a found update; keeps it for install.
    std::expected<void, std::string> download(std::uint64_t rid, const ProgressSink& progress);
    std::expected<void, std::string> install(std::uint64_t rid);
    std::expected<void, std::string> download_and_install(std::uint64_t rid,
                                                          const ProgressSink& progress);

  private:
    struct Pending {
        UpdateInfo info;
        std::string url;
        std::string signature;
        std::optional<std::string> verified;  // the package, once its signature verified
    };

    UpdaterOptions options_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
    std::uint64_t next_id_ = 1;
};

// The event the page listens to: {"id": rid, "event": "Started"|"Progress"|"Finished",
// "data": {"contentLength": n|null} | {"chunkLength": n} | null}.
inline constexpr std::string_view kDownloadEvent = "updater-download";
nlohmann::json download_event_json(std::uint64_t rid, const DownloadEvent& event);

// "plugin:updater|check", "download", "install", "download_and_install" (the last three
// take {rid}).
void register_updater_commands(desktop::CommandRegistry& registry,
                               std::shared_ptr<Updater> updater);
// The facility; with no options, they come from the shell context when it installs.
desktop::Facility updater_facility(std::shared_ptr<Updater> updater);
desktop::Facility updater_facility(const config::ShellContext& context);

}  // namespace tolvane::updater
