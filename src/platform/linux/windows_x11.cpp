/*
 * Answers questions about other programs' windows and activates them, over one private X
 * connection owned by the object made in make_windows(). Each method that talks to X takes the
 * mutex first and then uses the unlocked helpers atom() and activate(). Windows can vanish at any
 * moment, so failed reads come back as nullopt or false, which relies on the error handler
 * installed by x11::open_display().
 */
#include "src/platform/linux/windows_x11.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <mutex>

#include "src/platform/linux/x11_util.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace tolvane::platform::linux_backend {
namespace {

class X11Windows final : public Windows {
  public:
    explicit X11Windows(Display* d) : d_(d) {}
    // Takes no lock, so no other thread may still be inside a method when the object is destroyed.
    ~X11Windows() override { x11::close_display(d_); }

    std::optional<WindowId> foreground() override {
        std::lock_guard lock(mutex_);
        auto w = x11::active_window(d_);
        if (!w) return std::nullopt;
        return WindowId{*w};
    }

    std::optional<ProcessId> process_id(WindowId window) override {
        std::lock_guard lock(mutex_);
        auto items = x11::cardinals(d_, window, atom("_NET_WM_PID"), XA_CARDINAL);
        if (!items || items->empty() || (*items)[0] == 0) return std::nullopt;
        return static_cast<ProcessId>((*items)[0]);
    }

    // Reads only /proc and touches no X state, which is why it runs without the mutex.
    std::optional<std::string> executable_name(ProcessId pid) override {
        const std::string base = "/proc/" + std::to_string(pid);
        char buffer[PATH_MAX];
        // readlink() writes no terminating zero, so the string below is built from the returned
        // length.
        const ssize_t n = readlink((base + "/exe").c_str(), buffer, sizeof buffer - 1);
        if (n > 0) {
            std::string path(buffer, static_cast<std::size_t>(n));
            constexpr std::string_view deleted = " (deleted)";
            // Linux adds this suffix once the running file has been unlinked, as an upgrade does:
            // "/usr/bin/foo (deleted)" must still give "foo".
            if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
            const auto slash = path.rfind('/');
            std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            if (!name.empty()) return name;
        }
        std::ifstream comm(base + "/comm");  // another user's process: its short name
        std::string name;
        if (comm && std::getline(comm, name) && !name.empty()) return name;
        return std::nullopt;
    }

    std::optional<std::string> title(WindowId window) override {
        std::lock_guard lock(mutex_);
        if (auto name = x11::text_property(d_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING")))
            return name;
        XTextProperty prop{};
        if (XGetWMName(d_, window, &prop) == 0 || prop.value == nullptr) return std::nullopt;
        std::optional<std::string> out;
        char** list = nullptr;
        int count = 0;
        // A positive result counts characters that could not be converted and still delivers a
        // list; only negative values are errors, hence >= and not ==.
        if (Xutf8TextPropertyToTextList(d_, &prop, &list, &count) >= Success && count > 0 && list) {
            out = list[0];
        }
        if (list) XFreeStringList(list);
        XFree(prop.value);
        return out;
    }

    bool exists(WindowId window) override {
        std::lock_guard lock(mutex_);
        XWindowAttributes attributes;
        return window != 0 && XGetWindowAttributes(d_, window, &attributes) != 0;
    }

    bool is_minimized(WindowId window) override {
        std::lock_guard lock(mutex_);
        // Atoms are unsigned longs in Xlib, so the reader for cardinals serves for a list of atoms
        // too.
        auto states = x11::cardinals(d_, window, atom("_NET_WM_STATE"), XA_ATOM);
        if (!states) return false;
        const Atom hidden = atom("_NET_WM_STATE_HIDDEN");
        for (auto s : *states)
            if (s == hidden) return true;
        return false;
    }

    // Activation also de-iconifies under an EWMH window manager.
    void restore(WindowId window) override {
        std::lock_guard lock(mutex_);
        // Only queued here; the flush at the end of activate() sends it together with the
        // activation request.
        XMapRaised(d_, window);
        activate(window);
    }

    void bring_to_foreground(WindowId window) override {
        std::lock_guard lock(mutex_);
        activate(window);
    }

    ProcessId own_pid() const override { return static_cast<ProcessId>(getpid()); }

  private:
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }

    // The caller must hold the mutex. It is not taken here because std::mutex is not recursive and
    // restore() already owns it.
    void activate(Window window) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // a pager's request: not subject to focus-stealing rules
        e.xclient.data.l[1] = CurrentTime;
        // The request goes to the root window with the substructure masks, because that is where
        // the window manager listens; sent to the target window, it would reach that client
        // instead.
        XSendEvent(d_, DefaultRootWindow(d_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        // XSendEvent only fills the output buffer, so without this the request could wait there
        // until some later call.
        XFlush(d_);
    }

    std::mutex mutex_;
    Display* d_;
};

}  // namespace

std::unique_ptr<Windows> make_windows() {
    Display* d = x11::open_display();
    if (d == nullptr) return nullptr;
    return std::make_unique<X11Windows>(d);
}

}  // namespace tolvane::platform::linux_backend
