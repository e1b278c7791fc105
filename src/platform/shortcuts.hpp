/*
 * Defines the text form of a shortcut and the interface that registers it with the system.
 * parse_accelerator() splits the text at each plus sign, checks the last part with
 * is_canonical_key() and takes the id from shortcut_id(). The grammar allows just one spelling for
 * each combination of modifiers and key, so text, id and parsed fields stay consistent, and code
 * may compare whichever it has at hand. GlobalShortcuts takes that text and reports presses and
 * releases through one handler.
 */
#pragma once
// Global keyboard shortcuts, named by canonical accelerator text ("Control+Alt+W": the
// modifiers Control, Alt, Shift, Super in that order, each at most once, then one key name).
//
// Threads: any thread may call; presses and releases reach the handler on the main thread.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane::platform {

// Holds flags only, with no trace of the order in the text; the parser enforces the order before
// setting them.
struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    bool operator==(const Modifiers&) const = default;
};

// Equality compares the id as well as the fields, so a Shortcut filled in by hand equals a parsed
// one only if its id was computed from the same canonical text.
struct Shortcut {
    std::uint32_t id = 0;  // the same for the same accelerator text, in every process
    Modifiers modifiers;
    std::string key;  // canonical key name
    bool operator==(const Shortcut&) const = default;
};

enum class KeyState { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut&, KeyState)>;

// Key names other than A-Z, 0-9, F1-F24 and Numpad0-Numpad9.
inline constexpr std::array<std::string_view, 47> kNamedKeys = {"Backquote",
                                                                "Backslash",
                                                                "BracketLeft",
                                                                "BracketRight",
                                                                "Comma",
                                                                "Equal",
                                                                "Minus",
                                                                "Period",
                                                                "Quote",
                                                                "Semicolon",
                                                                "Slash",
                                                                "Backspace",
                                                                "CapsLock",
                                                                "Enter",
                                                                "Space",
                                                                "Tab",
                                                                "Delete",
                                                                "End",
                                                                "Home",
                                                                "Insert",
                                                                "PageDown",
                                                                "PageUp",
                                                                "NumLock",
                                                                "PrintScreen",
                                                                "ScrollLock",
                                                                "ArrowUp",
                                                                "ArrowDown",
                                                                "ArrowLeft",
                                                                "ArrowRight",
                                                                "Escape",
                                                                "Pause",
                                                                "NumpadAdd",
                                                                "NumpadDecimal",
                                                                "NumpadDivide",
                                                                "NumpadEnter",
                                                                "NumpadEqual",
                                                                "NumpadMultiply",
                                                                "NumpadSubtract",
                                                                "AudioVolumeUp",
                                                                "AudioVolumeDown",
                                                                "AudioVolumeMute",
                                                                "MediaPlayPause",
                                                                "MediaPlay",
                                                                "MediaPause",
                                                                "MediaStop",
                                                                "MediaTrackNext",
                                                                "MediaTrackPrevious"};

// Matching is exact and case-sensitive: "W" and "Enter" pass, "w" and "enter" do not. A modifier
// name is not a key, so "Control" alone is refused.
inline bool is_canonical_key(std::string_view key) {
    auto digits = [](std::string_view s, int lo, int hi) {
        // A leading zero is refused so that a key has one spelling: "F1" passes and "F01" does
        // not. The limit of two characters also keeps n from overflowing.
        if (s.empty() || s.size() > 2 || (s.size() == 2 && s[0] == '0')) return false;
        int n = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        return n >= lo && n <= hi;
    };
    // Single characters are settled here, so a lone "F" is the letter and never reaches the
    // function key test below.
    if (key.size() == 1)
        return (key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9');
    // "F24" gives n = 2, then 24, and passes; "F25" and "F0" fall outside the range and go on to
    // the name table, where they fail too.
    if (key.size() >= 2 && key[0] == 'F' && digits(key.substr(1), 1, 24)) return true;
    // The size of 7 allows exactly one digit after the prefix. Names such as "NumpadAdd" are
    // longer and are found in the table below.
    if (key.starts_with("Numpad") && key.size() == 7 && digits(key.substr(6), 0, 9)) return true;
    for (auto name : kNamedKeys)
        if (name == key) return true;
    return false;
}

// FNV-1a of the text: stable across runs, so an id can be compared with a parsed one.
inline std::uint32_t shortcut_id(std::string_view canonical) {
    std::uint32_t h = 2166136261u;
    // Reading as unsigned char matters: a signed char above 127 would extend its sign into the
    // upper bits and change the id between platforms.
    for (unsigned char c : canonical) {
        h ^= c;
        // Unsigned arithmetic wraps modulo 2^32, which the hash depends on. With 32 bits, two
        // different texts can share an id, so equal ids alone do not prove equal shortcuts.
        h *= 16777619u;
    }
    return h;
}

// Reads canonical text only; anything else is refused with a text naming it.
inline std::expected<Shortcut, std::string> parse_accelerator(std::string_view text) {
    Shortcut out;
    constexpr std::array<std::string_view, 4> order = {"Control", "Alt", "Shift", "Super"};
    std::size_t next_modifier = 0;
    std::size_t start = 0;
    // Each pass returns, breaks or moves start beyond a plus sign, so the loop ends.
    // "Control+Alt+W" sets control, then alt, and then takes "W" as the key.
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view part = text.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        // No plus sign remains, so this part must be the key. Empty text and a trailing plus, as
        // in "Control+", leave an empty part here and are refused. A bare "W" is accepted with no
        // modifiers.
        if (plus == std::string_view::npos) {
            if (!is_canonical_key(part))
                return std::unexpected("not a key: \"" + std::string(part) + "\"");
            out.key = std::string(part);
            break;
        }
        // The search starts after the last modifier found, which refuses both repeats and wrong
        // order. In "Alt+Control+W", Alt is index 1 and sets next_modifier to 2; Control is then
        // sought from index 2, runs to 4 and fails.
        std::size_t i = next_modifier;
        while (i < order.size() && order[i] != part) ++i;
        if (i == order.size())
            return std::unexpected("not a modifier in order: \"" + std::string(part) + "\"");
        next_modifier = i + 1;
        (i == 0   ? out.modifiers.control
         : i == 1 ? out.modifiers.alt
         : i == 2 ? out.modifiers.shift
                  : out.modifiers.super) = true;
        start = plus + 1;
    }
    // Hashing the input directly is enough because only canonical text gets this far; if the
    // parser ever accepted a second spelling, one shortcut would have two ids.
    out.id = shortcut_id(text);
    return out;
}

// Implementations are used through this interface, and failures come back as text in the result,
// so callers need to check it instead of expecting an exception.
class GlobalShortcuts {
  public:
    virtual ~GlobalShortcuts() = default;
    // Whether this process holds the shortcut; text that does not parse is not held.
    virtual bool is_registered(const std::string& accelerator) = 0;
    // Fails with a text when the system refuses it (another client holds it).
    virtual std::expected<void, std::string> register_shortcut(const std::string& accelerator) = 0;
    virtual std::expected<void, std::string> unregister(const std::string& accelerator) = 0;
    // The one receiver of presses and releases; set before the first registration.
    virtual void set_handler(ShortcutHandler handler) = 0;
};

}  // namespace tolvane::platform
