// The shell's commands, tray, overlay and facilities on the fake desktop.

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "src/lib/app_state.hpp"
#include "src/lib/core_facilities.hpp"
#include "src/lib/dispatcher.hpp"
#include "src/lib/facilities.hpp"
#include "src/lib/overlay.hpp"
#include "src/lib/startup.hpp"
#include "src/lib/tray.hpp"
#include "src/platform/fake/desktop_fake.hpp"
#include "src/platform/fake/shell_services_fake.hpp"
#include "src/platform/fake/tray_fake.hpp"
#include "tests/desktop/fixture.hpp"

namespace tolvane::lib {
namespace {

using desktop::testing::Fixture;

// An application with the shell's commands, built on fakes. The test keeps shared pointers to the
// same fakes that go into ShellServices, so it can steer what a command sees and inspect what it
// did.
struct Shell {
    std::shared_ptr<platform::fake::FakeTrayHost> tray =
        std::make_shared<platform::fake::FakeTrayHost>();
    std::shared_ptr<platform::fake::FakeOpener> opener =
        std::make_shared<platform::fake::FakeOpener>();
    std::shared_ptr<platform::fake::FakeSystemInfo> info =
        std::make_shared<platform::fake::FakeSystemInfo>();
    // Held by pointer because the fixture can only be made once the builder has been filled in the
    // constructor.
    std::unique_ptr<Fixture> f;

