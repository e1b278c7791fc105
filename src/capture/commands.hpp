#pragma once
// The command "paste_into_target" (asynchronous: it runs on a worker and waits for the main
// thread and the blocking pool). `CaptureServices` is managed by the shell as a state.

#include <expected>
#include <string>

#include "src/capture/overlay.hpp"
#include "src/capture/paste.hpp"
#include "src/desktop/commands.hpp"
#include "src/lib/app_state.hpp"

namespace tolvane::capture {

struct CaptureServices {
    PasteEnv paste;
    OverlayOps overlay;
};

std::expected<void, std::string> paste_into_target(CaptureServices& services, lib::AppState& state,
                                                   const std::string& text);

void register_capture_commands(desktop::CommandRegistry& registry);

}  // namespace tolvane::capture
