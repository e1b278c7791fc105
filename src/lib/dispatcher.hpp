#pragma once
// The page's commands: the table of every command with its argument keys and mode, and the
// registration of the ones this module owns (the overlay state, the system queries, the tray
// labels and the machine policy). Other modules register theirs as they come.
//
// Threads: the table is constant. Synchronous commands run on the main thread.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "src/desktop/commands.hpp"

namespace tolvane::lib {

struct CommandSpec {
    std::string_view name;
    std::initializer_list<std::string_view> keys;  // in the order the command reads them
    desktop::Mode mode;
    int subsystem;
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive.
const CommandSpec* find_command_spec(std::string_view name);

// The commands of the shell and the policy.
void register_shell_commands(desktop::CommandRegistry& registry);

}  // namespace tolvane::lib
