/*
 * Brings shortcut text into one spelling, so that equal shortcuts compare equal as strings.
 * normalize_accelerator splits the text at plus signs, sorts the parts into modifier flags and a
 * single key, looks the key up in a table of spellings and rebuilds the text in a fixed order. Its
 * errors are texts that begin with a code. sanitize_stored_hotkey applies it to a saved value and
 * falls back to the default where that value cannot be used.
 */
#include "src/hotkey/accelerator.hpp"

#include <map>
#include <vector>

#include "src/capture/capture.hpp"
#include "src/platform/shortcuts.hpp"

namespace tolvane::hotkey {
namespace {

// Changes A to Z only, independent of the locale; other bytes, including those of UTF-8 letters,
// stay as they are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const std::map<std::string, std::string, std::less<>>& key_table() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> t;
        // Stores the canonical name and its other spellings under lower-case keys: "escape" and
        // "esc" both lead to "Escape". A spelling added twice keeps the later name.
        auto add = [&](std::string canonical, std::initializer_list<std::string_view> spellings) {
            t[ascii_lower(canonical)] = canonical;
            for (auto s : spellings) t[ascii_lower(s)] = canonical;
        };
        // The views point into temporary strings that live until the call ends; add makes its own
        // copies by then.
        for (char c = 'A'; c <= 'Z'; ++c) add(std::string(1, c), {"Key" + std::string(1, c)});
        for (char c = '0'; c <= '9'; ++c) {
            add(std::string(1, c), {"Digit" + std::string(1, c)});
            add("Numpad" + std::string(1, c), {"Num" + std::string(1, c)});
        }
        for (int n = 1; n <= 24; ++n) add("F" + std::to_string(n), {});
        add("Backquote", {"`"});
        add("Backslash", {"\\"});
        add("BracketLeft", {"["});
        add("BracketRight", {"]"});
        add("Comma", {","});
        add("Equal", {"="});
        add("Minus", {"-"});
        add("Period", {"."});
        add("Quote", {"'"});
        add("Semicolon", {";"});
        add("Slash", {"/"});
        for (auto name :
             {"Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End", "Home", "Insert",
              "PageDown", "PageUp", "NumLock", "PrintScreen", "ScrollLock", "MediaPlayPause",
              "MediaPlay", "MediaPause", "MediaStop", "MediaTrackNext"})
            add(name, {});
        add("ArrowUp", {"Up"});
        add("ArrowDown", {"Down"});
        add("ArrowLeft", {"Left"});
        add("ArrowRight", {"Right"});
        add("Escape", {"Esc"});
        add("Pause", {"PauseBreak"});
        add("NumpadAdd", {"NumpadPlus", "NumAdd", "NumPlus"});
        for (auto op : {"Decimal", "Divide", "Enter", "Equal", "Multiply", "Subtract"})
            add(std::string("Numpad") + op, {std::string("Num") + op});
        add("AudioVolumeUp", {"VolumeUp"});
        add("AudioVolumeDown", {"VolumeDown"});
        add("AudioVolumeMute", {"VolumeMute"});
        add("MediaTrackPrevious", {"MediaTrackPrev"});
        return t;
    }();
    return table;
}

// The first four values index flags and names in normalize_accelerator, so their order must match
// there, and kNone must stay last.
enum Modifier { kControl, kAlt, kShift, kSuper, kNone };

Modifier modifier_of(std::string_view part) {
    const std::string lower = ascii_lower(part);
    for (auto n :
         {"ctrl", "control", "cmdorctrl", "cmdorcontrol", "commandorctrl", "commandorcontrol"})
        if (lower == n) return kControl;
    if (lower == "alt" || lower == "option") return kAlt;
    if (lower == "shift") return kShift;
    for (auto n : {"super", "win", "meta", "cmd", "command"})
        if (lower == n) return kSuper;
    return kNone;
}

}  // namespace

std::optional<std::string> canonical_key_name(std::string_view key) {
    const auto& table = key_table();
    auto it = table.find(ascii_lower(key));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Expects a canonical name: "f5" is refused. The number's range is not checked here; key_table
// ends at F24.
bool is_function_key(std::string_view key) {
    if (key.size() < 2 || key[0] != 'F') return false;
    for (char c : key.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

std::expected<std::string, std::string> normalize_accelerator(const std::string& text) {
    const std::string trimmed = capture::trim_space(text);
    const auto invalid = [&] { return std::unexpected("HOTKEY_INVALID: " + trimmed); };

    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        parts.push_back(capture::trim_space(
            text.substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    // "Ctrl++A" splits into "Ctrl", "" and "A" and is refused, so the plus key has to be written
    // as NumpadAdd. Empty text gives one empty part and ends here too.
    for (const auto& p : parts)
        if (p.empty()) return invalid();

    bool flags[4] = {false, false, false, false};
    std::optional<std::string> key;
    for (const auto& p : parts) {
        const Modifier m = modifier_of(p);
        if (m != kNone) {
            // A repeated modifier sets the same flag again, so "Ctrl+Control+W" equals "Ctrl+W".
            flags[m] = true;
        } else if (key) {
            return invalid();
        } else {
            key = p;
        }
    }
    if (!key) return std::unexpected("HOTKEY_MISSING_KEY");
    const auto canonical = canonical_key_name(*key);
    if (!canonical) return invalid();
    // Shift alone is not enough for an ordinary key: "Shift+W" is refused, while "F5" and
    // "Shift+F5" pass this test.
    if (!is_function_key(*canonical) && !flags[kControl] && !flags[kAlt] && !flags[kSuper])
        return std::unexpected("HOTKEY_NEEDS_MODIFIER: Ctrl, Alt, Win");

    std::string out;
    constexpr std::string_view names[4] = {"Control", "Alt", "Shift", "Super"};
    // Written in enum order whatever the input order: "w + alt + ctrl" gives "Control+Alt+W".
    for (int i = 0; i < 4; ++i)
        if (flags[i]) out.append(names[i]).push_back('+');
    out += *canonical;
    // The platform's parser has the last word, so a key listed in the table can still be refused.
    if (!platform::parse_accelerator(out)) return invalid();
    return out;
}

SanitizedHotkey sanitize_stored_hotkey(const std::optional<std::string>& stored) {
    const std::string fallback(kDefaultAccelerator);
    // Nothing stored, or only blanks, yields the default with changed false; unusable text yields
    // it with changed true.
    if (!stored) return {fallback, false};
    const std::string trimmed = capture::trim_space(*stored);
    if (trimmed.empty()) return {fallback, false};
    if (trimmed == "Command+G" || trimmed == "Alt+G") return {fallback, true};
    if (ascii_lower(trimmed).starts_with("press")) return {fallback, true};
    auto normalized = normalize_accelerator(trimmed);
    if (!normalized) return {fallback, true};
    // Compared with the trimmed text, so outer blanks alone do not count as a change, but
    // "ctrl+alt+w" does.
    return {*normalized, *normalized != trimmed};
}

}  // namespace tolvane::hotkey
