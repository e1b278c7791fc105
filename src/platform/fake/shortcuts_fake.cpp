/*
 * Keeps two sets of accelerators, those registered here and those grabbed elsewhere, and lets
 * press play a registered one through the handler. Accelerators are compared as exact strings, so
 * another spelling of the same combination is a different entry. A handler must be set before
 * press, which otherwise returns false.
 */
#include "src/platform/fake/shortcuts_fake.hpp"

namespace tolvane::platform::fake {

bool FakeShortcuts::is_registered(const std::string& accelerator) {
    std::lock_guard lock(mutex_);
    return held_.contains(accelerator);
}

std::expected<void, std::string> FakeShortcuts::register_shortcut(const std::string& accelerator) {
    // Text that does not parse returns before the count, so register_calls_ covers parseable
    // attempts, including those refused as grabbed.
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return std::unexpected(parsed.error());
    std::lock_guard lock(mutex_);
    ++register_calls_;
    if (elsewhere_.contains(accelerator))
        return std::unexpected("the key combination is grabbed by another client");
    // Registering a held accelerator again succeeds and changes nothing but the count.
    held_.insert(accelerator);
    return {};
}

std::expected<void, std::string> FakeShortcuts::unregister(const std::string& accelerator) {
    std::lock_guard lock(mutex_);
    if (held_.erase(accelerator) == 0) return std::unexpected("not registered: " + accelerator);
    return {};
}

void FakeShortcuts::set_handler(ShortcutHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakeShortcuts::hold_elsewhere(const std::string& accelerator) {
    std::lock_guard lock(mutex_);
    // Affects later registrations only; an accelerator already in held_ stays there and can still
    // be pressed.
    elsewhere_.insert(accelerator);
}

void FakeShortcuts::release_elsewhere(const std::string& accelerator) {
    std::lock_guard lock(mutex_);
    elsewhere_.erase(accelerator);
}

bool FakeShortcuts::press(const std::string& accelerator) {
    ShortcutHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!held_.contains(accelerator)) return false;
        handler = handler_;
    }
    auto shortcut = parse_accelerator(accelerator);
    if (!handler || !shortcut) return false;
    // Captures copies, since a posted call may run after press has returned; replacing the handler
    // in between does not affect it.
    auto deliver = [handler, s = *shortcut] {
        handler(s, KeyState::Pressed);
        handler(s, KeyState::Released);
    };
    if (loop_) {
        loop_->post(deliver);
    } else {
        deliver();
    }
    return true;
}

std::vector<std::string> FakeShortcuts::registered() const {
    std::lock_guard lock(mutex_);
    return {held_.begin(), held_.end()};
}

int FakeShortcuts::register_calls() const {
    std::lock_guard lock(mutex_);
    return register_calls_;
}

}  // namespace tolvane::platform::fake
