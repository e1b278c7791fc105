#pragma once
// The desktop facilities the program's shell code reaches through the application: the
// notification area, the single-instance guard, autostart, the URL opener, message dialogs,
// the process and the machine facts. Managed once as a state; each backend keeps its own
// threading rules (see its interface).

#include <memory>

#include "src/platform/autostart.hpp"
#include "src/platform/message_dialog.hpp"
#include "src/platform/opener.hpp"
#include "src/platform/process.hpp"
#include "src/platform/single_instance.hpp"
#include "src/platform/system_info.hpp"
#include "src/platform/tray.hpp"

namespace tolvane::lib {

struct ShellServices {
    std::shared_ptr<platform::TrayHost> tray;
    std::shared_ptr<platform::SingleInstance> single_instance;
    std::shared_ptr<platform::Autostart> autostart;
    std::shared_ptr<platform::Opener> opener;
    std::shared_ptr<platform::MessageDialogs> dialogs;
    std::shared_ptr<platform::Process> process;
    std::shared_ptr<platform::SystemInfo> system_info;
};

}  // namespace tolvane::lib
