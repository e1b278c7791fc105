/*
 * Describes the foreground application: its window, whether that belongs to another process, and a
 * name, category and tone derived from the executable. Names are lower-cased by a small UTF-8
 * decoder and matched against fixed lists, and the category found then selects the tone. When no
 * name can be read, the default context stands in for all of this.
 */
#include "src/capture/foreground.hpp"

#include <array>
#include <string_view>

#include "src/capture/capture.hpp"

namespace tolvane::capture {
namespace {

// The length is the number of bytes consumed and is at least 1, so loops that advance by it always
// finish.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

CodePoint decode(const std::string& s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 1;
    if (i + len > s.size()) len = 1;
    if (len == 1) return {b < 0x80 ? char32_t{b} : U'\uFFFD', 1};
    // For the Kelvin sign, E2 84 AA, the lead byte leaves 2, the next byte makes it 0x84 and the
    // last one 0x212A.
    char32_t cp = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, len};
}

// Lower case for matching ASCII needles: ASCII letters, and the two non-ASCII letters whose
// lower-case forms contain ASCII letters (Kelvin sign, capital I with dot above). Other
// characters are kept; no needle can match them either way.
std::string lower_for_matching(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto cp = decode(s, i);
        if (cp.value >= 'A' && cp.value <= 'Z') {
            out.push_back(static_cast<char>(cp.value - 'A' + 'a'));
        } else if (cp.value == 0x212A) {
            out.push_back('k');
        } else if (cp.value == 0x0130) {
            // An "i" followed by the UTF-8 bytes of U+0307, the combining dot above, which is the
            // full lower-case form of U+0130.
            out += "i\xCC\x87";
        } else {
            out.append(s, i, cp.length);
        }
        i += cp.length;
    }
    return out;
}

// Letters and digits separate nothing; ASCII punctuation, controls, spaces and the common
// punctuation, symbol and format blocks do.
bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // In this range only the ordinal signs, the superscript digits, the micro sign and the three
    // fractions count as part of a word.
    if (c <= 0xBF)
        return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
               (c >= 0xBC && c <= 0xBE);
    if (c == 0xD7 || c == 0xF7 || c == 0xFFFD) return false;
    // Within these punctuation and symbol blocks, superscripts, subscripts and enclosed letters
    // and digits still count.
    if (c >= 0x2000 && c <= 0x2BFF)
        return (c >= 0x2070 && c <= 0x209F) || (c >= 0x2460 && c <= 0x24FF);
    if (c >= 0x3000 && c <= 0x303F) return c == 0x3005 || c == 0x3006 || c == 0x3007;
    if (c >= 0xFE00 && c <= 0xFE6F) return false;
    if (c == 0xFEFF) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;
    // Together with the line above this leaves the full-width digits, U+FF10 to U+FF19, as word
    // characters.
    if (c >= 0xFF1A && c <= 0xFF20) return false;
    if (c >= 0x1F000 && c <= 0x1FAFF) return false;
    // Everything not ruled out joins words, so an accented letter such as "é" does not split a
    // name.
    return true;
}

bool contains_any(const std::string& haystack, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (haystack.find(n) != std::string::npos) return true;
    return false;
}

}  // namespace

lib::AppContext unknown_app_context() {
    return lib::default_app_context();
}

// Words come back in lower case and never empty, as runs of separators are skipped: "Help-Scout 2"
// gives "help", "scout" and "2".
std::vector<std::string> split_words(const std::string& text) {
    const std::string lowered = lower_for_matching(text);
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < lowered.size();) {
        const auto cp = decode(lowered, i);
        if (is_alphanumeric(cp.value)) {
            current.append(lowered, i, cp.length);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            current.clear();
        }
        i += cp.length;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// The first list that matches wins, so the order of the tests matters: "Mail Browser" is "email",
// not "browser". Needles are found anywhere in the name, even inside a longer word.
std::string classify_app_name(const std::string& name) {
    const std::string lowered = lower_for_matching(name);
    if (contains_any(lowered, {"zendesk", "freshdesk", "intercom", "help scout", "helpscout",
                               "kustomer", "gorgias"}))
        return "support";
    // "front" must be a whole word, otherwise a name such as "Storefront" would be classed as
    // support.
    for (const auto& word : split_words(name))
        if (word == "front") return "support";
    if (contains_any(lowered, {"mail", "outlook", "thunderbird", "spark", "airmail"}))
        return "email";
    if (contains_any(lowered, {"slack", "teams", "discord", "messages", "whatsapp", "telegram",
                               "signal", "messenger"}))
        return "chat";
    if (contains_any(lowered, {"chrome", "firefox", "safari", "edge", "brave", "opera", "vivaldi",
                               "arc", "browser"}))
        return "browser";
    return "default";
}

std::string tone_for_category(const std::string& category) {
    // Categories not named here, "browser" and "default" among them, get the neutral tone.
    if (category == "chat") return "casual";
    if (category == "email" || category == "support") return "professional";
    return "neutral";
}

ForegroundApp detect_foreground_app(Io& io) {
    ForegroundApp out;
    out.window = io.windows.foreground();
    if (out.window) {
        // A window that names no process is not one of ours: our own windows all do.
        const auto pid = io.windows.process_id(*out.window);
        out.is_other_process = !pid || *pid != io.windows.own_pid();
    }
    const auto name = foreground_process_name(io);
    // The name can be present but empty, when the executable is called just ".exe". The window and
    // the process flag set above are kept even then.
    if (!name || name->empty()) {
        out.context = unknown_app_context();
        return out;
    }
    out.context.app_name = *name;
    out.context.category = classify_app_name(*name);
    out.context.tone = tone_for_category(out.context.category);
    out.context.source = "auto";
    return out;
}

}  // namespace tolvane::capture
