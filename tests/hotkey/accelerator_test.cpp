/*
 * Checks by table how a typed hotkey is turned into one canonical spelling or an error code, and
 * how a stored one is kept, respelled or replaced by the default Control+Alt+W.
 */
#include "src/hotkey/accelerator.hpp"

#include <gtest/gtest.h>

namespace tolvane::hotkey {
namespace {

TEST(NormalizeAccelerator, CanonicalFormsAndErrors) {
    // Parts are trimmed, matched without regard to case and mapped from aliases; modifiers are
    // then put in the order Control, Alt, Shift, Super, with repeats dropped. So
    // "meta+shift+digit5" becomes "Shift+Super+5". Function keys may stand alone or with Shift.
    const std::vector<std::pair<std::string, std::string>> ok = {
        {"ctrl + alt + w", "Control+Alt+W"},
        {" control + ALT + W ", "Control+Alt+W"},
        {"CmdOrCtrl+Option+KeyW", "Control+Alt+W"},
        {"Win+Space", "Super+Space"},
        {"alt+shift+esc", "Alt+Shift+Escape"},
        {"Control+Alt+Num0", "Control+Alt+Numpad0"},
        {"Command+Up", "Super+ArrowUp"},
        {"F9", "F9"},
        {"Shift+F9", "Shift+F9"},
        {"F13", "F13"},
        {"Alt+Alt+X", "Alt+X"},
        {"W+Control", "Control+W"},
        {"Control+Alt+=", "Control+Alt+Equal"},
        {"Control+Alt+Volumeup", "Control+Alt+AudioVolumeUp"},
        {"meta+shift+digit5", "Shift+Super+5"},
        {"Ctrl+\xE2\x80\x83MediaTrackPrev", "Control+MediaTrackPrevious"},  // em space trimmed
    };
    for (const auto& [in, out] : ok) EXPECT_EQ(normalize_accelerator(in), out) << in;

    // Shift alone does not count as a modifier for ordinary keys. HOTKEY_INVALID quotes the input
    // with its outer blanks removed but otherwise as typed.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"Shift+A", "HOTKEY_NEEDS_MODIFIER: Ctrl, Alt, Win"},
        {"Shift+Delete", "HOTKEY_NEEDS_MODIFIER: Ctrl, Alt, Win"},
        {"Control+Alt", "HOTKEY_MISSING_KEY"},
        {"Control+A+B", "HOTKEY_INVALID: Control+A+B"},
        {"Ctrl+Foo", "HOTKEY_INVALID: Ctrl+Foo"},
        {"  Ctrl++W ", "HOTKEY_INVALID: Ctrl++W"},
        {"", "HOTKEY_INVALID: "},
        {"Control+", "HOTKEY_INVALID: Control+"},
        {"Control+Alt+F25", "HOTKEY_INVALID: Control+Alt+F25"},
    };
    for (const auto& [in, error] : bad) EXPECT_EQ(normalize_accelerator(in).error(), error) << in;
}

TEST(SanitizeStoredHotkey, RepairsWhatCannotBeUsed) {
    struct Row {
        std::optional<std::string> stored;
        SanitizedHotkey expected;
    };
    // The flag is true when the result differs from the stored text by more than outer blanks.
    // With nothing stored, or only blanks, the default is given with the flag false.
    const std::vector<Row> rows = {
        {std::nullopt, {"Control+Alt+W", false}},
        {"   ", {"Control+Alt+W", false}},
        {"Alt+G", {"Control+Alt+W", true}},
        {"Command+G", {"Control+Alt+W", true}},
        {"alt+g", {"Alt+G", true}},  // only the exact old texts are replaced
        {"Press the new shortcut\xE2\x80\xA6", {"Control+Alt+W", true}},
        {"Shift+A", {"Control+Alt+W", true}},
        {"ctrl+alt+k", {"Control+Alt+K", true}},
        {" Control+Alt+K ", {"Control+Alt+K", false}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(sanitize_stored_hotkey(row.stored), row.expected)
            << row.stored.value_or("<none>");
}

}  // namespace
}  // namespace tolvane::hotkey
