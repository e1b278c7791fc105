/*
 * The overrides store or return plain members, which tests read or set through the extra methods.
 * Autostart, opener and process calls always succeed; the accent query returns an error when
 * set_accent stored one. Message dialogs stay open after show_message until close_oldest runs
 * their callback.
 */
#include "src/platform/fake/shell_services_fake.hpp"

namespace tolvane::platform::fake {

std::expected<void, std::string> FakeAutostart::enable() {
    std::lock_guard lock(mutex_);
    enabled_ = true;
    return {};
}

std::expected<void, std::string> FakeAutostart::disable() {
    std::lock_guard lock(mutex_);
    enabled_ = false;
    return {};
}

std::expected<bool, std::string> FakeAutostart::is_enabled() {
    std::lock_guard lock(mutex_);
    return enabled_;
}

std::expected<void, std::string> FakeOpener::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return {};
}

std::vector<std::string> FakeOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void FakeMessageDialogs::show_message(const MessageDialogOptions& options,
                                      std::function<void()> closed) {
    // open_ and closers_ run in parallel: the same index is the same dialog, so both must grow and
    // shrink together.
    open_.push_back(options);
    closers_.push_back(std::move(closed));
}

bool FakeMessageDialogs::close_oldest() {
    if (open_.empty()) return false;
    auto closed = std::move(closers_.front());
    // Both entries go before the callback runs, so it sees the dialog as closed and may show
    // another one.
    open_.erase(open_.begin());
    closers_.erase(closers_.begin());
    if (closed) closed();
    return true;
}

std::expected<void, std::string> FakeProcess::relaunch(const std::vector<std::string>& args) {
    std::lock_guard lock(mutex_);
    // Keeps the latest arguments only; nullopt means no relaunch was asked for, unlike an empty
    // list.
    relaunched_ = args;
    return {};
}

std::optional<std::vector<std::string>> FakeProcess::relaunched() const {
    std::lock_guard lock(mutex_);
    return relaunched_;
}

std::optional<std::uint64_t> FakeSystemInfo::total_memory_bytes() {
    std::lock_guard lock(mutex_);
    return memory_;
}

std::expected<Rgb, std::string> FakeSystemInfo::accent_color() {
    std::lock_guard lock(mutex_);
    return accent_;
}

void FakeSystemInfo::set_memory(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    memory_ = bytes;
}

void FakeSystemInfo::set_accent(std::expected<Rgb, std::string> accent) {
    std::lock_guard lock(mutex_);
    accent_ = std::move(accent);
}

}  // namespace tolvane::platform::fake