    Shell() {
        desktop::Builder b;
        b.manage(PolicyState{});
        b.manage(AppState{});
        ShellServices services;
        services.tray = tray;
        services.opener = opener;
        services.system_info = info;
        b.manage(std::move(services));
        b.facility(opener_facility());
        register_shell_commands(b.commands());
        // The builder is moved away here, so state, services and commands have to be added before
        // this line.
        f = std::make_unique<Fixture>(std::move(b));
    }
    desktop::App& app() { return *f->app; }
    // state<T>() gives a null pointer for a type that isn't managed; AppState is managed in the
    // constructor, so it can be dereferenced.
    AppState& state() { return *app().state<AppState>(); }
};

TEST(CommandTable, SeventyNamesThirteenSynchronous) {
    auto table = command_table();
    EXPECT_EQ(table.size(), 70u);
    std::set<std::string_view> names;
    int sync = 0;
    for (const auto& c : table) {
        names.insert(c.name);
        if (c.mode == desktop::Mode::Sync) ++sync;
    }
    // A set drops duplicates, so equal counts for table and set mean that no name occurs twice.
    EXPECT_EQ(names.size(), 70u);
    EXPECT_EQ(sync, 13);
    ASSERT_NE(find_command_spec("get_history"), nullptr);
    EXPECT_EQ(std::vector<std::string_view>(find_command_spec("get_history")->keys),
              (std::vector<std::string_view>{"limit", "offset"}));
    // Lookup is case-sensitive.
    EXPECT_EQ(find_command_spec("Get_history"), nullptr);
}

TEST(CommandTable, RegisteredCommandsFollowTheTable) {
    desktop::CommandRegistry r;
    register_shell_commands(r);
    // Checked in one direction only: each registered command needs a table entry with the same
    // mode, but the table also lists commands that aren't registered here.
    for (const auto& name : r.names()) {
        const CommandSpec* spec = find_command_spec(name);
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(r.find(name)->mode, spec->mode) << name;
        EXPECT_TRUE(spec->subsystem == 1 || name == "get_policy") << name;
    }
    EXPECT_EQ(r.names().size(), 9u);
}

TEST(ShellCommands, OverlayStateSlots) {
    Shell s;
    // The paste target goes through three answers: null without a target, an empty string with a
    // target but no context, and the application's name with both. Clearing the context brings it
    // back to null.
    EXPECT_EQ(*s.f->call("get_paste_target"), nullptr);
    s.state().set_paste_target(42);
    EXPECT_EQ(*s.f->call("get_paste_target"), "");
    s.state().set_selected_text("hello");
    AppContext ctx = default_app_context();
    ctx.app_name = "OUTLOOK";
    s.state().set_context(ctx);
    EXPECT_EQ(*s.f->call("get_paste_target"), "OUTLOOK");
    EXPECT_EQ((*s.f->call("get_active_window"))["app_name"], "OUTLOOK");
    EXPECT_EQ(*s.f->call("clear_context"), nullptr);
    EXPECT_EQ(*s.f->call("get_selected_text"), "hello");
    EXPECT_EQ(*s.f->call("get_paste_target"), nullptr);
}

TEST(ShellCommands, SystemQueries) {
    Shell s;
    // 0.75 GiB, rounded to 0.8.
    s.info->set_memory(805306368);
    EXPECT_EQ(*s.f->call("system_memory_gb"), 0.8);
    // An unknown memory size is a null answer, not a failure. The accent colour below differs: its
    // error reaches the caller unchanged.
    s.info->set_memory(std::nullopt);
    EXPECT_EQ(*s.f->call("system_memory_gb"), nullptr);
    s.info->set_accent(std::unexpected(std::string("Failed to get accent color: none")));
    EXPECT_EQ(s.f->call("get_system_accent_color").error(), "Failed to get accent color: none");
    s.info->set_accent(platform::Rgb{1, 2, 255});
    EXPECT_EQ(*s.f->call("get_system_accent_color"), "#0102ff");
}

TEST(Tray, FailedCreationRegistersNothingAndLabelsStillAnswer) {
    Shell s;
    // With no tray, neither of the two tray states is managed. Code that changes labels or the
    // busy tooltip must therefore cope with their absence, as the calls below check.
    s.tray->fail_creation("no tray host");
    EXPECT_EQ(create_tray(s.app()).error(), "no tray host");
    EXPECT_EQ(s.app().state<TrayMenuItems>(), nullptr);
    EXPECT_EQ(s.app().state<TrayBusyLabel>(), nullptr);
    EXPECT_EQ(*s.f->call("set_tray_labels", {{"labels", {{"open", "x"}, {"busy", "y"}}}}), nullptr);
    set_tray_busy(s.app(), true);  // nothing to do, nothing fails
}

TEST(Tray, RefusedItemStopsTheRelabellingThere) {
    Shell s;
    ASSERT_TRUE(create_tray(s.app()));
    auto* icon = s.tray->icon();
    // Items are relabelled in the order open, settings, quit. The refusal leaves the first one
    // changed, the other two untouched, and nothing is rolled back.
    icon->refuse_item_text("settings", "the item refused");
    auto answer = s.f->call("set_tray_labels",
                            {{"labels", {{"open", "A"}, {"settings", "B"}, {"quit", "C"}}}});
    EXPECT_EQ(answer.error(), "the item refused");
    EXPECT_EQ(icon->item_texts(), (std::vector<std::string>{"A", "Settings", "Quit Tolvane"}));
}

TEST(Tray, BusyTooltipFromAnyThread) {
    Shell s;
    ASSERT_TRUE(create_tray(s.app()));
    auto* icon = s.tray->icon();
    // The worker is joined before the fake loop runs, so its call has returned by the time the
    // pending work is carried out on the test's thread.
    auto from_worker = [&](bool busy) {
        std::thread([&] { set_tray_busy(s.app(), busy); }).join();
        s.f->desktop.fake_loop().run_pending();
    };
    from_worker(true);
    EXPECT_EQ(icon->tooltip(), "Tolvane is working\u2026 (Esc to cancel)");
    from_worker(false);
    EXPECT_EQ(icon->tooltip(), "Tolvane");
    // The label is trimmed before use. The blank one that follows doesn't replace it, so the next
    // busy tooltip still shows the first.
    ASSERT_TRUE(s.f->call("set_tray_labels", {{"labels", {{"busy", " Arbeitet… "}}}}));
    ASSERT_TRUE(s.f->call("set_tray_labels", {{"labels", {{"busy", "  "}}}}));
    from_worker(true);
    EXPECT_EQ(icon->tooltip(), "Arbeitet…");
}

TEST(Tray, ClickHidesAndKeepsStateNextClickSummonsAfresh) {
    Shell s;
    ASSERT_TRUE(create_tray(s.app()));
    auto* icon = s.tray->icon();
    s.state().set_selected_text("kept");
    // Showing the overlay this way leaves the selected text alone, unlike the summoning click at
    // the end.
    show_overlay(s.app());
    // Only the left button's release counts.
    icon->event(
        {platform::TrayEventKind::Click, platform::MouseButton::Right, platform::ButtonState::Up});
    icon->event({platform::TrayEventKind::DoubleClick, platform::MouseButton::Left,
                 platform::ButtonState::Up});
    icon->event(
        {platform::TrayEventKind::Enter, platform::MouseButton::Left, platform::ButtonState::Up});
    EXPECT_TRUE(s.f->overlay().is_visible());
    // Hiding keeps the selected text; the click after it shows the overlay again and starts with
    // that slot empty.
    icon->left_click();
    EXPECT_FALSE(s.f->overlay().is_visible());
    EXPECT_EQ(s.state().selected_text(), "kept");
    icon->left_click();
    EXPECT_TRUE(s.f->overlay().is_visible());
    EXPECT_EQ(s.state().selected_text(), std::nullopt);
}

TEST(Tray, SettingsItemSetsTheHash) {
    Shell s;
    ASSERT_TRUE(create_tray(s.app()));
    // Scripts recorded so far are taken out first, so that the check below concerns those the menu
    // selection causes.
    s.f->overlay().take_scripts();
    s.tray->icon()->select("settings");
    EXPECT_TRUE(s.f->overlay().is_visible());
    auto scripts = s.f->overlay().take_scripts();
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(), "window.location.hash = '#settings';");
}

TEST(Opener, OnlyWebMailAndPhoneAddresses) {
    // The scheme alone decides, in either case of letters. A bare "https" without a colon has no
    // scheme and is refused like a relative path.
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://example.com/a", true},
        {"HTTP://example.com", true},
        {"mailto:a@b.c", true},
        {"tel:+4912345", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://x", false},
        {"", false},
        {"https", false},
        {"/relative", false},
        {"smb://host/share", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_openable_url(c.url), c.ok) << c.url;

    Shell s;
    EXPECT_TRUE(s.f->call("plugin:opener|open_url", {{"url", "https://example.com/"}}));
    EXPECT_EQ(s.f->call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error(),
              "Not allowed to open url file:///etc/passwd");
    // Naming a program to open the address with is refused even though the address itself is
    // allowed.
    EXPECT_FALSE(s.f->call("plugin:opener|open_url", {{"url", "https://x.org/"}, {"with", "sh"}}));
    // Only the first address got as far as the opener; both refusals happened before it.
    EXPECT_EQ(s.opener->opened(), (std::vector<std::string>{"https://example.com/"}));
}

TEST(Startup, UpdaterAndMinimizedRules) {
    // Updates are allowed unless the policy explicitly says false; an unset value permits them.
    PolicyState p;
    EXPECT_TRUE(updater_allowed(p));
    p.allow_update_check = true;
    EXPECT_TRUE(updater_allowed(p));
    p.allow_update_check = false;
    EXPECT_FALSE(updater_allowed(p));

    // The flag must match exactly: other capitals, a trailing space, a single dash or an added
    // value don't count. The autostart entry passes this same spelling.
    EXPECT_TRUE(started_minimized({"tolvane", "--minimized"}));
    for (const char* other : {"--Minimized", "--minimized ", "-minimized", "--minimized=1"})
        EXPECT_FALSE(started_minimized({"tolvane", other})) << other;
    EXPECT_EQ(autostart_args(), (std::vector<std::string>{"--minimized"}));
}

TEST(Startup, WebDriverMayDriveTheOverlayOnlyWhenAskedFor) {
    for (bool asked : {false, true}) {
        platform::fake::FakeDesktop desktop;
        RunOptions o;
        o.args = {"tolvane", "--minimized"};
        if (asked) o.args.push_back("--automation");
        o.policy_file = "/nonexistent/Tolvane/policy.json";
        // Opening the database fails on purpose, and the run is still expected to end with
        // kExitOk.
        o.open_database = []() -> std::expected<db::DbState, std::string> {
            return std::unexpected(std::string("not opened in this test"));
        };
        // Stays empty if the callback never runs or finds no overlay window. An empty optional
        // equals neither true nor false, so the comparison below then fails instead of passing by
        // accident.
        std::optional<bool> automation;
        o.on_built = [&](desktop::App& app) {
            if (auto* w = desktop.window(kOverlayLabel)) automation = w->options().automation;
            // Ends the application from inside the callback, so that run() returns to the test.
            app.exit(0);
        };
        EXPECT_EQ(run(desktop, std::move(o)), kExitOk);
        EXPECT_EQ(automation, asked) << "asked: " << asked;
    }
    for (const char* other : {"--Automation", "--automation ", "automation", "--automation=1"})
        EXPECT_FALSE(started_with_automation({"tolvane", other})) << other;
}

}  // namespace
}  // namespace tolvane::lib
