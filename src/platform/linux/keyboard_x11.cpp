/*
 * Reads key state and fakes key presses on a private X connection, both through one table from
 * virtual key codes to keysyms. The keycode is looked up from the keysym at each use, so none is
 * stored here. Before a batch goes out, the active window's class decides whether Shift is added
 * to Ctrl+C and Ctrl+V. The object owns the connection and closes it when destroyed.
 */
#include "src/platform/linux/keyboard_x11.hpp"

#include <mutex>

#include "src/platform/linux/x11_util.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvane::platform::linux_backend {
namespace {

// X has no keysym for a Control key without a side, so the generic code stands for the left one.
// NoSymbol tells both callers to do nothing.
KeySym keysym_of(std::uint16_t code) {
    switch (code) {
        case vk::kControl:
        case vk::kLeftControl:
            return XK_Control_L;
        case vk::kRightControl:
            return XK_Control_R;
        case vk::kLeftAlt:
            return XK_Alt_L;
        case vk::kRightAlt:
            return XK_Alt_R;
        case vk::kLeftShift:
            return XK_Shift_L;
        case vk::kRightShift:
            return XK_Shift_R;
        case vk::kLeftWin:
            return XK_Super_L;
        case vk::kRightWin:
            return XK_Super_R;
        case vk::kC:
            return XK_c;
        case vk::kV:
            return XK_v;
        default:
            return NoSymbol;  // 0xE8 among them: X has no menus to keep shut
    }
}

class X11Keyboard final : public Keyboard {
  public:
    explicit X11Keyboard(Display* d) : d_(d) {}
    ~X11Keyboard() override { x11::close_display(d_); }

    bool is_key_down(std::uint16_t code) override {
        std::lock_guard lock(mutex_);
        const KeySym sym = keysym_of(code);
        if (sym == NoSymbol) return false;
        const KeyCode key = XKeysymToKeycode(d_, sym);
        if (key == 0) return false;
        char keys[32];
        XQueryKeymap(d_, keys);
        // The map has 256 bits, one for each keycode, lowest bit first: keycode 37 is bit 5 of
        // byte 4.
        return (keys[key / 8] & (1 << (key % 8))) != 0;
    }

    void send(const std::vector<KeyRecord>& batch) override {
        std::lock_guard lock(mutex_);
        bool terminal = false;
        if (auto w = x11::active_window(d_))
            terminal = x11::is_terminal_class(x11::wm_class(d_, *w));
        const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
        bool shifted = false;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto& r = batch[i];
            // Only a Control press directly followed by a C or V press counts; the bounds check
            // comes before either look at the next record.
            const bool ctrl_then_key = r.vk == vk::kControl && !r.up && i + 1 < batch.size() &&
                                       (batch[i + 1].vk == vk::kC || batch[i + 1].vk == vk::kV) &&
                                       !batch[i + 1].up;
            // Shift goes up before Control does, so a terminal sees Ctrl down, Shift down, C down,
            // C up, Shift up, Ctrl up.
            if (shifted && r.vk == vk::kControl && r.up) {
                XTestFakeKeyEvent(d_, shift, False, CurrentTime);
                shifted = false;
            }
            press(r);
            if (terminal && ctrl_then_key && shift != 0) {
                XTestFakeKeyEvent(d_, shift, True, CurrentTime);
                shifted = true;
            }
        }
        // Xlib buffers the faked events; this sends them and waits until the server has processed
        // them, before the mutex is released.
        XSync(d_, False);
    }

  private:
    void press(const KeyRecord& r) {
        const KeySym sym = keysym_of(r.vk);
        if (sym == NoSymbol) return;
        // Zero means that the current layout has no key for the symbol; the record is then skipped
        // and the rest of the batch still goes out.
        const KeyCode key = XKeysymToKeycode(d_, sym);
        if (key != 0) XTestFakeKeyEvent(d_, key, r.up ? False : True, CurrentTime);
    }

    std::mutex mutex_;
    Display* d_;
};

}  // namespace

std::unique_ptr<Keyboard> make_keyboard() {
    Display* d = x11::open_display();
    if (d == nullptr) return nullptr;
    return std::make_unique<X11Keyboard>(d);
}

}  // namespace tolvane::platform::linux_backend
