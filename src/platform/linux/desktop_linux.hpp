#pragma once
// The real desktop: GTK3 windows with WebKitGTK 4.1 views on X11. Made and used on the main
// thread only, except for the event loop's `post` and `quit`.

#include <memory>

#include "src/platform/desktop.hpp"

namespace tolvane::platform::linux_backend {

// Initialises GTK with the program's arguments (GTK removes the ones it takes) and answers the
// desktop, or nullptr when no display can be opened.
std::unique_ptr<Desktop> make_desktop(int& argc, char**& argv);

}  // namespace tolvane::platform::linux_backend
