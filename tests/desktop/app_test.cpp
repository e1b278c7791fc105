/*
 * Drives the desktop app through a test fixture: the overlay window, setup and page load hooks,
 * managed state, window commands and events. Hooks and early state go into a Builder, which is
 * moved into the fixture before the loop runs; later calls go to the app the fixture holds. A
 * final test uses Runtime alone and checks that shutdown ends while a worker waits for queued
 * work.
 */
#include "src/desktop/app.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/desktop/fixture.hpp"

namespace tolvane::desktop {
namespace {

using testing::Fixture;

TEST(App, CreatesTheOverlayHiddenAsConfiguredWithThePage) {
    Fixture f;
    auto& w = f.overlay();
    const auto& o = w.options();
    EXPECT_EQ(o.title, "Tolvane");
    EXPECT_FALSE(w.is_visible());
    EXPECT_EQ(w.inner_size(), (platform::Size{600, 480}));
    EXPECT_EQ(o.min_size, (platform::Size{480, 320}));
    EXPECT_EQ(o.max_size, (platform::Size{1200, 1000}));
    EXPECT_TRUE(o.center);
    EXPECT_FALSE(o.position.has_value());
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.transparent);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_TRUE(o.skip_taskbar);
    EXPECT_FALSE(o.resizable);
    // The icon depends on the app's context, so the test compares presence on both sides instead
    // of demanding an icon.
    EXPECT_EQ(o.icon.has_value(), f.app->context().default_window_icon.has_value());
    EXPECT_EQ(w.loads(), (std::vector<std::string>{"tolvane://app/"}));
    EXPECT_EQ(f.app->windows().size(), 1u);
}

TEST(App, ACloseRequestOnlyHidesTheWindow) {
    Fixture f;
    auto& w = f.overlay();
    w.show();
    w.request_close();
    EXPECT_FALSE(w.is_visible());
    // The app must still hand out the same window object, so the hidden overlay can be shown again
    // without being built anew.
    EXPECT_EQ(f.app->window("overlay"), &w);
}

TEST(App, SetupRunsOnceWhenTheLoopStartsAndHooksSeeEveryPageLoad) {
    Builder b;
    int setups = 0;
    std::vector<platform::PageLoad> loads;
    // The exit is posted, not called directly, so it is handled by the loop. Its code 4 is what
    // run() returns below.
    b.setup([&](App& app) {
        ++setups;
        app.post([&app] { app.exit(4); });
    });
    b.on_page_load([&](App&, platform::WebWindow&, platform::PageLoad phase, const std::string&) {
        loads.push_back(phase);
    });
    // The hooks hold references to setups and loads. Both are declared before the fixture and so
    // outlive it.
    Fixture f(std::move(b));
    // Building the app must not run the setup hook; that waits for run().
    EXPECT_EQ(setups, 0);
    EXPECT_EQ(f.app->run(), 4);
    EXPECT_EQ(setups, 1);
    f.overlay().finish_load();
    f.overlay().finish_load();
    // Two loads give two pairs of Started and Finished, in that order.
    EXPECT_EQ(loads, (std::vector<platform::PageLoad>{
                         platform::PageLoad::Started, platform::PageLoad::Finished,
                         platform::PageLoad::Started, platform::PageLoad::Finished}));
}

TEST(App, StatesAreFoundByTypeAndNeverReplaced) {
    // State is looked up by its C++ type, so two local structs are enough to give two separate
    // slots.
    struct A {
        int v;
    };
    struct B {
        std::string s;
    };
    Builder b;
    b.manage(A{1});
    b.manage(A{2});  // the first stays
    Fixture f(std::move(b));
    EXPECT_EQ(f.app->state<A>()->v, 1);
    EXPECT_EQ(f.app->state<B>(), nullptr);
    // Kept to check at the end that neither storing a B nor a refused A moves the stored object.
    A* first = f.app->state<A>();
    std::vector<std::thread> threads;
    std::atomic<int> won = 0;
    // Eight threads compete to store the first B. manage() returns true for the one that succeeds,
    // so won must end at 1. The counter is atomic because the threads add to it, and i is captured
    // by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { won += f.app->manage(B{std::to_string(i)}) ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(won, 1);
    EXPECT_FALSE(f.app->manage(A{3}));
    EXPECT_EQ(f.app->state<A>(), first);
}

TEST(App, WindowCommandsDriveTheAddressedWindow) {
    Fixture f;
    auto& w = f.overlay();
    // Turns a result or an error text into one Json value, so both can be compared in the same
    // way. Calls without arguments of their own address the overlay.
    auto value = [&](const std::string& c, Json args = {{"label", "overlay"}}) {
        auto a = f.call(c, args);
        return a ? *a : Json(a.error());
    };
    EXPECT_EQ(value("plugin:window|is_visible"), false);
    EXPECT_EQ(value("plugin:window|show"), nullptr);
    EXPECT_EQ(value("plugin:window|set_focus"), nullptr);
    EXPECT_EQ(value("plugin:window|is_visible"), true);
    EXPECT_EQ(value("plugin:window|is_focused"), true);
    // The size is limited on each axis by the window's options: width 2000 is cut to the maximum
    // of 1200 and height 100 is raised to the minimum of 320. The command itself still succeeds
    // with null.
    EXPECT_EQ(value("plugin:window|set_size",
                    {{"label", "overlay"}, {"value", {{"width", 2000}, {"height", 100}}}}),
              nullptr);
    EXPECT_EQ(value("plugin:window|inner_size"), (Json{{"width", 1200}, {"height", 320}}));
    // A value of the wrong type and an object lacking a field give different messages, and both
    // name the argument and the command.
    EXPECT_EQ(value("plugin:window|set_size", {{"label", "overlay"}, {"value", "big"}}),
              "invalid args `value` for command `plugin:window|set_size`: invalid type: string "
              "\"big\", expected a size {width, height}");
    EXPECT_EQ(value("plugin:window|set_size", {{"label", "overlay"}, {"value", {{"width", 1}}}}),
              "invalid args `value` for command `plugin:window|set_size`: missing field `height`");
    EXPECT_EQ(value("plugin:window|hide", {{"label", "nope"}}), "window nope not found");
    EXPECT_EQ(value("plugin:window|hide", Json::object()), nullptr);  // the calling window
    EXPECT_FALSE(w.is_visible());
    EXPECT_EQ(value("plugin:window|start_dragging"), nullptr);
    EXPECT_EQ(w.drag_count(), 1);
    EXPECT_EQ(value("plugin:window|current_monitor")["workArea"]["size"],
              (Json{{"width", 1920}, {"height", 1040}}));
    EXPECT_EQ(value("plugin:window|scale_factor"), 1.0);
    EXPECT_EQ(value("plugin:app|name"), "Tolvane");
    EXPECT_EQ(value("plugin:app|version"), "1.0.0");
}

TEST(App, ThePageCanEmitToItselfThroughTheEventFacility) {
    Fixture f;
    std::vector<Json> seen;
    // Each entry is a two-element array of event name and payload.
    f.app->observe_events([&](const std::string& e, const Json& p) { seen.push_back({e, p}); });
    EXPECT_TRUE(f.call("plugin:event|listen", {{"event", "x"}}).has_value());
    EXPECT_TRUE(f.call("plugin:event|emit", {{"event", "x"}, {"payload", 5}}).has_value());
    // An emit without a payload is delivered with null, which the last comparison expects for "y".
    EXPECT_TRUE(f.call("plugin:event|emit", {{"event", "y"}}).has_value());
    EXPECT_EQ(seen, (std::vector<Json>{{"x", 5}, {"y", nullptr}}));
}

}  // namespace
}  // namespace tolvane::desktop

namespace tolvane::desktop {
namespace {

TEST(Runtime, RegressionShutdownWhileAWorkerWaitsForABlockingTask) {
    Runtime runtime(1, 1);
    // The blocking pool is busy, so the task the worker waits for is still queued when the
    // shutdown begins.
    runtime.spawn_blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    std::promise<void> waiting;
    runtime.spawn([&] {
        auto queued = runtime.run_blocking([] { return 1; });
        // Set after the blocking task has been queued, so the shutdown cannot start before that
        // task exists. The worker then blocks in get().
        waiting.set_value();
        queued.get();
    });
    waiting.get_future().wait();
    // Shutdown runs on a thread of its own so that the wait can have a limit. The task that
    // occupies the pool sleeps for 200 ms, far less than the ten seconds allowed.
    auto done = std::async(std::launch::async, [&] { runtime.shutdown(); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the worker waits for a blocking task that never runs";
}

}  // namespace
}  // namespace tolvane::desktop
