/*
 * Turns accelerator text into key grabs on the X server and reports their presses and releases to
 * one handler. Registering parses the text, finds a keysym and then this keyboard's keycode, grabs
 * that code and keeps the result in a map under the exact text given. The event filter looks
 * incoming key events up in the same map. The map, the remembered press and the handler have no
 * lock of their own: the public methods run their bodies on the main thread, where the filter runs
 * too.
 */
#include "src/platform/linux/shortcuts_x11.hpp"

#include <future>
#include <map>
#include <mutex>
#include <optional>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace tolvane::platform::linux_backend {
namespace {

// Letters give the unshifted keysym, since Shift travels in the modifier mask: "C" is XK_a + 2,
// which is XK_c. Another single character is taken as a digit, so "7" is XK_0 + 7. A name found
// nowhere gives NoSymbol, which register_shortcut reports as an error.
KeySym keysym_of(const std::string& key) {
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
        return XK_0 + (c - '0');
    }
    // A lone "F" was already handled as a letter, so at least one digit is left for stoi. "F12"
    // gives XK_F1 + 11, which is XK_F12.
    if (key[0] == 'F' && key.size() <= 3 &&
        key.find_first_not_of("0123456789", 1) == std::string::npos)
        return XK_F1 + (std::stoi(key.substr(1)) - 1);
    // The length test lets only one character follow the prefix: "Numpad5" gives XK_KP_0 + 5,
    // while "NumpadAdd" goes on to the table.
    if (key.starts_with("Numpad") && key.size() == 7) return XK_KP_0 + (key[6] - '0');
    static const std::map<std::string, KeySym> named = {
        {"Backquote", XK_grave},
        {"Backslash", XK_backslash},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Comma", XK_comma},
        {"Equal", XK_equal},
        {"Minus", XK_minus},
        {"Period", XK_period},
        {"Quote", XK_apostrophe},
        {"Semicolon", XK_semicolon},
        {"Slash", XK_slash},
        {"Backspace", XK_BackSpace},
        {"CapsLock", XK_Caps_Lock},
        {"Enter", XK_Return},
        {"Space", XK_space},
        {"Tab", XK_Tab},
        {"Delete", XK_Delete},
        {"End", XK_End},
        {"Home", XK_Home},
        {"Insert", XK_Insert},
        {"PageDown", XK_Next},
        {"PageUp", XK_Prior},
        {"NumLock", XK_Num_Lock},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"Escape", XK_Escape},
        {"Pause", XK_Pause},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadSubtract", XK_KP_Subtract},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"AudioVolumeDown", XF86XK_AudioLowerVolume},
        {"AudioVolumeMute", XF86XK_AudioMute},
        {"MediaPlayPause", XF86XK_AudioPlay},
        {"MediaPlay", XF86XK_AudioPlay},
        {"MediaPause", XF86XK_AudioPause},
        {"MediaStop", XF86XK_AudioStop},
        {"MediaTrackNext", XF86XK_AudioNext},
        {"MediaTrackPrevious", XF86XK_AudioPrev}};
    auto it = named.find(key);
    return it == named.end() ? NoSymbol : it->second;
}

struct Grab {
    Shortcut shortcut;
    KeyCode keycode = 0;
    // Holds no CapsLock or NumLock bit, so the filter can compare it with a state from which those
    // bits were removed.
    unsigned int modifiers = 0;
};

class X11Shortcuts final : public GlobalShortcuts {
  public:
    X11Shortcuts(EventLoop& loop, GdkDisplay* display)
        : loop_(loop), display_(display), d_(gdk_x11_display_get_xdisplay(display)) {
        // A null window makes the filter see the events of the whole application. It keeps the raw
        // `this`, so the destructor must remove it with the same function and pointer.
        gdk_window_add_filter(nullptr, &X11Shortcuts::filter, this);
    }
    // Works on the grabs directly instead of through on_main, so it belongs on the main thread.
    // The filter goes first, so no event can reach the object while its grabs are released.
    ~X11Shortcuts() override {
        gdk_window_remove_filter(nullptr, &X11Shortcuts::filter, this);
        for (const auto& [text, grab] : grabs_) ungrab(grab);
    }

    // Compares the text as given: two spellings of one combination are two entries.
    bool is_registered(const std::string& accelerator) override {
        return on_main([&] { return grabs_.contains(accelerator); });
    }

