#pragma once
// The program's start: the machine policy first, then the application on the desktop shell
// with its facilities, shared states and hooks, the configuration built on a large-stack
// thread, and the event loop until the process ends. The setup step runs once as the loop's
// first work: tray, database, maintenance, keys, shortcuts, and the overlay unless hidden.
//
// Threads: `run`, `setup_app`, `init_database` and `on_page_load` run on the main thread;
// the database is opened on the runtime's blocking pool while the main thread waits.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "src/db/open.hpp"
#include "src/desktop/app.hpp"
#include "src/desktop/updater/updater.hpp"
#include "src/lib/policy.hpp"
#include "src/lib/shell_services.hpp"
#include "src/platform/desktop.hpp"

namespace tolvane::lib {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDatabaseFailed = 1;
inline constexpr int kExitStartupFailure = 101;

inline constexpr std::string_view kMinimizedArg = "--minimized";
inline constexpr std::string_view kToggleArg = "--toggle";

// The launch arguments of the autostart entry.
std::vector<std::string> autostart_args();

struct RunOptions {
    std::vector<std::string> args;  // this process's arguments, program path first
    std::string working_dir;
    std::filesystem::path policy_file = system_policy_path();
    ShellServices services;
    // Opens the database; the production default opens it in the user's data folder.
    std::function<std::expected<db::DbState, std::string>()> open_database = [] {
        return db::init_database();
    };
    // Adjusts the updater's settings once the configuration has filled them (the harness
    // points it at a test release server).
    std::function<void(updater::UpdaterOptions&)> adjust_updater;
    // Called once the application is built, before the loop runs (the harness attaches).
    std::function<void(desktop::App&)> on_built;
};

// Answers the process's exit code.
int run(platform::Desktop& desktop, RunOptions options);

// The updater is registered unless the policy turns the update check off.
bool updater_allowed(const PolicyState& policy);
// Exactly "--minimized", case included, among the arguments.
bool started_minimized(const std::vector<std::string>& args);

// The setup step; it never fails.
void setup_app(desktop::App& app, const std::vector<std::string>& args);
// Registers `DbState`, or shows the fatal dialog (closing it exits with code 1) and answers
// false.
bool init_database(desktop::App& app,
                   const std::function<std::expected<db::DbState, std::string>()>& open);
void on_page_load(desktop::App& app, platform::WebWindow& window, platform::PageLoad phase,
                  const std::string& uri);

}  // namespace tolvane::lib
