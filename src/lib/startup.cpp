#include "src/lib/startup.hpp"

#include <algorithm>
#include <cstdio>

#include "config/assets.hpp"
#include "config/shell_context.hpp"
#include "src/capture/commands.hpp"
#include "src/db/backup/commands.hpp"
#include "src/db/retention.hpp"
#include "src/desktop/fs/file_access.hpp"
#include "src/hotkey/registration.hpp"
#include "src/lib/app_state.hpp"
#include "src/lib/core_facilities.hpp"
#include "src/lib/dispatcher.hpp"
#include "src/lib/facilities.hpp"
#include "src/lib/overlay.hpp"
#include "src/lib/startup_texts.hpp"
#include "src/lib/tray.hpp"
#include "src/secrets/commands.hpp"

namespace tolvane::lib {

std::vector<std::string> autostart_args() {
    return {std::string(kMinimizedArg)};
}

bool updater_allowed(const PolicyState& policy) {
    return policy.allow_update_check.value_or(true);
}

bool started_minimized(const std::vector<std::string>& args) {
    return std::ranges::find(args, kMinimizedArg) != args.end();
}

bool init_database(desktop::App& app,
                   const std::function<std::expected<db::DbState, std::string>()>& open) {
    std::expected<db::DbState, std::string> opened = std::unexpected(std::string("not opened"));
    try {
        opened = app.runtime().run_blocking([&open] { return open(); }).get();
    } catch (const std::exception& e) {
        opened = std::unexpected(std::string(e.what()));
    }
    if (opened) {
        app.manage(std::move(*opened));
        return true;
    }
    const std::string& error = opened.error();
    std::fprintf(stderr, "Failed to initialize database: %s\n", error.c_str());
    StartupErrorTexts texts = startup_error_texts();
    platform::MessageDialogOptions dialog{platform::MessageKind::Error, texts.title,
                                          fill_error(texts.message, error), texts.button};
    // Shown from the loop, not from here: setup returns and the loop keeps serving the tray
    // while the dialog is open; any way of closing it ends the process.
    app.post([&app, dialog = std::move(dialog)] {
        auto* services = app.state<ShellServices>();
        if (!services || !services->dialogs) {
            app.exit(kExitDatabaseFailed);
            return;
        }
        services->dialogs->show_message(dialog, [&app] { app.exit(kExitDatabaseFailed); });
    });
    return false;
}

namespace {

// Waits on the runtime's blocking pool from the main thread; a task that threw is reported.
template <typename F>
void await_blocking(desktop::App& app, const char* what, F fn) {
    try {
        app.runtime().run_blocking(std::move(fn)).get();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s failed\n", what);
    }
}

}  // namespace

void setup_app(desktop::App& app, const std::vector<std::string>& args) {
    if (auto tray = create_tray(app); !tray)
        std::fprintf(stderr, "Failed to create the tray icon: %s\n", tray.error().c_str());

    auto* options = app.state<RunOptions>();
    if (!init_database(app, options ? options->open_database : RunOptions{}.open_database)) return;
    const db::Pool pool = app.state<db::DbState>()->pool;

    if (const auto* policy = app.state<PolicyState>()) {
        await_blocking(app, "Start-up maintenance",
                       [&pool, policy] { db::apply_startup_retention(pool, *policy); });
    }
    secrets::preload_api_keys(app, pool);
    auto* hotkeys = app.state<hotkey::HotkeyServices>();
    auto* hotkey_state = app.state<hotkey::HotkeyState>();
    if (hotkeys && hotkey_state) {
        // Here on the main thread: the desktop's shortcut facility does its work on the main
        // thread, so handing this to a pool and waiting for it would wait for ourselves.
        // Action shortcuts join this step when the action jobs exist.
        hotkey::register_startup_main_hotkey(*hotkeys, *hotkey_state);
    }

    if (started_minimized(args)) return;
    summon_overlay(app);
}

void on_page_load(desktop::App& app, platform::WebWindow&, platform::PageLoad phase,
                  const std::string&) {
    if (phase != platform::PageLoad::Finished) return;
    // Every finished load counts, reloads included.
    auto* hotkeys = app.state<hotkey::HotkeyServices>();
    auto* hotkey_state = app.state<hotkey::HotkeyState>();
    if (hotkeys && hotkey_state) hotkey::mark_frontend_ready(*hotkeys, *hotkey_state);
}

int run(platform::Desktop& desktop, RunOptions options) {
    // 1. The policy before anything else.
    PolicyState policy = load_policy(options.policy_file);

    // 2. The facilities, in order.
    desktop::Builder builder;
    auto instance = std::make_shared<InstanceOutcome>();
    builder.facility(single_instance_facility(options.args, options.working_dir, instance));
    builder.facility(autostart_facility());
    builder.facility(opener_facility());
    builder.on_page_load(install_link_interception);
    builder.facility(clipboard_facility());
    // The file dialogs and the page's file access are one facility: a file may only be read
    // or written when a dialog of this run returned it.
    if (options.services.file_dialogs)
        builder.facility(fs::file_access_facility(*options.services.file_dialogs));
    builder.facility(global_shortcut_facility());
    builder.facility(http_client_facility(policy));
    UpdaterSlot updater;
    if (updater_allowed(policy)) builder.facility(updater_client_facility(updater));
    builder.facility(process_facility());
    builder.manage(RestartRequest{});

    // 3. The shared states, in order. The action jobs' state joins when they exist.
    builder.manage(std::move(policy));
    builder.manage(AppState{});
    builder.manage(secrets::Secrets(options.services.credentials));
    builder.manage(hotkey::HotkeyState{});
    builder.manage(options.services);

    // 4. The hooks: page load, the dispatcher's commands, setup.
    builder.on_page_load(on_page_load);
    register_shell_commands(builder.commands());
    if (options.services.file_dialogs)
        db::backup::register_backup_commands(builder.commands(), *options.services.file_dialogs);
    secrets::register_settings_commands(builder.commands());
    hotkey::register_hotkey_commands(builder.commands());
    capture::register_capture_commands(builder.commands());
    builder.setup([args = options.args](desktop::App& app) { setup_app(app, args); });

    // 5. The configuration, on a thread of its own with an 8 MiB stack.
    auto context = config::build_shell_context_on_big_stack(config::page_assets());
    if (!context) {
        if (context.error() == config::kBigStackThreadError) {
            std::fprintf(stderr, "%s\n", context.error().c_str());
        } else {
            std::fprintf(stderr, "the generated configuration failed during creation: %s\n",
                         context.error().c_str());
        }
        return kExitStartupFailure;
    }
    updater.fill(*context);
    if (options.adjust_updater && *updater.options) options.adjust_updater(**updater.options);

    // 6. The application; a WebDriver session may drive the overlay only when asked for.
    AutomationDesktop driven(desktop);
    platform::Desktop& target =
        started_with_automation(options.args) ? static_cast<platform::Desktop&>(driven) : desktop;
    auto on_built = std::move(options.on_built);
    std::vector<std::string> args = options.args;
    auto services = options.services;
    builder.manage(std::move(options));
    auto app = builder.build(target, std::move(*context));
    if (!app) {
        std::fprintf(stderr, "Failed to build the application: %s\n", app.error().c_str());
        return kExitStartupFailure;
    }
    if (instance->forwarded) return kExitOk;
    if (on_built) on_built(**app);

    // 7. The loop, until the process ends.
    int code = (*app)->run();
    bool restart = (*app)->state<RestartRequest>()->requested;
    // Presses must not reach an application that is going away.
    if (services.shortcuts) services.shortcuts->set_handler([](const auto&, auto) {});
    app->reset();
    if (restart && services.process) {
        services.single_instance.reset();
        if (auto relaunched = services.process->relaunch(args); !relaunched)
            std::fprintf(stderr, "%s\n", relaunched.error().c_str());
    }
    return code;
}

}  // namespace tolvane::lib
