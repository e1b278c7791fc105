/*
 * Drives the selection capture on a fake desktop, from the key batch that asks for a copy to the
 * text read and the clipboard handed back. A capture test puts a window in front with app(), whose
 * last argument is what Ctrl+C will copy, seeds the clipboard, makes the call and compares what is
 * left behind. The fake clock makes the waits exact, so slept times are compared for equality.
 * Hooks on the keyboard and the clock change the desktop in the middle of a call, which is how the
 * order of its steps is observed.
 */
#include "src/capture/capture.hpp"

#include <gtest/gtest.h>

#include "src/capture/clipboard_ops.hpp"
#include "src/capture/keys.hpp"
#include "tests/capture/fixture.hpp"

namespace tolvane::capture {
namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::KeyRecord;
using platform::fake::FakeFormat;

// Keys still down when the wait runs out do not stop the copy; the batch releases them first.
// Where Alt or Win is held, the 0xE8 pair has to precede the releases, because Windows takes a
// lone press and release of Alt or Win as a call for the menu bar or the Start menu.
TEST(SendCtrlKey, BatchesByWhatIsStillHeld) {
    struct Row {
        const char* name;
        std::vector<std::uint16_t> held;
        // In a KeyRecord the second value is true for key up, and the third marks an extended key.
        std::vector<KeyRecord> expected;
    };
    // In the first row 0xA2 is held but never released by the batch, which still sends its own
    // 0x11 down and up. In the last row the keys are held as 5B, A5, A1 and released as A5, A1,
    // 5B, so the order comes from the release list and not from the user.
    const std::vector<Row> rows = {
        {"Ctrl and Alt still held: 0xE8 pair, Alt up, Ctrl stays down",
         {0xA2, 0xA4},
         {{0xE8, false},
          {0xE8, true},
          {0xA4, true},
          {0x11, false},
          {0x43, false},
          {0x43, true},
          {0x11, true}}},
        {"only Shift: no 0xE8 pair",
         {0xA0},
         {{0xA0, true}, {0x11, false}, {0x43, false}, {0x43, true}, {0x11, true}}},
        {"nothing held", {}, {{0x11, false}, {0x43, false}, {0x43, true}, {0x11, true}}},
        {"right Alt and left Win are extended, in release-list order",
         {0x5B, 0xA5, 0xA1},
         {{0xE8, false},
          {0xE8, true},
          {0xA5, true, true},
          {0xA1, true},
          {0x5B, true, true},
          {0x11, false},
          {0x43, false},
          {0x43, true},
          {0x11, true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::FakeIo f;
        for (auto k : row.held) f.keyboard.hold(k);
        send_ctrl_key(f.io, 0x43);
        // An ASSERT, since the next check indexes batch 0.
        ASSERT_EQ(f.keyboard.batches().size(), 1u);  // one batch
        EXPECT_EQ(f.keyboard.batches()[0], row.expected);
        // Held keys make the wait run to its 250 ms limit; with none it does not wait.
        EXPECT_EQ(f.clock.slept(), row.held.empty() ? 0ms : 250ms);
    }
}

TEST(SendCtrlKey, WaitEndsAsSoonAsTheUserLetsGo) {
    testing::FakeIo f;
    f.keyboard.hold(0xA2);
    // The hook sees the total with the current sleep already counted. Polling in steps of 5, 10 or
    // 20 ms notices the release at exactly 40 ms, while a step of 15 ms would end at 45.
    f.clock.on_sleep([&](auto) {
        if (f.clock.slept() >= 40ms) f.keyboard.release(0xA2);
    });
    EXPECT_TRUE(wait_modifiers_released(f.io, 250ms, kWaitKeys));
    EXPECT_EQ(f.clock.slept(), 40ms);
}

// The comparison of whole format lists covers the order and the bytes of the image as well as the
// text.
TEST(CaptureSelection, TakesTheSelectionAndGivesTheClipboardBack) {
    testing::FakeIo f;
    f.app("notepad.exe", 77, "selected words");
    const std::vector<FakeFormat> before = {{13, platform::utf16le_text_bytes("mine")},
                                            {8, Bytes{1, 2, 3}}};  // an image
    f.clipboard.set_formats(before);
    EXPECT_EQ(capture_selection(f.io), "selected words");
    EXPECT_EQ(f.clipboard.contents(), before);
}

// With no text to copy the window leaves the sequence number alone, and an unmoved number means
// there is nothing to restore. Writing the old content back anyway would move the number and show
// up in writes().
TEST(CaptureSelection, NothingCopiedLeavesTheClipboardUntouchedAfter300ms) {
    testing::FakeIo f;
    f.app("notepad.exe", 77, std::nullopt);
    f.clipboard.set_text("mine");
    // Read after set_text, so that seeding the clipboard is not taken for a change made by the
    // capture.
    const auto sequence = f.clipboard.sequence();
    EXPECT_EQ(capture_selection(f.io), std::nullopt);
    EXPECT_EQ(f.clipboard.sequence(), sequence);
    EXPECT_EQ(f.clipboard.writes(), 0);
    // No modifier is held, so the whole 300 ms belongs to the wait for the clipboard to change.
    EXPECT_EQ(f.clock.slept(), 300ms);
}

// Here the clipboard does change, even in the rows that yield no text, so the old content must
// return whether or not the copied text is accepted.
TEST(CaptureSelection, CleansTheCopiedTextAndRestoresInEveryCase) {
    struct Row {
        std::string copied;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"", std::nullopt},                      // empty copy
        {" \n\t\xE2\x80\x83 ", std::nullopt},    // white space only (em space)
        {"  keep  spaces ", "  keep  spaces "},  // not trimmed
    };
    for (const auto& row : rows) {
        // A new desktop for each row keeps the clipboard, sequence number and clock of one row out
        // of the next.
        testing::FakeIo f;
        f.app("notepad.exe", 77, row.copied);
        f.clipboard.set_text("mine");
        EXPECT_EQ(capture_selection(f.io), row.expected);
        EXPECT_EQ(f.clipboard.text(), "mine");
    }
}

TEST(CleanCapturedText, RemovesNulsAndRefusesBlankText) {
    // The explicit length 4 keeps the NULs in the string; built from the literal alone it would
    // end at "a". Text after a NUL survives here, unlike in read_clipboard_text, which stops at
    // the first one.
    EXPECT_EQ(clean_captured_text(std::string("a\0b\0", 4)), "ab");
    // Blankness is judged after the NULs are gone: what remains is a space and a newline, which
    // counts as no text.
    EXPECT_EQ(clean_captured_text(std::string("\0 \0\n", 4)), std::nullopt);
    EXPECT_EQ(clean_captured_text("\xE3\x80\x80"), std::nullopt);  // ideographic space
    EXPECT_EQ(clean_captured_text(" x "), " x ");
}

// The image alone fills kSnapshotLimit and the text adds 10 bytes with its NUL, so no snapshot is
// kept. The capture then falls back on the previous text, and the image does not return.
TEST(CaptureSelection, WithoutASnapshotRestoresThePreviousTextAlone) {
    testing::FakeIo f;
    f.app("notepad.exe", 77, "sel");
    f.clipboard.set_formats(
        {{13, platform::utf16le_text_bytes("mine")}, {8, Bytes(kSnapshotLimit, 1)}});
    EXPECT_EQ(capture_selection(f.io), "sel");
    EXPECT_EQ(f.clipboard.contents(),
              (std::vector<FakeFormat>{{13, platform::utf16le_text_bytes("mine")}}));
}

TEST(CaptureSelection, ClipboardChangedWithoutTextWaitsAFurther300msAndRestores) {
    testing::FakeIo f;
    f.app("paint.exe", 77, std::nullopt);
    f.clipboard.set_text("mine");
    // The hook plays a program that answers Ctrl+C with an image only. The sequence number moves
    // at once, which ends the first wait, but format 13 never arrives.
    f.keyboard.on_batch([&](const auto&) { f.clipboard.set_formats({{8, Bytes{7}}}); });
    f.clock.reset_slept();
    EXPECT_EQ(capture_selection(f.io), std::nullopt);
    // The image had replaced the user's text, so a capture that yields nothing must still restore.
    EXPECT_EQ(f.clipboard.text(), "mine");
    EXPECT_EQ(f.clock.slept(), 300ms);  // the copy landed at once; then the text wait
}

// The suffix is compared without regard to case, and the rest of the name keeps its own:
// "Code.EXE" gives "Code". An inner ".exe" stays.
TEST(ProcessNames, DropOnlyATrailingExeInAnyCase) {
    const std::vector<std::pair<std::string, std::string>> rows = {{"Code.EXE", "Code"},
                                                                   {"OUTLOOK.EXE", "OUTLOOK"},
                                                                   {"app.exe.bak", "app.exe.bak"},
                                                                   {"xterm", "xterm"},
                                                                   {"slack.Exe", "slack"}};
    for (const auto& [file, name] : rows) {
        testing::FakeIo f;
        f.app(file, 12);
        EXPECT_EQ(foreground_process_name(f.io), name);
    }
    // A desktop without a foreground window has no process to name, which gives absence and not an
    // empty string.
    testing::FakeIo none;
    EXPECT_EQ(foreground_process_name(none.io), std::nullopt);
}

TEST(WindowTitle, BlankOrMissingIsAbsentOtherwiseUntrimmed) {
    testing::FakeIo f;
    auto w = f.app("a", 1);
    f.windows.set_title(w, " Inbox ");
    EXPECT_EQ(window_title(f.io, w), " Inbox ");
    f.windows.set_title(w, "  \t");
    EXPECT_EQ(window_title(f.io, w), std::nullopt);
    f.windows.set_title(w, std::nullopt);
    EXPECT_EQ(window_title(f.io, w), std::nullopt);
    // A handle that belongs to no window reads like a window without a title.
    EXPECT_EQ(window_title(f.io, 0xDEAD), std::nullopt);
}

TEST(CaptureTargetBlocking, ReadsTheTitleBeforeTheCopy) {
    testing::FakeIo f;
    auto w = f.app("outlook.exe", 5, "text");
    f.windows.set_title(w, "Inbox");
    // The hook changes the title as soon as the keys are sent, so a title read after the copy
    // would come out as "changed by the copy". It also places the text on the clipboard when the
    // batch holds Ctrl+C.
    f.keyboard.on_batch([&](const auto& batch) {
        f.windows.set_title(w, "changed by the copy");
        if (platform::fake::batch_sends_ctrl(batch, 0x43)) f.clipboard.set_text("text");
    });
    auto result = capture_target_blocking(f.io, w);
    EXPECT_EQ(result.title, "Inbox");
    EXPECT_EQ(result.text, "text");
    EXPECT_EQ(capture_target_blocking(f.io, std::nullopt).title, std::nullopt);
}

}  // namespace
}  // namespace tolvane::capture
