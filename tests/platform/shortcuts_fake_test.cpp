/*
 * Checks the text form of accelerators, the fake shortcut grabs and the fake clock. A press of a
 * registered shortcut is posted to the event loop given to FakeShortcuts, so the handler runs only
 * once the test pumps that loop.
 */
#include "src/platform/fake/shortcuts_fake.hpp"

#include <gtest/gtest.h>

#include "src/platform/fake/clock_fake.hpp"
#include "src/platform/fake/desktop_fake.hpp"

namespace tolvane::platform::fake {
namespace {

TEST(ParseAccelerator, ReadsCanonicalTextOnly) {
    auto s = parse_accelerator("Control+Alt+W");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->modifiers, (Modifiers{true, true, false, false}));
    EXPECT_EQ(s->key, "W");
    // Equal texts give equal ids across separate parses, and dropping one modifier gives another
    // id.
    EXPECT_EQ(s->id, parse_accelerator("Control+Alt+W")->id);
    EXPECT_NE(s->id, parse_accelerator("Control+W")->id);
    for (auto ok : {"F24", "Super+Space", "Control+Shift+Numpad7", "Alt+MediaTrackPrevious"})
        EXPECT_TRUE(parse_accelerator(ok)) << ok;
    // Modifiers have one accepted spelling and order and may not repeat. A key is required, in its
    // exact case and range: F24 passes above while F25 fails here.
    for (auto bad : {"", "Alt+Control+W", "Control+Control+W", "ctrl+W", "Control+w", "F25",
                     "Control+", "Control+Alt", "Numpad10"})
        EXPECT_FALSE(parse_accelerator(bad)) << bad;
}

TEST(FakeShortcuts, RefusesAGrabHeldElsewhereAndDeliversOnTheLoop) {
    FakeEventLoop loop;
    // The loop is declared first so that it outlives the shortcuts, which are given a pointer to
    // it.
    FakeShortcuts shortcuts(&loop);
    std::vector<std::pair<std::string, KeyState>> seen;
    shortcuts.set_handler([&](const Shortcut& s, KeyState k) { seen.emplace_back(s.key, k); });
    shortcuts.hold_elsewhere("Control+Alt+K");
    EXPECT_FALSE(shortcuts.register_shortcut("Control+Alt+K"));
    EXPECT_FALSE(shortcuts.register_shortcut("ctrl+k"));
    ASSERT_TRUE(shortcuts.register_shortcut("Control+Alt+W"));
    EXPECT_TRUE(shortcuts.is_registered("Control+Alt+W"));
    // The grab held elsewhere was never registered here, so its press is refused and adds nothing
    // to seen.
    EXPECT_FALSE(shortcuts.press("Control+Alt+K"));
    EXPECT_TRUE(shortcuts.press("Control+Alt+W"));
    EXPECT_TRUE(seen.empty());  // posted, not run yet
    loop.run_pending();
    // One press delivers two events, Pressed and then Released.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, KeyState>>{{"W", KeyState::Pressed},
                                                                   {"W", KeyState::Released}}));
    EXPECT_TRUE(shortcuts.unregister("Control+Alt+W"));
    EXPECT_FALSE(shortcuts.unregister("Control+Alt+W"));
}

TEST(FakeClock, SleepsMoveTimeAndAreRecorded) {
    FakeClock clock;
    const auto t0 = clock.now();
    clock.sleep_for(std::chrono::milliseconds(10));
    clock.advance(std::chrono::milliseconds(5));
    // Both calls move the time, 10 + 5 = 15 ms, but only the sleep counts as slept.
    EXPECT_EQ(clock.now() - t0, std::chrono::milliseconds(15));
    EXPECT_EQ(clock.slept(), std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace tolvane::platform::fake
