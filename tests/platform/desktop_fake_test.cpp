/*
 * Exercises the in-memory event loop, windows and scheme handlers that stand in for a real
 * desktop. Closures may be posted from another thread, but they run on the thread that sits in run
 * or run_until. A window belongs to the caller through the pointer create_window returns, while
 * desktop.window finds the same object by its label and gives the test controls that play the part
 * of the user and the page.
 */
#include "src/platform/fake/desktop_fake.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tolvane::platform::fake {
namespace {

TEST(FakeEventLoop, RunsPostedClosuresInOrderOnTheRunningThreadUntilQuit) {
    FakeEventLoop loop;
    std::vector<int> order;
    std::thread::id ran_on;
    std::thread poster([&] {
        // Copies i into each closure, because the closures run after the loop variable has changed
        // or gone. The loop and order are captured by reference and outlive the poster, which is
        // joined below.
        for (int i = 0; i < 3; ++i) loop.post([&, i] { order.push_back(i); });
        loop.post([&] {
            ran_on = std::this_thread::get_id();
            EXPECT_TRUE(loop.on_main_thread());
            loop.quit(7);
        });
        loop.post([&] { order.push_back(99); });  // after quit: not run
    });
    // The poster may not have posted anything yet, so run has to wait on an empty queue instead of
    // returning.
    int code = loop.run();
    // The last closure may still be on its way in when quit ends the run, so the poster is joined
    // before the loop goes away.
    poster.join();
    EXPECT_EQ(code, 7);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(loop.exit_code(), 7);
}

TEST(FakeEventLoop, QuitBeforeRunEndsTheRunAtOnce) {
    FakeEventLoop loop;
    // The code given before run is kept, so run returns 3 without waiting for work that no thread
    // would post.
    loop.quit(3);
    EXPECT_EQ(loop.run(), 3);
}

TEST(FakeEventLoop, RunUntilWaitsForWorkFromOtherThreads) {
    FakeEventLoop loop;
    bool done = false;
    // The closure writes done on the thread inside run_until, which also evaluates the predicate,
    // so a plain bool is enough.
    std::thread t([&] { loop.post([&] { done = true; }); });
    EXPECT_TRUE(loop.run_until([&] { return done; }));
    t.join();
    // With a predicate that never holds, the 20 ms limit ends the wait and the answer is false.
    EXPECT_FALSE(loop.run_until([] { return false; }, std::chrono::milliseconds(20)));
}

WindowOptions overlay_options() {
    WindowOptions o;
    o.label = "overlay";
    o.size = {600, 480};
    o.min_size = Size{480, 320};
    o.max_size = Size{1200, 1000};
    o.center = true;
    o.visible = false;
    return o;
}

TEST(FakeWindow, StartsAsConfiguredAndCentredOnTheWorkArea) {
    FakeDesktop desktop;
    auto w = desktop.create_window(overlay_options());
    EXPECT_FALSE(w->is_visible());
    EXPECT_FALSE(w->is_focused());
    EXPECT_EQ(w->inner_size(), (Size{600, 480}));
    // The position fits a work area of 1920x1040 at the origin: (1920 - 600) / 2 = 660 and (1040 -
    // 480) / 2 = 280.
    EXPECT_EQ(w->outer_position(), (Position{660, 280}));
    EXPECT_EQ(desktop.window("overlay"), w.get());
    // Destroying the window takes its label out of the lookup, so a raw pointer from
    // desktop.window must not be used after its owner is gone.
    w.reset();
    EXPECT_EQ(desktop.window("overlay"), nullptr);
}

TEST(FakeWindow, SizesAreKeptWithinTheLimits) {
    FakeDesktop desktop;
    auto w = desktop.create_window(overlay_options());
    // Each axis is clamped by itself: 1300x200 becomes 1200x320, the width cut to the maximum and
    // the height raised to the minimum.
    struct Case {
        Size asked, got;
    } cases[] = {
        {{700, 500}, {700, 500}},   {{100, 100}, {480, 320}},   {{5000, 5000}, {1200, 1000}},
        {{480, 1000}, {480, 1000}}, {{1300, 200}, {1200, 320}},
    };
    for (const auto& c : cases) {
        w->set_size(c.asked);
        EXPECT_EQ(w->inner_size(), c.got) << c.asked.width << "x" << c.asked.height;
    }
}

TEST(FakeWindow, FocusNeedsAVisibleUnminimisedWindow) {
    FakeDesktop desktop;
    auto w = desktop.create_window(overlay_options());
    auto* fw = desktop.window("overlay");
    w->focus();
    EXPECT_FALSE(w->is_focused());
    w->show();
    w->focus();
    EXPECT_TRUE(w->is_focused());
    // Minimising takes the focus away, so the window is restored first and the focus asked for
    // again.
    fw->minimize();
    EXPECT_FALSE(w->is_focused());
    w->unminimize();
    w->focus();
    EXPECT_TRUE(w->is_focused());
    w->hide();
    EXPECT_FALSE(w->is_visible());
    EXPECT_FALSE(w->is_focused());
}

TEST(FakeWindow, RecordsScriptsAndDeliversPageEvents) {
    FakeDesktop desktop;
    auto w = desktop.create_window(overlay_options());
    auto* fw = desktop.window("overlay");
    std::vector<std::string> got;
    std::vector<PageLoad> loads;
    bool close = false;
    w->on_message(
        [&](const std::string& body, const std::string& uri) { got.push_back(body + "@" + uri); });
    w->on_page_load([&](PageLoad phase, const std::string&) { loads.push_back(phase); });
    w->on_close_requested([&] { close = true; });
    // The handlers are attached before the load so that the Started phase cannot be missed.
    w->load("tolvane://app/");
    // Without an explicit address the message carries that of the loaded page.
    fw->deliver_message("a");
    fw->deliver_message("b", "https://elsewhere/");
    fw->finish_load();
    fw->request_close();
    w->evaluate_script("x()");
    EXPECT_EQ(got, (std::vector<std::string>{"a@tolvane://app/", "b@https://elsewhere/"}));
    EXPECT_EQ(loads, (std::vector<PageLoad>{PageLoad::Started, PageLoad::Finished}));
    EXPECT_TRUE(close);
    // Taking the scripts also empties the record, so a later check sees only what was evaluated
    // since.
    EXPECT_EQ(fw->take_scripts(), (std::vector<std::string>{"x()"}));
    EXPECT_TRUE(fw->scripts().empty());
    EXPECT_EQ(fw->off_thread_calls(), 0);
    // The call from a second thread is counted, and the join makes sure it has finished before the
    // counter is read.
    std::thread([&] { w->show(); }).join();
    EXPECT_EQ(fw->off_thread_calls(), 1);
}

TEST(FakeDesktop, AnswersSchemeRequestsThroughTheRegisteredHandler) {
    FakeDesktop desktop;
    EXPECT_FALSE(desktop.request("tolvane", "/").has_value());
    desktop.register_scheme("tolvane", [](const std::string& path) {
        SchemeResponse r;
        r.body = path;
        return r;
    });
    auto r = desktop.request("tolvane", "/x.js");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body, "/x.js");
}

}  // namespace
}  // namespace tolvane::platform::fake
