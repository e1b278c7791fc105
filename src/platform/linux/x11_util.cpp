/*
 * Opens X connections whose protocol errors do not end the process, and reads window properties
 * over them. Xlib has a single error handler for the whole process, so a shared set records which
 * connections are ours, and errors on others go on to the handler found before. The property
 * readers copy the data out and free Xlib's buffer, so callers own what they get. wm_class() and
 * is_terminal_class() share a format: instance name and class name split by a newline.
 */
#include "src/platform/linux/x11_util.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace tolvane::platform::linux_backend::x11 {
namespace {

// Guards the set and the saving of the previous handler, since connections may be opened and
// closed on different threads.
std::mutex g_mutex;
std::set<Display*> g_ours;
XErrorHandler g_previous = nullptr;

int on_error(Display* d, XErrorEvent* e) {
    {
        // The lock ends with this block, so the previous handler, which is foreign code, runs
        // without it.
        std::lock_guard lock(g_mutex);
        if (g_ours.contains(d)) return 0;
    }
    return g_previous ? g_previous(d, e) : 0;
}

}  // namespace

Display* open_display() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return nullptr;
    std::lock_guard lock(g_mutex);
    g_ours.insert(d);
    XErrorHandler before = XSetErrorHandler(&on_error);
    // From the second open on, Xlib returns on_error itself; saving that would make on_error call
    // itself without end for a foreign connection.
    if (before != &on_error) g_previous = before;
    return d;
}

void close_display(Display* d) {
    if (d == nullptr) return;
    // Closing comes before the erase because XCloseDisplay still syncs and can deliver late
    // errors, which must find the connection in the set. The mutex is not held yet, since on_error
    // takes it as well.
    XCloseDisplay(d);
    std::lock_guard lock(g_mutex);
    g_ours.erase(d);
}

std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, Atom property,
                                                    Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 1024 items are read and a longer property is cut
    // there. A missing property still returns Success but leaves data null.
    if (XGetWindowProperty(d, w, property, 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::vector<unsigned long>> out;
    // On a type mismatch Xlib reports the real type and no items, so this check gives nullopt. A
    // property of the right type with no items gives an empty vector, which callers test for
    // separately.
    if (actual == type && format == 32) {
        // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit Linux, so a cast to a
        // 32-bit type would read wrong values.
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.emplace(items, items + count);
    }
    XFree(data);
    return out;
}

std::optional<std::string> text_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 65536, False, type, &actual, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    // Built from the count, so zero bytes inside the text are kept.
    if (format == 8 && actual != None) out.emplace(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
}

std::optional<Window> active_window(Display* d) {
    auto items =
        cardinals(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
    // A window manager may store 0 when no window is active; that becomes nullopt like a missing
    // property.
    if (!items || items->empty() || (*items)[0] == 0) return std::nullopt;
    return static_cast<Window>((*items)[0]);
}

std::string wm_class(Display* d, Window w) {
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(d, w, &hint) == 0) return {};
    std::string out = hint.res_class ? hint.res_class : "";
    if (hint.res_name) {
        // A name "xterm" with class "XTerm" gives "xterm\nXTerm". Without a name the class stands
        // alone, and a window with no class hint gives an empty string.
        out = std::string(hint.res_name) + "\n" + out;
        XFree(hint.res_name);
    }
    if (hint.res_class) XFree(hint.res_class);
    return out;
}

bool is_terminal_class(const std::string& wm_class) {
    static const std::set<std::string> known = {"xterm",
                                                "uxterm",
                                                "gnome-terminal",
                                                "gnome-terminal-server",
                                                "konsole",
                                                "xfce4-terminal",
                                                "alacritty",
                                                "kitty",
                                                "urxvt",
                                                "rxvt",
                                                "st",
                                                "st-256color",
                                                "tilix",
                                                "terminator",
                                                "lxterminal",
                                                "mate-terminal",
                                                "qterminal",
                                                "terminology",
                                                "foot",
                                                "org.wezfurlong.wezterm",
                                                "wezterm",
                                                "sakura",
                                                "guake",
                                                "tilda",
                                                "yakuake",
                                                "cool-retro-term",
                                                "kgx",
                                                "org.gnome.console"};
    std::string lower = wm_class;
    // The parameter is unsigned char because tolower() is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t start = 0;
    // Each piece must match a whole name, so "st" does not match "steam". For "foo\nKitty" the
    // first piece fails, start becomes 4 and "kitty" matches. The <= lets a trailing newline end
    // in an empty piece, which is not in the set.
    while (start <= lower.size()) {
        const std::size_t nl = lower.find('\n', start);
        if (known.contains(
                lower.substr(start, nl == std::string::npos ? std::string::npos : nl - start)))
            return true;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return false;
}

}  // namespace tolvane::platform::linux_backend::x11
