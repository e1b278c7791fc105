#pragma once
// The file dialogs as GTK native file choosers (the desktop portal's where one runs).
// Main thread only, like all of GTK.

#include <memory>

#include "src/platform/dialogs.hpp"

namespace tolvane::platform::linux_backend {

std::unique_ptr<Dialogs> make_dialogs();

}  // namespace tolvane::platform::linux_backend
