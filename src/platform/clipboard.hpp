#pragma once
// The system clipboard in the shape the capture and paste roads use: an open/close session,
// formats as numbers listed in the clipboard's order, the bytes of one format, emptying and
// writing formats, and a sequence number that changes on every write by anyone (our own
// included). Text is format 13 holding UTF-16LE units with a terminating NUL unit.
//
// Threads: any thread may call; a session (open ... close) belongs to the thread that opened
// it, and the caller keeps one session at a time per object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

inline constexpr std::uint32_t kUnicodeTextFormat = 13;

using Bytes = std::vector<std::uint8_t>;

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // One attempt; false when another party holds the clipboard open.
    virtual bool open() = 0;
    // Ends the session; what was written since `empty` becomes the clipboard's content.
    virtual void close() = 0;
    // While open: the formats on offer, in the clipboard's own order.
    virtual std::vector<std::uint32_t> formats() = 0;
    // While open: the bytes of one format, nullopt when it hands out no data.
    virtual std::optional<Bytes> data(std::uint32_t format) = 0;
    // While open: takes the clipboard over with no content; false when refused.
    virtual bool empty() = 0;
    // While open, after `empty`: adds one format; false when refused.
    virtual bool set_data(std::uint32_t format, const Bytes& bytes) = 0;
    virtual std::uint32_t sequence() = 0;
};

}  // namespace tolvane::platform

namespace tolvane::platform {

// UTF-8 to UTF-16LE bytes with a terminating NUL unit; malformed UTF-8 becomes U+FFFD.
inline Bytes utf16le_text_bytes(std::string_view utf8) {
    Bytes out;
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b >> 5) == 0x6 || (b >> 4) == 0xE || (b >> 3) == 0x1E) {
            len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
            std::uint32_t v = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            bool ok = i + len <= utf8.size();
            for (std::size_t k = 1; ok && k < len; ++k) {
                const auto c = static_cast<unsigned char>(utf8[i + k]);
                if ((c >> 6) != 0x2) ok = false;
                v = (v << 6) | (c & 0x3F);
            }
            const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
            } else {
                len = 1;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    unit(0);
    return out;
}

// UTF-16LE bytes up to the first NUL unit or the end (an odd last byte is ignored) to UTF-8;
// an unpaired surrogate becomes U+FFFD.
inline std::string text_from_utf16le(const Bytes& bytes) {
    std::string out;
    auto put = [&](std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = bytes[2 * i] | (std::uint32_t{bytes[2 * i + 1]} << 8);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t lo = bytes[2 * i + 2] | (std::uint32_t{bytes[2 * i + 3]} << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

}  // namespace tolvane::platform
