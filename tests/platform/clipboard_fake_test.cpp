/*
 * Checks the fake clipboard alone, then together with the fake keyboard and windows. Once
 * connected, a key batch sent to the keyboard makes the foreground app copy its text to the
 * clipboard or record what it pastes.
 */
#include "src/platform/fake/clipboard_fake.hpp"

#include <gtest/gtest.h>

#include "src/platform/fake/keyboard_fake.hpp"
#include "src/platform/fake/windows_fake.hpp"

namespace tolvane::platform::fake {
namespace {

TEST(FakeClipboard, OneSessionAtATimeAndEveryWriteMovesTheSequence) {
    FakeClipboard clipboard;
    const auto start = clipboard.sequence();
    ASSERT_TRUE(clipboard.open());
    EXPECT_FALSE(clipboard.open());  // already open
    EXPECT_TRUE(clipboard.empty());
    EXPECT_TRUE(clipboard.set_data(13, utf16le_text_bytes("a")));
    clipboard.close();
    // Emptying and setting data count one step each; opening and closing count none.
    EXPECT_EQ(clipboard.sequence(), start + 2);
    EXPECT_EQ(clipboard.text(), "a");
    EXPECT_FALSE(clipboard.empty());  // closed: refused
    clipboard.set_text("b");          // another application
    // One more step for the outside write, and none for the refused call before it.
    EXPECT_EQ(clipboard.sequence(), start + 3);
    // The next two opens fail and the third succeeds, which lets callers exercise a retry.
    clipboard.fail_opens(2);
    EXPECT_FALSE(clipboard.open());
    EXPECT_FALSE(clipboard.open());
    EXPECT_TRUE(clipboard.open());
}

TEST(FakeWindows, TheForegroundAppCopiesAndReceivesPastes) {
    FakeClipboard clipboard;
    FakeKeyboard keyboard;
    FakeWindows windows;
    windows.connect(keyboard, clipboard);
    FakeAppWindow app;
    app.pid = 5;
    app.copies = "sel";
    auto w = windows.add(app);
    windows.set_foreground(w);
    // Alt is held down beforehand, and the batch releases it before pressing Ctrl+C. The second
    // member of each entry is true for a key-up.
    keyboard.hold(vk::kLeftAlt);
    keyboard.send({{vk::kLeftAlt, true},
                   {vk::kControl, false},
                   {vk::kC, false},
                   {vk::kC, true},
                   {vk::kControl, true}});
    EXPECT_EQ(clipboard.text(), "sel");
    EXPECT_FALSE(keyboard.is_key_down(vk::kLeftAlt));  // the key-up let go of it
    clipboard.set_text("to paste");
    keyboard.send({{vk::kControl, false}, {vk::kV, false}, {vk::kV, true}, {vk::kControl, true}});
    EXPECT_EQ(windows.pasted(w), std::vector<std::string>{"to paste"});
    // The batch is recorded as asked for, 0xE8 included.
    keyboard.send({{vk::kUnassigned, false}, {vk::kUnassigned, true}});
    EXPECT_EQ(keyboard.batches().back().front().vk, 0xE8);
    // A window that refuses the focus stays behind.
    FakeAppWindow stubborn;
    stubborn.pid = 6;
    stubborn.refuses_focus = true;
    auto other = windows.add(stubborn);
    // The request is ignored, so the earlier window stays in front.
    windows.bring_to_foreground(other);
    EXPECT_EQ(windows.foreground(), w);
}

}  // namespace
}  // namespace tolvane::platform::fake
