/*
 * Runs the paste into a remembered target window, from the session state through the main thread
 * to the key batch and the later return of the user's clipboard. paste_into_target takes its
 * target and the app name from the state and handles the overlay; paste_into_window and paste_text
 * are also called directly to test the lower steps. Posted work runs inline here, while
 * restorations wait in the fixture until run_restorations(), so a test can act between a paste and
 * its restoration. Errors are compared as whole strings, code and name together.
 */
#include "src/capture/paste.hpp"

#include <gtest/gtest.h>

#include "src/capture/commands.hpp"
#include "tests/capture/fixture.hpp"

namespace tolvane::capture {
namespace {

using namespace std::chrono_literals;
using platform::KeyRecord;

// Member order matters: env is built from f and services from env, and the callbacks capture this
// to reach the counters and flags.
struct PasteFixture : ::testing::Test {
    testing::FakeIo f;
    int posted = 0;
    // When false, posting is refused, as when the main loop has ended.
    bool loop_running = true;
    PasteEnv env{f.io, [this](std::function<void()> fn) {
                     if (!loop_running) return false;
                     ++posted;
                     fn();  // the main thread, played inline
                     return true;
                 }};
    // The overlay as the shell would show it.
    bool overlay_visible = true;
    int shows = 0;
    CaptureServices services{env, [this] {
                                 OverlayOps ops;
                                 ops.exists = [] { return true; };
                                 ops.hide = [this] { overlay_visible = false; };
                                 ops.show_and_focus = [this] {
                                     overlay_visible = true;
                                     ++shows;
                                 };
                                 return ops;
                             }()};
    lib::AppState state;

