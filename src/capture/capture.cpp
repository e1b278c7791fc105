/*
 * Takes the selected text by sending Ctrl+C and watching the clipboard's sequence number, then
 * puts the earlier clipboard contents back. It also reads window titles and process names, and
 * holds the Unicode white-space tests that decide whether a result is worth returning. The
 * blocking entry point reads the title first, then runs the copy, and each half may come back
 * empty without affecting the other.
 */
#include "src/capture/capture.hpp"

#include <chrono>

#include "src/capture/clipboard_ops.hpp"
#include "src/capture/keys.hpp"

namespace tolvane::capture {

using namespace std::chrono_literals;

namespace {

// The code point at `i` (advancing it); malformed bytes count as non-space.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 1;
    // A sequence cut off by the end of the string is read as one byte, which keeps the index in
    // range.
    if (i + len > s.size()) len = 1;
    // The mask keeps the payload bits of the lead byte. For C2 A0 the length is 2, the mask is
    // 0x1F, and (2 << 6) | 0x20 gives 0xA0, the no-break space.
    char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return len == 1 && b >= 0x80 ? U'\uFFFD' : cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size())
        if (!is_unicode_space(next_code_point(text, i))) return false;
    return true;
}

std::string trim_space(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (!is_unicode_space(next_code_point(text, i))) {
            if (!seen) begin = at;
            seen = true;
            // The end moves past each non-space character, so inner spaces survive: " a b " gives
            // begin 1 and end 4, hence "a b".
            end = i;
        }
    }
    return seen ? text.substr(begin, end - begin) : std::string();
}

std::optional<std::string> clean_captured_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\0') out.push_back(c);
    // Tested after the NULs are gone, so text made only of NULs and spaces yields nothing. Other
    // text keeps its outer white space.
    if (is_blank(out)) return std::nullopt;
    return out;
}

std::optional<std::string> capture_selection(Io& io) {
    // Read before the key is sent, since the wait below recognises the copy by a change from this
    // value.
    const auto before = io.clipboard.sequence();
    const auto previous_text = read_clipboard_text(io);
    const auto snapshot = snapshot_clipboard(io);

    send_ctrl_key(io, platform::vk::kC);

    auto deadline = io.clock.now() + 300ms;
    while (io.clipboard.sequence() == before) {
        if (io.clock.now() >= deadline) return std::nullopt;  // nothing copied, nothing touched
        io.clock.sleep_for(10ms);
    }

    // A new sequence number does not mean the text can be read yet: opening may fail or the text
    // format may be absent. The read therefore gets its own 300 ms.
    deadline = io.clock.now() + 300ms;
    auto text = read_clipboard_text(io);
    while (!text && io.clock.now() < deadline) {
        io.clock.sleep_for(10ms);
        text = read_clipboard_text(io);
    }

    // An empty snapshot still counts as one and empties the clipboard again. Only when no snapshot
    // could be taken, for instance over the size limit, is the plain text restored alone.
    if (snapshot) {
        write_clipboard_formats(io, *snapshot);
    } else if (previous_text) {
        set_clipboard_text(io, *previous_text);
    }

    // Checked only after the restore, so a failed read still gives the old contents back.
    if (!text) return std::nullopt;
    return clean_captured_text(*text);
}

std::optional<std::string> window_title(Io& io, platform::WindowId window) {
    if (!io.windows.exists(window)) return std::nullopt;
    auto title = io.windows.title(window);
    if (!title || title->empty() || is_blank(*title)) return std::nullopt;
    return title;
}

std::optional<std::string> foreground_process_name(Io& io) {
    auto window = io.windows.foreground();
    if (!window) return std::nullopt;
    auto pid = io.windows.process_id(*window);
    if (!pid) return std::nullopt;
    auto name = io.windows.executable_name(*pid);
    if (!name || name->empty()) return std::nullopt;
    if (name->size() >= 4) {
        std::string tail = name->substr(name->size() - 4);
        for (char& c : tail)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // "Notepad.EXE" becomes "Notepad"; a name that is just ".exe" becomes an empty string, not
        // nullopt.
        if (tail == ".exe") name->resize(name->size() - 4);
    }
    return name;
}

CaptureResult capture_target_blocking(Io& io, std::optional<platform::WindowId> target) {
    CaptureResult result;
    if (target) result.title = window_title(io, *target);
    result.text = capture_selection(io);
    return result;
}

}  // namespace tolvane::capture
