/*
 * Tests what a shortcut press does: toggle the overlay, cancel a job or start a bound action,
 * depending on the shortcut's id and the overlay's state. A press that opens the overlay only
 * queues a worker task; run_tasks() then performs the capture, fills the session in AppState and
 * shows the window. Between the two, state.toggle_busy stays set and keeps a second toggle from
 * starting. The clock is a fake, so tests step past the repeat guard by advancing it.
 */
#include "src/hotkey/shortcut_handler.hpp"

#include <gtest/gtest.h>

#include "tests/capture/fixture.hpp"

namespace tolvane::hotkey {
namespace {

using namespace std::chrono_literals;
using platform::KeyState;

// Members are initialised in declaration order, and env is built from f, state and app_state, so
// those must stay above it.
struct Handler : ::testing::Test {
    capture::testing::FakeIo f;
    HotkeyState state;
    lib::AppState app_state;
    bool visible = false;
    int shown = 0;
    int cancels = 0;
    int pending_cleared = 0;
    std::vector<std::string> remembered;
    std::vector<std::function<void()>> tasks;  // the workers, run when the test says
    ShortcutEnv env{state, app_state, f.io, overlay(),
                    [this](std::function<void()> t) { tasks.push_back(std::move(t)); }};
    // Dereferenced without a check, so the text must parse. The handler gets this parsed form, and
    // tests compare its id when they look up bindings.
    platform::Shortcut main = *platform::parse_accelerator("Control+Alt+W");