    platform::WindowId target;
    // One test calls this a second time to get a new target and a full session after closing the
    // first window.
    void SetUp() override {
        target = f.app("OUTLOOK.EXE", 42);
        f.clipboard.set_text("user's own");
        lib::AppContext ctx = lib::default_app_context();
        ctx.app_name = "OUTLOOK";
        state.set_context(ctx);
        state.set_selected_text("old words");
        state.set_paste_target(target);
    }
};

TEST_F(PasteFixture, PastesIntoAMinimisedWindowAfterRestoringIt) {
    f.windows.minimize(target);
    // With nothing in front, the paste has to bring the target forward itself.
    f.windows.set_foreground(std::nullopt);
    EXPECT_TRUE(paste_into_target(services, state, "new words"));

    EXPECT_FALSE(f.windows.window(target)->minimized);
    EXPECT_EQ(f.windows.pasted(target), std::vector<std::string>{"new words"});
    ASSERT_EQ(f.keyboard.batches().size(), 1u);
    EXPECT_EQ(f.keyboard.batches()[0],
              (std::vector<KeyRecord>{{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}}));
    // As the first sleep of the call, it also shows that focus was gained without any polling
    // pause before it.
    EXPECT_EQ(f.clock.sleeps().front(), 60ms);  // settle time before Ctrl+V
    EXPECT_FALSE(overlay_visible);
    // Success ends the session: target, selected text and context are all cleared, so a second
    // call would have no target.
    EXPECT_EQ(state.paste_target(), std::nullopt);
    EXPECT_EQ(state.selected_text(), std::nullopt);
    EXPECT_EQ(state.context(), std::nullopt);

    // 750 ms later the user's clipboard comes back.
    EXPECT_EQ(f.clipboard.text(), "new words");
    // The sequence number has not moved since the paste wrote its text, so the job goes ahead and
    // restores.
    f.run_restorations();
    EXPECT_EQ(f.clipboard.text(), "user's own");
}

TEST_F(PasteFixture, FocusFailureLeavesTheTextOnTheClipboardAndShowsTheOverlay) {
    f.windows.set_refuses_focus(target, true);
    f.windows.set_foreground(std::nullopt);
    auto answer = paste_into_target(services, state, "new words");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "PASTE_FOCUS_FAILED: OUTLOOK");
    EXPECT_EQ(f.clipboard.text(), "new words");
    // The new text is left for the user to paste by hand; a queued restoration would take it away
    // again.
    EXPECT_TRUE(f.restorations.empty());
    EXPECT_GE(f.clock.slept(), 1s);
    // The wait for focus ends at the first poll at or after one second, which leaves room for less
    // than 20 ms of overshoot.
    EXPECT_LT(f.clock.slept(), 1s + 20ms);
    EXPECT_TRUE(f.keyboard.batches().empty());
    EXPECT_TRUE(overlay_visible);
    EXPECT_EQ(shows, 1);
    // Only success clears the session, so the user can try again with the same target and text.
    EXPECT_EQ(state.paste_target(), target);  // the session stays
    EXPECT_EQ(state.selected_text(), "old words");
}

TEST_F(PasteFixture, WithoutAContextTheFocusFailureNamesNothing) {
    state.set_context(std::nullopt);
    f.windows.set_refuses_focus(target, true);
    f.windows.set_foreground(std::nullopt);
    // The name comes from the context; without one the code keeps its colon and space and the name
    // is empty.
    EXPECT_EQ(paste_into_target(services, state, "x").error(), "PASTE_FOCUS_FAILED: ");
}

TEST_F(PasteFixture, NoTargetAnswersAtOnceAndTouchesNothing) {
    state.set_paste_target(std::nullopt);
    EXPECT_EQ(paste_into_target(services, state, "x").error(), "PASTE_NO_TARGET");
    EXPECT_TRUE(overlay_visible);
    // The missing target is noticed before any work is posted or the clipboard is touched.
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(f.clipboard.text(), "user's own");
}

TEST_F(PasteFixture, TargetGoneOrMainThreadUnreachable) {
    f.windows.close(target);
    EXPECT_EQ(paste_into_target(services, state, "x").error(), "PASTE_TARGET_GONE");
    EXPECT_TRUE(overlay_visible);

    // The window closed above is gone for good, so a new one is needed to show that the refused
    // post alone gives this answer.
    SetUp();
    loop_running = false;
    EXPECT_EQ(paste_into_target(services, state, "x").error(), "PASTE_TARGET_GONE");

    // A closure dropped without running.
    env.post_to_main = [](std::function<void()> fn) {
        // The post reports success, yet the closure is destroyed unrun when this function returns.
        // The paste must notice that and answer, not wait for a result that never comes.
        auto dropped = std::move(fn);
        return true;
    };
    EXPECT_EQ(paste_into_window(env, target, "n", "x").error(), "PASTE_TARGET_GONE");
}

TEST_F(PasteFixture, ABlockingStepThatFailsReadsAsFocusFailure) {
    // The exception must not reach the caller; it turns into the ordinary error string.
    env.spawn_blocking = [](std::function<void()>) { throw std::runtime_error("pool gone"); };
    EXPECT_EQ(paste_into_window(env, target, "OUTLOOK", "x").error(),
              "PASTE_FOCUS_FAILED: OUTLOOK");
}

TEST_F(PasteFixture, AUserCopyWithin750msSkipsTheRestoration) {
    EXPECT_TRUE(paste_into_window(env, target, "OUTLOOK", "pasted"));
    // The copy moves the sequence number past the one the paste left, which tells the job that the
    // content is no longer its own to replace.
    f.clipboard.set_text("copied by the user");
    f.run_restorations();
    EXPECT_EQ(f.clipboard.text(), "copied by the user");
}

// The second paste takes its snapshot while "first" is on the clipboard, so "first" is what it
// brings back and not "user's own".
TEST_F(PasteFixture, TwoQuickPastesRestoreWhatTheSecondFound) {
    EXPECT_TRUE(paste_into_window(env, target, "OUTLOOK", "first"));
    EXPECT_TRUE(paste_into_window(env, target, "OUTLOOK", "second"));
    f.run_restorations();  // the first sees the moved number; the second restores "first"
    EXPECT_EQ(f.clipboard.text(), "first");
    EXPECT_EQ(f.windows.pasted(target), (std::vector<std::string>{"first", "second"}));
}

TEST_F(PasteFixture, RestorationWritesTheSnapshotBackWithItsImage) {
    f.clipboard.set_formats(
        {{13, platform::utf16le_text_bytes("mine")}, {8, platform::Bytes{1, 2, 3}}});
    const auto before = f.clipboard.contents();
    EXPECT_EQ(paste_text(f.io, target, "x"), PasteOutcome::Pasted);
    // Drops the time spent on the paste, so that the 750 ms below are those the job itself sleeps
    // before it looks at the clipboard.
    f.clock.reset_slept();
    f.run_restorations();
    EXPECT_EQ(f.clock.slept(), 750ms);
    EXPECT_EQ(f.clipboard.contents(), before);
}

// The answer is about existence, not focus: false is returned for a handle without a window.
TEST(RestoreTargetWindow, AnswersWhetherTheWindowExists) {
    testing::FakeIo f;
    auto w = f.app("a", 1);
    f.windows.minimize(w);
    f.windows.set_foreground(std::nullopt);
    EXPECT_TRUE(restore_target_window(f.windows, w));
    EXPECT_EQ(f.windows.foreground(), w);
    EXPECT_FALSE(restore_target_window(f.windows, 0xBAD));
}

}  // namespace
}  // namespace tolvane::capture
