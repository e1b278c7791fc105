#pragma once
// The desktop facilities the program's shell code reaches through the application: the
// notification area, the single-instance guard, autostart, the URL opener, message and file
// dialogs, the process, the machine facts, and what the shortcut, capture and paste roads and
// the key store use (clipboard, keyboard, windows, global shortcuts, clock, credential store).
// Managed once as a state; each backend keeps its own threading rules (see its interface).

#include <memory>

#include "src/platform/autostart.hpp"
#include "src/platform/clipboard.hpp"
#include "src/platform/clock.hpp"
#include "src/platform/credentials.hpp"
#include "src/platform/dialogs.hpp"
#include "src/platform/keyboard.hpp"
#include "src/platform/message_dialog.hpp"
#include "src/platform/opener.hpp"
#include "src/platform/process.hpp"
#include "src/platform/shortcuts.hpp"
#include "src/platform/single_instance.hpp"
#include "src/platform/system_info.hpp"
#include "src/platform/tray.hpp"
#include "src/platform/windows.hpp"

namespace tolvane::lib {

struct ShellServices {
    std::shared_ptr<platform::TrayHost> tray;
    std::shared_ptr<platform::SingleInstance> single_instance;
    std::shared_ptr<platform::Autostart> autostart;
    std::shared_ptr<platform::Opener> opener;
    std::shared_ptr<platform::MessageDialogs> dialogs;
    std::shared_ptr<platform::Process> process;
    std::shared_ptr<platform::SystemInfo> system_info;
    std::shared_ptr<platform::Dialogs> file_dialogs;
    std::shared_ptr<platform::Clipboard> clipboard;
    std::shared_ptr<platform::Keyboard> keyboard;
    std::shared_ptr<platform::Windows> windows;
    std::shared_ptr<platform::GlobalShortcuts> shortcuts;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<platform::CredentialStore> credentials;
};

}  // namespace tolvane::lib
