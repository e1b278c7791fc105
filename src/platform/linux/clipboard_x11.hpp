#pragma once
// The CLIPBOARD selection in the clipboard interface's shape. Targets map to format numbers:
// the text targets (UTF8_STRING, STRING, TEXT, COMPOUND_TEXT, text/plain...) are format 13,
// every other target gets a number from 0xC000 up in the order first seen, kept for the
// object's life. The sequence number rises on every XFixes owner notification, our own
// ownership included.
//
// Threads: a serving thread with its own X connection owns the selection whenever content was
// written, answers other clients' requests (INCR for large data) and counts the notifications;
// it lives as long as the object, so the object must live as long as the program. Sessions
// (open ... close) may come from any thread, one at a time; their reads use a second
// connection under `read_mutex_`. Shared state is under one mutex.

#include <memory>

#include "src/platform/clipboard.hpp"

namespace tolvane::platform::linux_backend {

// nullptr when the display cannot be opened or the server lacks XFixes.
std::unique_ptr<Clipboard> make_clipboard();

}  // namespace tolvane::platform::linux_backend