    std::expected<void, std::string> register_shortcut(const std::string& accelerator) override {
        return on_main([&]() -> std::expected<void, std::string> {
            auto parsed = parse_accelerator(accelerator);
            if (!parsed) return std::unexpected(parsed.error());
            // Registering the same text again succeeds without a second grab.
            if (grabs_.contains(accelerator)) return {};
            const KeySym sym = keysym_of(parsed->key);
            // A keysym can be valid and still sit on no key of the current layout; Xlib then
            // returns 0, which is no valid keycode.
            const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d_, sym);
            if (code == 0) return std::unexpected("no key on this keyboard for " + parsed->key);
            Grab grab{*parsed, code, mask_of(parsed->modifiers)};
            // A refused grab comes back as an X error, not as a return value, and an untrapped one
            // would end the program through GDK's error handler.
            gdk_x11_display_error_trap_push(display_);
            for (unsigned int extra : lock_variants())
                XGrabKey(d_, code, grab.modifiers | extra, DefaultRootWindow(d_), False,
                         GrabModeAsync, GrabModeAsync);
            // Waits until the server has answered all four requests, so their errors fall inside
            // the trap.
            XSync(d_, False);
            const int error = gdk_x11_display_error_trap_pop(display_);
            if (error != 0) {
                // Some of the four variants may have been granted before one failed; releasing
                // them all leaves no half-made registration.
                ungrab(grab);
                return std::unexpected(error == BadAccess ? "the key combination is in use"
                                                          : "the key combination was refused");
            }
            grabs_.emplace(accelerator, grab);
            return {};
        });
    }

    // If the key is still held down, pressed_ keeps the erased text; the later release finds no
    // entry and passes through the filter untouched.
    std::expected<void, std::string> unregister(const std::string& accelerator) override {
        return on_main([&]() -> std::expected<void, std::string> {
            auto it = grabs_.find(accelerator);
            if (it == grabs_.end()) return std::unexpected("not registered: " + accelerator);
            ungrab(it->second);
            grabs_.erase(it);
            return {};
        });
    }

    void set_handler(ShortcutHandler handler) override {
        on_main([&] {
            handler_ = std::move(handler);
            return true;
        });
    }

  private:
    // On the main thread the function runs at once, because posting and then waiting there would
    // wait for itself. From another thread the caller blocks in get(), which keeps the locals
    // captured by reference alive and rethrows what the function threw. The shared_ptr makes the
    // posted lambda copyable although packaged_task can only be moved.
    template <typename F>
    auto on_main(F fn) -> decltype(fn()) {
        if (loop_.on_main_thread()) return fn();
        auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
        auto result = task->get_future();
        loop_.post([task] { (*task)(); });
        return result.get();
    }

    // X matches a grab's modifiers exactly, so a grab for Control alone would not fire with
    // CapsLock on. Control is therefore grabbed as Control, Control+Lock, Control+Mod2 and
    // Control+Lock+Mod2, with Mod2 as the usual place of NumLock.
    static std::array<unsigned int, 4> lock_variants() {
        return {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    }

    static unsigned int mask_of(const Modifiers& m) {
        return (m.control ? ControlMask : 0) | (m.alt ? Mod1Mask : 0) | (m.shift ? ShiftMask : 0) |
               (m.super ? Mod4Mask : 0);
    }

    // Must go through the same variants as the grab. Errors are ignored because register_shortcut
    // also calls it after a partly failed grab.
    void ungrab(const Grab& grab) {
        gdk_x11_display_error_trap_push(display_);
        for (unsigned int extra : lock_variants())
            XUngrabKey(d_, grab.keycode, grab.modifiers | extra, DefaultRootWindow(d_));
        XSync(d_, False);
        gdk_x11_display_error_trap_pop_ignored(display_);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11Shortcuts*>(data);
        auto* e = static_cast<XEvent*>(native);
        if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
        // The modifiers may be let go of before the key: a release belongs to the grab whose
        // press came last, whatever the modifiers are by then.
        if (e->type == KeyRelease) {
            auto it = self->pressed_ ? self->grabs_.find(*self->pressed_) : self->grabs_.end();
            if (it == self->grabs_.end() || it->second.keycode != e->xkey.keycode)
                return GDK_FILTER_CONTINUE;
            // Cleared before the handler runs, so one press gives at most one Released.
            self->pressed_.reset();
            // A copy: the handler may unregister the shortcut it is given.
            auto shortcut = it->second.shortcut;
            if (self->handler_) self->handler_(shortcut, KeyState::Released);
            return GDK_FILTER_REMOVE;
        }
        // Drops the lock and mouse button bits: Control with NumLock on arrives as Control|Mod2
        // and is compared as Control.
        const unsigned int state = e->xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
        for (const auto& [text, grab] : self->grabs_) {
            if (grab.keycode != e->xkey.keycode || grab.modifiers != state) continue;
            self->pressed_ = text;
            // The handler may register or unregister, which runs inline on this thread and changes
            // grabs_. Hence the copy, and the return right after the call instead of further
            // iteration.
            auto shortcut = grab.shortcut;
            if (self->handler_) self->handler_(shortcut, KeyState::Pressed);
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    EventLoop& loop_;
    GdkDisplay* display_;
    Display* d_;
    std::map<std::string, Grab> grabs_;   // main thread only
    // Text of the grab pressed last, empty once its release was seen.
    std::optional<std::string> pressed_;  // main thread only
    ShortcutHandler handler_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_shortcuts(EventLoop& loop) {
    GdkDisplay* display = gdk_display_get_default();
    // Under Wayland a default display exists but is not an X11 one, and the constructor's gdk_x11
    // call needs the latter.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return std::make_unique<X11Shortcuts>(loop, display);
}

}  // namespace tolvane::platform::linux_backend
