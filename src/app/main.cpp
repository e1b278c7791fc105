// The program on the real desktop.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "src/db/open.hpp"
#include "src/lib/startup.hpp"
#include "src/platform/linux/clipboard_x11.hpp"
#include "src/platform/linux/clock_linux.hpp"
#include "src/platform/linux/credentials_libsecret.hpp"
#include "src/platform/linux/desktop_linux.hpp"
#include "src/platform/linux/dialogs_gtk.hpp"
#include "src/platform/linux/keyboard_x11.hpp"
#include "src/platform/linux/shell_services_linux.hpp"
#include "src/platform/linux/shortcuts_x11.hpp"
#include "src/platform/linux/single_instance_linux.hpp"
#include "src/platform/linux/tray_gtk.hpp"
#include "src/platform/linux/windows_x11.hpp"

// Opens the desktop, fills one options record with the command line, working directory, policy
// path and a Linux backend for each shell service, then hands everything to the shared run
// function. The desktop has to come first, because the shortcuts backend is built on its event
// loop. The process exit code is whatever the run returns, or the start-up failure code when no
// desktop could be opened.
int main(int argc, char** argv) {
    namespace lb = tolvane::platform::linux_backend;
    // Kept before GTK takes its own options out of argv.
    std::vector<std::string> args(argv, argv + argc);
    auto desktop = lb::make_desktop(argc, argv);
    if (!desktop) {
        std::fprintf(stderr, "cannot open the display\n");
        return tolvane::lib::kExitStartupFailure;
    }
    const std::string id(tolvane::db::kAppIdentifier);
    tolvane::lib::RunOptions options;
    options.args = std::move(args);
    std::error_code ec;
    // With the error code passed in, a working directory that was deleted or cannot be read gives
    // an empty string here instead of an exception that would end start-up.
    options.working_dir = std::filesystem::current_path(ec).string();
    options.policy_file = tolvane::lib::system_policy_path();
    options.services.tray = lb::make_tray_host();
    options.services.single_instance = lb::make_single_instance(id);
    options.services.autostart = lb::make_autostart(id, "Tolvane", tolvane::lib::autostart_args());
    options.services.opener = lb::make_opener();
    options.services.dialogs = lb::make_message_dialogs();
    options.services.process = lb::make_process();
    options.services.system_info = lb::make_system_info();
    options.services.file_dialogs = lb::make_dialogs();
    options.services.clipboard = lb::make_clipboard();
    options.services.keyboard = lb::make_keyboard();
    options.services.windows = lb::make_windows();
    options.services.shortcuts = lb::make_shortcuts(desktop->loop());
    options.services.clock = lb::make_clock();
    options.services.credentials = lb::make_credential_store();
    // The options are moved in, but the desktop is only lent: it stays owned by this function and
    // so outlives the run.
    return tolvane::lib::run(*desktop, std::move(options));
}
