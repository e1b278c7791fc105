/*
 * Wires the hotkey, capture, HTTP and updater modules to the running application by filling their
 * hooks with closures over `desktop::App`. Window work is funnelled to the main thread through
 * on_main, which waits for an answer, and on_main_later, which does not. Each install looks up the
 * states it needs and returns early when they are missing, so those must be managed beforehand.
 * Values that appear later, such as the database, the application pointer and the updater's
 * options, are reached through lookups or shared slots at the time of use.
 */
#include "src/lib/core_facilities.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "src/capture/commands.hpp"
#include "src/db/open.hpp"
#include "src/db/settings.hpp"
#include "src/desktop/http/http_commands.hpp"
#include "src/hotkey/registration.hpp"
#include "src/hotkey/shortcut_handler.hpp"
#include "src/lib/app_state.hpp"
#include "src/lib/overlay.hpp"
#include "src/lib/shell_services.hpp"

namespace tolvane::lib {

bool started_with_automation(const std::vector<std::string>& args) {
    return std::ranges::find(args, kAutomationArg) != args.end();
}

std::unique_ptr<platform::WebWindow> AutomationDesktop::create_window(
    const platform::WindowOptions& options) {
    // The caller's options are const, so the flag is set on a copy; windows with other labels pass
    // through unchanged.
    platform::WindowOptions driven = options;
    if (driven.label == kOverlayLabel) driven.automation = true;
    return inner_.create_window(driven);
}

namespace {

constexpr auto kMainThreadWait = std::chrono::seconds(2);

// Runs `fn` on the main thread and answers its result; `fallback` when the loop did not run it
// in time (it is ending, or busy waiting on the caller).
template <typename T, typename F>
T on_main(desktop::App& app, F fn, T fallback) {
    // Posting and then waiting here would block the very loop that has to run the closure, until
    // the wait timed out.
    if (app.desktop().loop().on_main_thread()) return fn();
    // Shared with the closure because the loop may get to it after this function has given up and
    // returned.
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    app.post([promise, fn]() mutable {
        try {
            promise->set_value(fn());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        // Giving up does not cancel the closure: it may still run later, and its answer is then
        // ignored.
        if (answer.wait_for(kMainThreadWait) != std::future_status::ready) return fallback;
        return answer.get();
    } catch (...) {
        return fallback;
    }
}

// Window work that answers nothing: at once on the main thread, else queued to it.
void on_main_later(desktop::App& app, std::function<void()> fn) {
    if (app.desktop().loop().on_main_thread()) {
        fn();
        return;
    }
    app.post(std::move(fn));
}

// Keeps a missing window and a silent main thread apart as error texts. The shortcut handler's
// `query` treats both as false.
std::expected<bool, std::string> window_flag(desktop::App& app,
                                             bool (*read)(platform::WebWindow&)) {
    using Answer = std::expected<bool, std::string>;
    return on_main<Answer>(
        app,
        [&app, read]() -> Answer {
            auto* w = app.window(kOverlayLabel);
            if (!w) return std::unexpected(std::string("the overlay window is gone"));
            return read(*w);
        },
        std::unexpected(std::string("the main thread did not answer")));
}

}  // namespace

capture::OverlayOps overlay_ops(desktop::App& app) {
    capture::OverlayOps ops;
    // The hooks keep a reference to the application and look the window up on each call, so they
    // hold no window pointer that could go stale, but the application must outlive them.
    ops.exists = [&app] {
        return on_main<bool>(
            app, [&app] { return app.window(kOverlayLabel) != nullptr; }, false);
    };
    ops.is_visible = [&app] {
        return window_flag(app, [](platform::WebWindow& w) { return w.is_visible(); });
    };
    ops.is_focused = [&app] {
        return window_flag(app, [](platform::WebWindow& w) { return w.is_focused(); });
    };
    ops.hide = [&app] {
        on_main_later(app, [&app] {
            // Looked up inside the queued closure, since the window may be gone by the time the
            // loop runs it.
            if (auto* w = app.window(kOverlayLabel)) w->hide();
        });
    };
    ops.show_and_focus = [&app] {
        on_main_later(app, [&app] {
            auto* w = app.window(kOverlayLabel);
            if (!w) return;
            // Showing and restoring come first, so that the focus goes to a window that is on
            // screen.
            w->show();
            if (w->is_minimized()) w->unminimize();
            w->focus();
        });
    };
    ops.show_overlay = [&app] { on_main_later(app, [&app] { show_overlay(app); }); };
    return ops;
}

namespace {

// The desktop objects every capture and paste road needs; null when one is missing.
std::optional<capture::Io> desktop_io(desktop::App& app) {
    auto* services = app.state<ShellServices>();
    if (!services || !services->clipboard || !services->keyboard || !services->windows ||
        !services->clock)
        return std::nullopt;
    return capture::Io{*services->clipboard, *services->keyboard, *services->windows,
                       *services->clock};
}

}  // namespace

desktop::Facility clipboard_facility() {
    desktop::Facility f;
    f.name = "clipboard";
    f.install = [](desktop::App& app) {
        auto io = desktop_io(app);
        if (!io) return;
        // The first callback queues work to the main thread and answers true at once, which says
        // that it was posted, not that it has run. The second hands work to the blocking pool.
        capture::PasteEnv paste{
            *io,
            [&app](std::function<void()> fn) {
                app.post(std::move(fn));
                return true;
            },
            [&app](std::function<void()> fn) { app.runtime().spawn_blocking(std::move(fn)); }};
        app.manage(capture::CaptureServices{std::move(paste), overlay_ops(app)});
    };
    return f;
}

desktop::Facility global_shortcut_facility() {
    desktop::Facility f;
    f.name = "global-shortcut";
    f.install = [](desktop::App& app) {
        auto* services = app.state<ShellServices>();
        auto* hotkeys = app.state<hotkey::HotkeyState>();
        auto* app_state = app.state<AppState>();
        // Without any one of these nothing is installed, and HotkeyServices is not managed either.
        if (!services || !services->shortcuts || !hotkeys || !app_state) return;

        hotkey::HotkeyServices hs;
        hs.shortcuts = services->shortcuts.get();
        // The database is looked up at each call, so this facility can install before it is open.
        // Until then a read gives an error, which start-up registration treats like a missing
        // setting.
        hs.read_setting =
            [&app](
                const std::string& key) -> std::expected<std::optional<std::string>, std::string> {
            auto* db = app.state<db::DbState>();
            if (!db) return std::unexpected(std::string("the database is not open"));
            return db::read_setting(db->pool, key);
        };
        hs.write_setting = [&app](const std::string& key,
                                  const std::string& value) -> std::expected<void, std::string> {
            auto* db = app.state<db::DbState>();
            if (!db) return std::unexpected(std::string("the database is not open"));
            return db::write_setting(db->pool, key, value);
        };
        hs.emit = [&app](const std::string& event, const nlohmann::json& payload) {
            app.emit(event, payload);
        };
        hs.after = [&app](std::chrono::milliseconds delay, std::function<void()> fn) {
            app.runtime().after(delay, std::move(fn));
        };
        // Managed before the capture objects are checked, so registration and settings have their
        // services even when no press handler can be set up.
        app.manage(std::move(hs));

        auto io = desktop_io(app);
        if (!io) return;
        // Holds references to the two managed states, which must therefore outlive the
        // environment.
        hotkey::ShortcutEnv env{*hotkeys, *app_state, *io, overlay_ops(app)};
        env.spawn = [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); };
        env.run_blocking = [&app](std::function<capture::CaptureResult()> step)
            -> std::optional<capture::CaptureResult> {
            try {
                // `get` blocks the calling thread until the step is done, so it belongs on a
                // worker. An exception from the pool or the step becomes nullopt, which
                // open_overlay_task turns into an empty capture.
                return app.runtime().run_blocking(std::move(step)).get();
            } catch (...) {
                return std::nullopt;
            }
        };
        app.manage(std::move(env));

        // Set last, when the environment is already managed. It is looked up at each press, and a
        // press that finds none is dropped.
        services->shortcuts->set_handler(
            [&app](const platform::Shortcut& shortcut, platform::KeyState key_state) {
                if (auto* e = app.state<hotkey::ShortcutEnv>())
                    hotkey::on_shortcut_pressed(*e, shortcut, key_state);
            });
    };
    return f;
}

desktop::Facility http_client_facility(const PolicyState& policy) {
    // Set once the application exists; requests start only after that.
    auto app_slot = std::make_shared<std::atomic<desktop::App*>>(nullptr);
    http::HttpOptions options;
    options.local_only_on = [forced = policy.local_only, app_slot] {
        // A policy value wins in both directions, and the database is not consulted. It is copied
        // when the facility is made, so later changes to `policy` have no effect here.
        if (forced) return *forced;
        desktop::App* app = app_slot->load();
        if (!app) return false;
        auto* db = app->state<db::DbState>();
        if (!db) return false;
        auto value = db::read_setting(db->pool, "localOnly");
        // A setting that cannot be read keeps the gate closed rather than guessing it open.
        if (!value) return true;
        // A missing row, "TRUE" or "1" all count as off; the text must be exactly "true".
        return *value && **value == "true";
    };
    desktop::Facility f = http::http_facility(std::move(options));
    // Publishes the application to the gate's closure, which shares this slot and may read it from
    // another thread.
    f.install = [app_slot](desktop::App& app) { app_slot->store(&app); };
    return f;
}

// Const covers the pointer, not the value behind it: the write is seen by each copy of the slot
// and by the closure in updater_client_facility.
void UpdaterSlot::fill(const config::ShellContext& context) const {
    *options = updater::updater_options(context);
}

desktop::Facility updater_client_facility(const UpdaterSlot& slot) {
    desktop::Facility f;
    f.name = "updater";
    // The shell asks for the commands while it builds the application, after `fill`.
    f.commands = [options = slot.options](desktop::CommandRegistry& registry) {
        // The closure captured the shared pointer rather than its content, so it sees what `fill`
        // stored afterwards. With no options stored, the updater commands are not registered at
        // all.
        if (!*options) return;
        // The options are copied into one Updater, passed on by shared pointer so that it can
        // outlive this call.
        updater::register_updater_commands(registry, std::make_shared<updater::Updater>(**options));
    };
    return f;
}

}  // namespace tolvane::lib