    capture::OverlayOps overlay() {
        capture::OverlayOps ops;
        ops.exists = [] { return true; };
        // Returns the fixture's flag, which hide and show_overlay change, so each press sees the
        // effect of the one before it.
        ops.is_visible = [this]() -> std::expected<bool, std::string> { return visible; };
        ops.hide = [this] { visible = false; };
        ops.show_overlay = [this] {
            visible = true;
            ++shown;
        };
        return ops;
    }
    void SetUp() override {
        env.cancel_action_job = [this] { ++cancels; };
        env.clear_pending_action = [this] { ++pending_cleared; };
        env.remember_foreground_app = [this](lib::AppContext& c) {
            // Records the window title before marking the context. The "db" mark lets a test tell
            // whether the context was stored before or after this callback ran.
            remembered.push_back(c.window_title.value_or("<none>"));
            c.source = "db";
        };
    }
    void run_tasks() {
        // Swapping the list out before running it keeps the loop valid if a task spawns another
        // one; the new task then waits for the next call.
        auto due = std::exchange(tasks, {});
        for (auto& t : due) t();
    }
    void press() { on_shortcut_pressed(env, main, KeyState::Pressed); }
};

TEST_F(Handler, HiddenOverlayCapturesFillsTheSessionAndShows) {
    auto w = f.app("OUTLOOK.EXE", 42, "the selection");
    f.windows.set_title(w, "Inbox");
    // Ctrl and Alt are still down when the capture starts, as they are when a user has just
    // pressed Ctrl+Alt+W.
    f.keyboard.hold(platform::vk::kLeftControl);  // still held from the shortcut
    f.keyboard.hold(platform::vk::kLeftAlt);
    press();
    // The flag is set by the press itself, before any worker runs, so a second press in this gap
    // can be refused.
    EXPECT_TRUE(state.toggle_busy);
    EXPECT_EQ(shown, 0);  // nothing waits on the main thread
    run_tasks();

    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(state.toggle_busy);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(pending_cleared, 1);
    EXPECT_EQ(remembered, std::vector<std::string>{"Inbox"});
    EXPECT_EQ(app_state.selected_text(), "the selection");
    EXPECT_EQ(app_state.paste_target(), w);
    ASSERT_TRUE(app_state.context());
    EXPECT_EQ(app_state.context()->app_name, "OUTLOOK");
    EXPECT_EQ(app_state.context()->source, "db");  // resolved before it was stored
    // The first key sent must be an unassigned one. On Windows, an Alt release with no other key
    // in between can move the focus to the window's menu.
    EXPECT_EQ(f.keyboard.batches().at(0).front().vk, platform::vk::kUnassigned);
}

TEST_F(Handler, VisibleOverlayHidesAndClearsTheSession) {
    visible = true;
    app_state.set_selected_text("x");
    app_state.set_paste_target(7);
    press();
    EXPECT_FALSE(visible);
    EXPECT_EQ(app_state.selected_text(), std::nullopt);
    EXPECT_EQ(app_state.paste_target(), std::nullopt);
    EXPECT_EQ(pending_cleared, 0);  // hiding leaves a pending outcome alone
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(state.toggle_busy);
    // Hiding is done within the press and needs no worker, so the flag is already clear and
    // nothing is queued.
    EXPECT_TRUE(tasks.empty());
}

TEST_F(Handler, RepeatGuardAndToggleInProgressRefusePresses) {
    f.app("notepad.exe", 42, "sel");
    press();
    const auto first = state.last_trigger();
    // Times from the first press: 250 ms is refused, and 350 ms passes the guard and moves the
    // guard time but finds the toggle busy. The last press comes at 650 ms, exactly 300 ms after
    // the previous accepted time, so the limit itself already counts as past.
    f.clock.advance(250ms);
    press();  // within 300 ms: refused, the guard time stays
    EXPECT_EQ(state.last_trigger(), first);
    f.clock.advance(100ms);
    press();  // past the guard, but the capture still runs
    EXPECT_NE(state.last_trigger(), first);
    // Still one task and one cancel: neither refused press got as far as the job or the worker
    // queue.
    EXPECT_EQ(tasks.size(), 1u);
    EXPECT_EQ(cancels, 1);
    run_tasks();
    EXPECT_FALSE(state.toggle_busy);
    f.clock.advance(300ms);
    press();  // the overlay is visible now: hides
    EXPECT_FALSE(visible);
}

TEST_F(Handler, ReleasesDoNothingAndEscapeOnlyCancels) {
    on_shortcut_pressed(env, main, KeyState::Released);
    EXPECT_EQ(state.last_trigger(), std::nullopt);
    // Two Escape presses with no clock step between them both cancel, so Escape is outside the
    // repeat guard and leaves its time unset.
    auto escape = *platform::parse_accelerator("Escape");
    on_shortcut_pressed(env, escape, KeyState::Pressed);
    on_shortcut_pressed(env, escape, KeyState::Pressed);
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(state.last_trigger(), std::nullopt);
    EXPECT_TRUE(tasks.empty());
}

TEST_F(Handler, OurOwnWindowKeepsThePreviousContextAndGivesNoTarget) {
    // The foreground window belongs to this process, so capturing it would replace the user's real
    // context with the overlay's own. The old context stays, while the old paste target 99 is
    // cleared, not reused.
    f.app("tolvane", f.windows.own_pid(), std::nullopt);
    lib::AppContext previous = lib::default_app_context();
    previous.app_name = "Slack";
    app_state.set_context(previous);
    app_state.set_paste_target(99);
    press();
    run_tasks();
    EXPECT_EQ(app_state.context(), previous);
    EXPECT_EQ(app_state.paste_target(), std::nullopt);
    EXPECT_EQ(app_state.selected_text(), std::nullopt);
    EXPECT_TRUE(remembered.empty());
    EXPECT_EQ(shown, 1);
}

TEST_F(Handler, EveryRoadOutClearsTheToggleFlag) {
    f.app("notepad.exe", 42, "sel");
    // A capture step that fails: the overlay opens with no selection.
    env.run_blocking =
        [](std::function<capture::CaptureResult()>) -> std::optional<capture::CaptureResult> {
        throw std::runtime_error("pool stopped");
    };
    press();
    run_tasks();
    EXPECT_FALSE(state.toggle_busy);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(app_state.selected_text(), std::nullopt);

    // A worker pool that drops the task.
    visible = false;
    f.clock.advance(300ms);
    // The task is moved into a local and destroyed unrun, so clearing the flag cannot depend on
    // the task's body.
    env.spawn = [](std::function<void()> task) { auto dropped = std::move(task); };
    press();
    EXPECT_FALSE(state.toggle_busy);

    // No overlay window at all.
    f.clock.advance(300ms);
    env.overlay.exists = [] { return false; };
    press();
    EXPECT_FALSE(state.toggle_busy);
}

TEST_F(Handler, ActionShortcutsSkipAFocusedOverlayAndARunningJob) {
    auto bound = *platform::parse_accelerator("Control+Alt+P");
    // Only the bound id gives a match; any other shortcut yields nullopt, the answer for "no
    // action bound".
    env.find_action_binding = [&](std::uint32_t id) -> std::optional<ActionMatch> {
        if (id == bound.id) return ActionMatch{"proofread", false};
        return std::nullopt;
    };
    int started = 0;
    env.run_action_hotkey_task = [&](ActionMatch m, capture::ForegroundApp, lib::AppContext,
                                     BusyTicket) {
        EXPECT_EQ(m.action_id, "proofread");
        // The task receives a BusyTicket, and the flag must still be set while it runs. It is
        // checked again after run_tasks(), when it must be clear.
        EXPECT_TRUE(state.toggle_busy);  // held by the task
        ++started;
    };
    visible = true;
    env.overlay.is_focused = []() -> std::expected<bool, std::string> { return true; };
    on_shortcut_pressed(env, bound, KeyState::Pressed);
    EXPECT_TRUE(tasks.empty());
    // A press that is skipped because the overlay has the focus still counts for the repeat guard,
    // so the next one needs the 300 ms step below.
    EXPECT_TRUE(state.last_trigger());  // the guard time moved all the same

    f.clock.advance(300ms);
    env.overlay.is_focused = []() -> std::expected<bool, std::string> { return false; };
    on_shortcut_pressed(env, bound, KeyState::Pressed);
    run_tasks();
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(state.toggle_busy);
}

}  // namespace
}  // namespace tolvane::hotkey
