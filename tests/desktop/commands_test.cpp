/*
 * Checks how a command is found by name, gets its parameters from JSON arguments or managed
 * states, runs on the main thread or a worker, and answers its caller. Most tests share the
 * commands from program(), which manages AppState but leaves DbState out, so that both outcomes of
 * a state lookup can be seen. Fixture::call invokes a command and runs the loop until the answer
 * is in; tests about threads or the number of answers use invoke directly and pass their own
 * callback.
 */
#include "src/desktop/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/desktop/fixture.hpp"

namespace tolvane::desktop {
namespace {

using testing::Fixture;

// program() does not manage this state, so get_snippets fails until a test adds it.
struct DbState {
    std::string name = "db";
};
struct AppState {
    // Raised only by the body of fail_action, which lets a test tell a call refused while reading
    // arguments from one that ran.
    int calls = 0;
};

// A few commands shaped like the program's: page arguments, optional ones, states.
Builder program() {
    Builder b;
    b.manage(AppState{});
    // The descriptors after each lambda match its parameters by position. For an argument the name
    // is the JSON key; for a state the type selects the object and the name shows up in the error
    // text.
    auto& r = b.commands();
    r.add(
        "get_history", Mode::Async,
        [](std::int64_t limit, std::int64_t offset) {
            return Json{{"limit", limit}, {"offset", offset}};
        },
        arg<std::int64_t>("limit"), arg<std::int64_t>("offset"));
    r.add(
        "delete_contact", Mode::Async, [](std::int64_t id) { return id; }, arg<std::int64_t>("id"));
    r.add(
        "fail_action", Mode::Sync,
        [](AppState& s, const std::string&, const std::string&) { ++s.calls; },
        state<AppState>("state"), arg<std::string>("jobId"), arg<std::string>("error"));
    r.add(
        "get_snippets", Mode::Async, [](DbState& db) { return db.name; },
        state<DbState>("dbState"));
    r.add(
        "get_selected_text", Mode::Sync, [](AppState& s) { return s.calls; },
        state<AppState>("state"));
    // An absent key and an explicit null both arrive as an empty optional, so the body answers
    // "absent" for either; a value of 3 comes back as 3.
    r.add(
        "save_setting", Mode::Async,
        [](const std::string& key, std::optional<Json> value) {
            return Json{{"key", key}, {"value", value ? *value : Json("absent")}};
        },
        arg<std::string>("key"), arg<std::optional<Json>>("value"));
    // The error text of a body is handed on word for word, with no prefix, unlike the text made
    // from an exception.
    r.add("failing", Mode::Sync, []() -> std::expected<void, std::string> {
        return std::unexpected(std::string("DB_ERROR: Failed to fetch history: disk I/O error"));
    });
    // The exception is thrown on a worker and must end as an error answer that carries its what()
    // text.
    r.add("throwing", Mode::Async, []() -> Json { throw std::runtime_error("boom"); });
    // A thread id has no JSON form, so its hash is returned as a number that the test can compare
    // with its own.
    r.add("where", Mode::Sync,
          [] { return std::hash<std::thread::id>{}(std::this_thread::get_id()); });
    r.add("where_async", Mode::Async,
          [] { return std::hash<std::thread::id>{}(std::this_thread::get_id()); });
    return b;
}

// A success gives a fixed marker, so a call that should have failed shows up as a text mismatch
// instead of an access to an absent error.
std::string error_of(const Answer& a) {
    return a ? std::string("<value>") : a.error();
}

TEST(Dispatcher, AnswersTheTextsOfEveryArgumentFailure) {
    Fixture f(program());
    struct Case {
        // Lookup is exact: a lost letter, a capital or a trailing blank each make the name
        // unknown, and the text repeats the name as it was sent.
        std::string command;
        // An empty pair of braces makes this a JSON null, not an empty object, so those rows also
        // show that null arguments are accepted.
        Json args;
        // Arguments are reported in parameter order, one fault at a time: fail_action with an
        // empty object names jobId and says nothing of error. A null jobId counts as present but
        // of the wrong type.
        std::string want;
    } cases[] = {
        {"get_histor", {}, "Command get_histor not found"},
        {"Get_history", {}, "Command Get_history not found"},
        {"get_history ", {}, "Command get_history  not found"},
        {"get_history",
         {{"limit", 50}},
         "invalid args `offset` for command `get_history`: command get_history missing required "
         "key offset"},
        {"delete_contact",
         {{"id", "7"}},
         "invalid args `id` for command `delete_contact`: invalid type: string \"7\", expected "
         "i64"},
        {"fail_action", Json::object(),
         "invalid args `jobId` for command `fail_action`: command fail_action missing required key "
         "jobId"},
        {"fail_action",
         {{"jobId", nullptr}, {"error", "x"}},
         "invalid args `jobId` for command `fail_action`: invalid type: null, expected a string"},
        {"get_snippets",
         {},
         "state not managed for field `dbState` on command `get_snippets`. You must call "
         "`.manage()` before using this command"},
        {"failing", {}, "DB_ERROR: Failed to fetch history: disk I/O error"},
        {"throwing", {}, "command throwing failed: boom"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(f.call(c.command, c.args)), c.want) << c.command;
    // The failed reads never reached the body.
    EXPECT_EQ(f.app->state<AppState>()->calls, 0);
}

TEST(Dispatcher, ReadsPresentOptionalAndExtraArguments) {
    Fixture f(program());
    // The unknown key extra is ignored, and an offset of 0 counts as given.
    EXPECT_EQ(f.call("get_history", {{"limit", 50}, {"offset", 0}, {"extra", true}}).value(),
              (Json{{"limit", 50}, {"offset", 0}}));
    EXPECT_EQ(f.call("save_setting", {{"key", "k"}}).value()["value"], "absent");
    EXPECT_EQ(f.call("save_setting", {{"key", "k"}, {"value", nullptr}}).value()["value"],
              "absent");
    EXPECT_EQ(f.call("save_setting", {{"key", "k"}, {"value", 3}}).value()["value"], 3);
    EXPECT_TRUE(f.call("fail_action", {{"jobId", "j"}, {"error", "e"}}).has_value());
    EXPECT_EQ(f.app->state<AppState>()->calls, 1);
}

TEST(Dispatcher, AStateManagedLaterIsFoundAndTheFirstIsKept) {
    Fixture f(program());
    EXPECT_FALSE(f.call("get_snippets").has_value());
    // manage tells whether the state was stored. A second object of the same type is refused and
    // the first stays, so get_snippets goes on answering "first".
    EXPECT_TRUE(f.app->manage(DbState{"first"}));
    EXPECT_FALSE(f.app->manage(DbState{"second"}));
    EXPECT_EQ(f.call("get_snippets").value(), "first");
    // program() has already managed an AppState, so the one holding 42 is turned away and the
    // count stays 0.
    EXPECT_FALSE(f.app->manage(AppState{42}));
    EXPECT_EQ(f.app->state<AppState>()->calls, 0);
}

TEST(Dispatcher, SyncRunsBeforeReturningOnTheMainThreadAsyncOnAWorker) {
    Fixture f(program());
    f.desktop.fake_loop().run_pending();  // this thread is the main thread from here
    auto main = std::hash<std::thread::id>{}(std::this_thread::get_id());

    int answers = 0;
    std::optional<Answer> sync;
    f.app->invoke({"where", {}, "overlay", true}, [&](Answer a) {
        ++answers;
        sync = a;
    });
    ASSERT_TRUE(sync.has_value());  // answered before invoke returned
    EXPECT_EQ(sync->value(), main);

    // The callback may run on the worker, hence the atomic counter and the mutex around the
    // answer.
    std::atomic<int> async_answers = 0;
    std::optional<Answer> async;
    std::mutex m;
    f.app->invoke({"where_async", {}, "overlay", true}, [&](Answer a) {
        std::lock_guard lock(m);
        ++async_answers;
        async = a;
    });
    // The condition takes the lock only for its own check; holding it across the loop would block
    // the callback that it waits for.
    f.desktop.fake_loop().run_until([&] {
        std::lock_guard lock(m);
        return async.has_value();
    });
    std::lock_guard lock(m);
    ASSERT_TRUE(async.has_value());
    EXPECT_NE(async->value(), main);
    // The counters would expose a callback that was called twice, which the optionals alone would
    // hide.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(async_answers, 1);
}

TEST(Dispatcher, ManyConcurrentAsyncCallsAnswerExactlyOnceEach) {
    Fixture f(program());
    constexpr int kCalls = 200;
    // Atomics cannot be moved, so the vector is built at its full size and never grows.
    std::vector<std::atomic<int>> answers(kCalls);
    std::atomic<int> total = 0;
    for (int i = 0; i < kCalls; ++i) {
        // Every third call lacks offset: of the 200 calls, 67 fail while reading arguments and 133
        // succeed, and both kinds must answer once.
        Json args = (i % 3 == 0) ? Json{{"limit", i}} : Json{{"limit", i}, {"offset", 1}};
        f.app->invoke({"get_history", args, "overlay", true}, [&, i](Answer) {
            // The slot is raised before the total, so a total of 200 means that every call has
            // already left its mark.
            ++answers[i];
            ++total;
        });
    }
    f.desktop.fake_loop().run_until([&] { return total == kCalls; });
    // The tallies are read after the shutdown, which gives a surplus answer the chance to be
    // counted.
    f.app->runtime().shutdown();
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i], 1) << i;
}

TEST(Dispatcher, PluginCommandsNeedAGrantForTheOverlayAndTheLocalOrigin) {
    Fixture f(program());
    struct Case {
        std::string command;
        Json args;
        // A grant is tied to the window label: the version command passes for overlay and is
        // refused for settings.
        std::string window;
        // False stands for a page from elsewhere, which is refused even under the overlay's label.
        bool local;
        std::string want;  // empty: granted and answered with a value
    } cases[] = {
        {"plugin:process|exit",
         {{"code", 0}},
         "overlay",
         true,
         "Command plugin:process|exit not allowed by ACL"},
        {"plugin:dialog|message",
         {},
         "overlay",
         true,
         "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:global-shortcut|register",
         {},
         "overlay",
         true,
         "Command plugin:global-shortcut|register not allowed by ACL"},
        {"plugin:app|version",
         {},
         "settings",
         true,
         "Command plugin:app|version not allowed by ACL"},
        {"plugin:app|version",
         {},
         "overlay",
         false,
         "Command plugin:app|version not allowed by ACL"},
        // Granted, but no facility of this build serves it.
        {"plugin:process|restart", {}, "overlay", true, "Command plugin:process|restart not found"},
        {"plugin:window|set_position",
         {{"label", "overlay"}, {"value", {{"x", 10}, {"y", 20}}}},
         "overlay",
         true,
         ""},
        {"plugin:app|version", {}, "overlay", true, ""},
        // The program's own commands stand outside the tables.
        {"get_selected_text", {}, "overlay", true, ""},
    };
    for (const auto& c : cases) {
        auto a = f.call(c.command, c.args, c.window, c.local);
        if (c.want.empty()) {
            EXPECT_TRUE(a.has_value()) << c.command << ": " << error_of(a);
        } else {
            EXPECT_EQ(error_of(a), c.want);
        }
    }
    // The granted set_position reached the window itself: x 10 and y 20 from the table are now its
    // position.
    EXPECT_EQ(f.overlay().outer_position(), (platform::Position{10, 20}));
}

TEST(Registry, ACommandRegisteredTwiceKeepsTheFirstAndFailsTheBuild) {
    CommandRegistry r;
    EXPECT_TRUE(r.add("x", Mode::Sync, [] { return 1; }));
    EXPECT_FALSE(r.add("x", Mode::Sync, [] { return 2; }));

    Builder b;
    // The name is already taken by a command the application brings along. The clash is not
    // noticed here but comes out as the error of build.
    b.commands().add("plugin:app|version", Mode::Sync, [] { return "9"; });
    platform::fake::FakeDesktop desktop;
    auto built = b.build(desktop, config::build_shell_context(config::page_assets()));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), "command registered twice: plugin:app|version");
}

}  // namespace
}  // namespace tolvane::desktop
