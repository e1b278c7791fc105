#pragma once
// The paste road: bring the target window forward on the main thread, then on the blocking
// pool put the text on the clipboard, send Ctrl+V, and leave the clipboard's restoration to
// a detached thread that acts 750 ms later unless someone else wrote the clipboard.
//
// Threads: `restore_target_window` on the main thread; `paste_text` on the blocking pool;
// `paste_into_window` on a worker (it waits for both).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "src/capture/clipboard_ops.hpp"
#include "src/capture/io.hpp"

namespace tolvane::capture {

enum class PasteOutcome { FocusFailed = 0, Unsupported = 1, Pasted = 2 };

struct RestoreRecord {
    std::optional<ClipboardSnapshot> snapshot;
    std::optional<std::string> previous_text;
    std::uint32_t sequence = 0;  // right after our own text went on the clipboard
};

struct PasteEnv {
    Io io;
    // Queues the closure for the main thread; false when the loop no longer runs. A closure
    // that is dropped unrun counts as a window that is gone.
    std::function<bool(std::function<void()>)> post_to_main;
    // Runs the closure on the blocking pool; unset: on the calling thread.
    std::function<void(std::function<void()>)> spawn_blocking = {};
};

PasteOutcome paste_text(Io& io, platform::WindowId target, const std::string& text);
void restore_clipboard_later(Io& io, const RestoreRecord& record);
bool restore_target_window(platform::Windows& windows, platform::WindowId target);
std::expected<void, std::string> paste_into_window(PasteEnv& env, platform::WindowId target,
                                                   const std::string& target_name,
                                                   const std::string& text);

}  // namespace tolvane::capture
