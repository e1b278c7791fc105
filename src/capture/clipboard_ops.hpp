#pragma once
// The clipboard primitives of capture and paste: opening with retries, reading the text,
// a snapshot of every kept format (or none over 64 MiB), writing a snapshot or a text back.
// Each call opens the clipboard, works and closes it before it returns. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/capture/io.hpp"

namespace tolvane::capture {

struct ClipboardItem {
    std::uint32_t format = 0;
    platform::Bytes bytes;
    bool operator==(const ClipboardItem&) const = default;
};

// Formats in the clipboard's order.
using ClipboardSnapshot = std::vector<ClipboardItem>;

inline constexpr std::size_t kSnapshotLimit = 67'108'864;

// Bitmaps, palettes, metafiles, owner-display formats and the private and GDI-object
// ranges are handles, not memory: they cannot be copied back.
bool is_excluded_format(std::uint32_t format);

bool open_clipboard(Io& io);
std::optional<std::string> read_clipboard_text(Io& io);
std::optional<ClipboardSnapshot> snapshot_clipboard(Io& io);
void write_clipboard_formats(Io& io, const ClipboardSnapshot& snapshot);
void set_clipboard_text(Io& io, const std::string& text);

}  // namespace tolvane::capture
