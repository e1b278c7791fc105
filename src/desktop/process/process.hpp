#pragma once
// Process control for the page: "plugin:process|restart" and "plugin:process|exit". Both
// run on the main thread. A restart starts the program's executable again, from its path as
// it was when the program started (an installed update has replaced the file there), with
// the same arguments, in place of this process.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "src/desktop/app.hpp"
#include "src/desktop/commands.hpp"

namespace tolvane::process {

struct ProcessControl {
    std::function<void(desktop::App&, int code)> exit;
    // Answers only when the restart failed.
    std::function<std::expected<void, std::string>(desktop::App&)> restart;
};

// exit: ends the event loop with the code; restart: replaces this process with a new run of
// the executable (its path and arguments are read now, at start-up).
ProcessControl default_process_control();

void register_process_commands(desktop::CommandRegistry& registry, ProcessControl control);
desktop::Facility process_facility(ProcessControl control = default_process_control());

}  // namespace tolvane::process
