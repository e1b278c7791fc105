#pragma once
// Small helpers shared by the X11 backends: an error handler that keeps protocol errors on
// our own connections from ending the process, and property reads.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane::platform::linux_backend::x11 {

// Opens a connection whose protocol errors are swallowed (the calls answer failure instead).
Display* open_display();
void close_display(Display* display);

// The property's items (format 32 as longs), or nullopt when it is missing.
std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, Atom property, Atom type);
std::optional<std::string> text_property(Display* d, Window w, Atom property, Atom type);
std::optional<Window> active_window(Display* d);
std::string wm_class(Display* d, Window w);
bool is_terminal_class(const std::string& wm_class);

}  // namespace tolvane::platform::linux_backend::x11
