#pragma once
// The overlay window as the shortcut and paste roads need it, supplied by the shell. Each
// operation may be called from any thread (the shell posts window work to the main thread);
// every failure is swallowed or answered as an error, never thrown.

#include <expected>
#include <functional>
#include <string>

namespace tolvane::capture {

struct OverlayOps {
    std::function<bool()> exists = {};
    std::function<std::expected<bool, std::string>()> is_visible = {};
    std::function<std::expected<bool, std::string>()> is_focused = {};
    std::function<void()> hide = {};
    // Show and focus again after a failed paste; emits nothing.
    std::function<void()> show_and_focus = {};
    // The shell's show_overlay: show, unminimise, focus, emit "overlay-shown", flush the
    // pending shortcut failure.
    std::function<void()> show_overlay = {};
};

}  // namespace tolvane::capture
