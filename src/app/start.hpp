#pragma once
// The program's start-up, shared by `tolvane` (the real desktop) and `tolvane-harness` (the
// fake one): configuration on a large-stack thread, the application built on the shell, the
// overlay created hidden with its page, the event loop run to its exit code.
//
// Threads: `start` runs on the main thread and returns when the event loop ends.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/shell_context.hpp"
#include "src/desktop/app.hpp"
#include "src/platform/desktop.hpp"

namespace tolvane::app {

// Exit code of a fatal start-up error.
inline constexpr int kStartupFailure = 101;

// Where the program keeps its files; a managed state of the application.
struct Paths {
    std::filesystem::path data_dir;    // the application-data folder (identifier included)
    std::filesystem::path policy_dir;  // the machine policy's folder
};

struct StartOptions {
    std::vector<std::string> args;  // the program path first
    // The base of the data folder (the identifier is added) and the policy folder.
    std::filesystem::path data_home;
    std::filesystem::path policy_dir = "/etc/Tolvane";
    // Further registrations onto the builder, after the program's own, in order.
    std::vector<std::function<void(desktop::Builder&)>> registrations;
    // Called once the application is built, before the loop runs.
    std::function<void(desktop::App&)> on_built;
};

// `$XDG_DATA_HOME`, else `$HOME/.local/share`.
std::filesystem::path data_home_from_environment();

int start(platform::Desktop& desktop, StartOptions options);

}  // namespace tolvane::app
