/*
 * Wraps the clipboard in short open, work, close steps, so that no function except the opener
 * itself returns with it open. Reading and snapshotting report failure as nullopt, while the
 * writers give up silently. Setting a text is the same write as restoring a snapshot, with a
 * single item.
 */
#include "src/capture/clipboard_ops.hpp"

#include <chrono>

namespace tolvane::capture {

using namespace std::chrono_literals;

bool is_excluded_format(std::uint32_t format) {
    switch (format) {
        case 2:
        case 3:
        case 9:
        case 14:
        case 128:
        case 130:
        case 131:
        case 142:
            return true;
        default:
            return format >= 0x200 && format <= 0x3FF;
    }
}

// On true the caller must close the clipboard. Ten failed tries with 5 ms after each give up after
// about 50 ms.
bool open_clipboard(Io& io) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (io.clipboard.open()) return true;
        io.clock.sleep_for(5ms);
    }
    return false;
}

std::optional<std::string> read_clipboard_text(Io& io) {
    if (!open_clipboard(io)) return std::nullopt;
    auto block = io.clipboard.data(platform::kUnicodeTextFormat);
    io.clipboard.close();
    if (!block) return std::nullopt;
    return platform::text_from_utf16le(*block);
}

std::optional<ClipboardSnapshot> snapshot_clipboard(Io& io) {
    if (!open_clipboard(io)) return std::nullopt;
    ClipboardSnapshot items;
    std::size_t total = 0;
    bool too_large = false;
    for (std::uint32_t format : io.clipboard.formats()) {
        if (format == 0 || is_excluded_format(format)) continue;
        auto block = io.clipboard.data(format);
        if (!block || block->empty()) continue;
        total += block->size();
        // Exactly the limit is still accepted. Beyond it the whole snapshot is dropped, never cut
        // short, and the loop is left by break so that the close below still runs.
        if (total > kSnapshotLimit) {
            too_large = true;
            break;
        }
        items.push_back({format, std::move(*block)});
    }
    io.clipboard.close();
    if (too_large) return std::nullopt;
    return items;
}

void write_clipboard_formats(Io& io, const ClipboardSnapshot& snapshot) {
    if (!open_clipboard(io)) return;
    // Reached only once the clipboard is open, so a failed open leaves the current contents alone.
    io.clipboard.empty();
    for (const auto& item : snapshot) io.clipboard.set_data(item.format, item.bytes);
    io.clipboard.close();
}

void set_clipboard_text(Io& io, const std::string& text) {
    write_clipboard_formats(io,
                            {{platform::kUnicodeTextFormat, platform::utf16le_text_bytes(text)}});
}

}  // namespace tolvane::capture
