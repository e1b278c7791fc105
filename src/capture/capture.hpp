#pragma once
// The copy road: take the user's selection in the foreground application by a simulated
// Ctrl+C, then give the clipboard back. Blocks for up to about a second: run it on the
// blocking pool, never on the main thread.

#include <optional>
#include <string>

#include "src/capture/io.hpp"

namespace tolvane::capture {

std::optional<std::string> clean_captured_text(const std::string& text);
std::optional<std::string> capture_selection(Io& io);
std::optional<std::string> window_title(Io& io, platform::WindowId window);
// The foreground process's executable name without a trailing ".exe" (any case).
std::optional<std::string> foreground_process_name(Io& io);

struct CaptureResult {
    std::optional<std::string> text;
    std::optional<std::string> title;
};

// The title (of a target that belongs to another process) is read before the copy.
CaptureResult capture_target_blocking(Io& io, std::optional<platform::WindowId> target);

// Whether the text holds only Unicode white space (or nothing).
bool is_blank(const std::string& text);
// Without leading and trailing Unicode white space.
std::string trim_space(const std::string& text);

}  // namespace tolvane::capture
