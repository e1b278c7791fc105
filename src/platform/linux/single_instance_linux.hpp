#pragma once
// One instance per user through a socket in $XDG_RUNTIME_DIR/<app id>/ (folder 0700): the
// first launch holds a lock file and listens; a later one connects, checks that the listener
// runs as the same user, hands over its arguments and ends. The listener accepts only peers
// of its own uid. Main thread only; the handler runs from the GLib main loop.

#include <memory>
#include <string>

#include "src/platform/single_instance.hpp"

namespace tolvane::platform::linux_backend {

std::unique_ptr<SingleInstance> make_single_instance(const std::string& app_id);

}  // namespace tolvane::platform::linux_backend
