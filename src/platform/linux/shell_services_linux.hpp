#pragma once
// The shell's smaller facilities on the Linux desktop: the XDG autostart entry, the default
// handler through GIO, GTK message dialogs, re-executing the program, and the machine facts
// (/proc/meminfo, the GTK theme's selection colour).

#include <memory>
#include <string>
#include <vector>

#include "src/platform/autostart.hpp"
#include "src/platform/message_dialog.hpp"
#include "src/platform/opener.hpp"
#include "src/platform/process.hpp"
#include "src/platform/system_info.hpp"

namespace tolvane::platform::linux_backend {

// $XDG_CONFIG_HOME/autostart/<app id>.desktop (else ~/.config/autostart), starting this
// executable with exactly `args`.
std::unique_ptr<Autostart> make_autostart(const std::string& app_id, const std::string& name,
                                          std::vector<std::string> args);
// The text of the entry's Exec line for this program and these arguments, quoted as the
// desktop-entry format asks.
std::string desktop_entry_exec(const std::string& program, const std::vector<std::string>& args);

std::unique_ptr<Opener> make_opener();
std::unique_ptr<MessageDialogs> make_message_dialogs();
std::unique_ptr<Process> make_process();
std::unique_ptr<SystemInfo> make_system_info();

}  // namespace tolvane::platform::linux_backend
