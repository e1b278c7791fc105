/*
 * Models the desktop as a map of windows, a map of executable names and one foreground id. Tests
 * shape it with add and the setters, and the program queries it through the overridden methods.
 * Unknown window ids are tolerated: lookups give nullopt, false or an empty list, and changes to a
 * window's fields do nothing. connect hooks the keyboard, so that a sent Ctrl+C or Ctrl+V moves
 * text between the foreground window and the clipboard.
 */
#include "src/platform/fake/windows_fake.hpp"

namespace tolvane::platform::fake {

FakeWindows::FakeWindows(ProcessId own_pid) : own_pid_(own_pid) {}

std::optional<WindowId> FakeWindows::foreground() {
    std::lock_guard lock(mutex_);
    return foreground_;
}

std::optional<ProcessId> FakeWindows::process_id(WindowId window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? std::nullopt : it->second.pid;
}

std::optional<std::string> FakeWindows::executable_name(ProcessId pid) {
    std::lock_guard lock(mutex_);
    auto it = executables_.find(pid);
    if (it == executables_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeWindows::title(WindowId window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? std::nullopt : it->second.title;
}

bool FakeWindows::exists(WindowId window) {
    std::lock_guard lock(mutex_);
    return windows_.contains(window);
}

bool FakeWindows::is_minimized(WindowId window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    return it != windows_.end() && it->second.minimized;
}

void FakeWindows::restore(WindowId window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it != windows_.end()) it->second.minimized = false;
}

void FakeWindows::bring_to_foreground(WindowId window) {
    std::lock_guard lock(mutex_);
    // Counts every request, including those for unknown, minimised or refusing windows, which
    // leave the foreground as it was. A minimised window needs restore first.
    ++focus_requests_;
    auto it = windows_.find(window);
    if (it != windows_.end() && !it->second.refuses_focus && !it->second.minimized)
        foreground_ = window;
}

WindowId FakeWindows::add(FakeAppWindow window) {
    std::lock_guard lock(mutex_);
    // Ids count up from 0x100 (then 0x101 and so on), so a closed window's id is not handed out
    // again.
    const WindowId id = next_++;
    windows_[id] = std::move(window);
    return id;
}

void FakeWindows::close(WindowId window) {
    std::lock_guard lock(mutex_);
    // pasted_ is left alone, so the texts a window received can still be read after it closes.
    windows_.erase(window);
    if (foreground_ == window) foreground_.reset();
}

void FakeWindows::set_foreground(std::optional<WindowId> window) {
    std::lock_guard lock(mutex_);
    // Takes any id unchecked, even a minimised or refusing window; those rules bind
    // bring_to_foreground only.
    foreground_ = window;
}

void FakeWindows::set_executable(ProcessId pid, std::string name) {
    std::lock_guard lock(mutex_);
    executables_[pid] = std::move(name);
}

void FakeWindows::set_copies(WindowId window, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it != windows_.end()) it->second.copies = std::move(text);
}

void FakeWindows::set_title(WindowId window, std::optional<std::string> title) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it != windows_.end()) it->second.title = std::move(title);
}

void FakeWindows::minimize(WindowId window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it != windows_.end()) it->second.minimized = true;
}

void FakeWindows::set_refuses_focus(WindowId window, bool refuses) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it != windows_.end()) it->second.refuses_focus = refuses;
}

std::optional<FakeAppWindow> FakeWindows::window(WindowId window) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> FakeWindows::pasted(WindowId window) const {
    std::lock_guard lock(mutex_);
    auto it = pasted_.find(window);
    return it == pasted_.end() ? std::vector<std::string>{} : it->second;
}

int FakeWindows::focus_requests() const {
    std::lock_guard lock(mutex_);
    return focus_requests_;
}

void FakeWindows::connect(FakeKeyboard& keyboard, FakeClipboard& clipboard) {
    // Replaces any observer the keyboard had. It refers to this object and the clipboard without
    // owning them, so both must outlive its use by the keyboard.
    keyboard.on_batch([this, &clipboard](const std::vector<KeyRecord>& batch) {
        const bool copy = batch_sends_ctrl(batch, vk::kC);
        const bool paste = batch_sends_ctrl(batch, vk::kV);
        if (!copy && !paste) return;
        std::optional<WindowId> target;
        std::optional<std::string> copies;
        {
            std::lock_guard lock(mutex_);
            // The target is fixed once per batch, so a paste goes to the window that was in front
            // at this point.
            target = foreground_;
            if (!target) return;
            auto it = windows_.find(*target);
            if (it == windows_.end()) return;
            copies = it->second.copies;
        }
        // Copy goes before paste, so a batch holding both reads the clipboard after the copy. With
        // copies unset the clipboard is not touched.
        if (copy && copies) clipboard.set_text(*copies);
        if (paste) {
            auto text = clipboard.text();
            std::lock_guard lock(mutex_);
            // A clipboard without text still records a paste, as an empty string, so a test can
            // tell it from no paste at all.
            pasted_[*target].push_back(text.value_or(""));
        }
    });
}

}  // namespace tolvane::platform::fake
