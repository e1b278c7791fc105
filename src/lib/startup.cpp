#include "src/lib/startup.hpp"

#include <algorithm>
#include <cstdio>

#include "config/assets.hpp"
#include "config/shell_context.hpp"
#include "src/lib/app_state.hpp"
#include "src/lib/dispatcher.hpp"
#include "src/lib/facilities.hpp"
#include "src/lib/overlay.hpp"
#include "src/lib/startup_texts.hpp"
#include "src/lib/tray.hpp"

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

void setup_app(desktop::App& app, const std::vector<std::string>& args) {
    if (auto tray = create_tray(app); !tray)
        std::fprintf(stderr, "Failed to create the tray icon: %s\n", tray.error().c_str());

    auto* options = app.state<RunOptions>();
    if (!init_database(app, options ? options->open_database : RunOptions{}.open_database)) return;
    [[maybe_unused]] const db::Pool& pool = app.state<db::DbState>()->pool;

    // Added when retention lands: db::apply_startup_retention(pool, policy), awaited.
    // Added when the key store lands: secrets::preload_api_keys(app, pool), not awaited.
    // Added when the shortcut module lands: hotkey::register_startup_hotkeys(app, pool),
    // awaited.

    if (started_minimized(args)) return;
    summon_overlay(app);
}

void on_page_load(desktop::App&, platform::WebWindow&, platform::PageLoad phase,
                  const std::string&) {
    if (phase != platform::PageLoad::Finished) return;
    // Added when the shortcut module lands: hotkey::mark_frontend_ready(app) on every
    // finished load, reloads included.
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
    // Added when they land, in this order: the clipboard facility, the file dialogs, the
    // global shortcuts (handler hotkey::on_shortcut_pressed, nothing registered here), the
    // page's HTTP client (http::http_facility), file access.
    if (updater_allowed(policy)) {
        // Added when it lands: the updater facility.
    }
    builder.facility(process_facility());
    builder.manage(RestartRequest{});

    // 3. The shared states, in order.
    builder.manage(std::move(policy));
    builder.manage(AppState{});
    // Added when they land: Secrets (with the credential store), HotkeyState, ActionState.
    builder.manage(options.services);

    // 4. The hooks: page load, the dispatcher's commands, setup.
    builder.on_page_load(on_page_load);
    register_shell_commands(builder.commands());
    // Added as their modules land: secrets::register_settings_commands,
    // hotkey::register_hotkey_commands, capture::register_capture_commands, and the
    // library, learning and kit commands.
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

    // 6. The application.
    auto on_built = std::move(options.on_built);
    std::vector<std::string> args = options.args;
    auto services = options.services;
    builder.manage(std::move(options));
    auto app = builder.build(desktop, std::move(*context));
    if (!app) {
        std::fprintf(stderr, "Failed to build the application: %s\n", app.error().c_str());
        return kExitStartupFailure;
    }
    if (instance->forwarded) return kExitOk;
    if (on_built) on_built(**app);

    // 7. The loop, until the process ends.
    int code = (*app)->run();
    bool restart = (*app)->state<RestartRequest>()->requested;
    app->reset();
    if (restart && services.process) {
        services.single_instance.reset();
        if (auto relaunched = services.process->relaunch(args); !relaunched)
            std::fprintf(stderr, "%s\n", relaunched.error().c_str());
    }
    return code;
}

}  // namespace tolvane::lib
