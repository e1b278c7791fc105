#pragma once
// The program's own part of start-up: its states, commands, page-load hook and setup step,
// registered onto the shell's builder in a fixed order.

#include "src/app/start.hpp"
#include "src/desktop/app.hpp"

namespace tolvane::app {

void register_program(desktop::Builder& builder, const StartOptions& options);

}  // namespace tolvane::app
