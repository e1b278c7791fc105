/*
 * Keeps the shortcut state that several threads share. Accessors lock one mutex and return copies,
 * so callers never hold a reference into guarded data. A press is filtered by check_repeat_guard,
 * and BusyTicket marks work in progress through an atomic flag.
 */
#include "src/hotkey/hotkey_state.hpp"

#include <utility>

namespace tolvane::hotkey {

using namespace std::chrono_literals;

nlohmann::ordered_json to_json(const HotkeyRegistrationFailure& failure) {
    nlohmann::ordered_json j;
    j["accelerator"] = failure.accelerator;
    j["error"] = failure.error;
    // The key is written even without a fallback, with null as its value.
    j["fallback"] = failure.fallback ? nlohmann::ordered_json(*failure.fallback) : nullptr;
    return j;
}

// Mutexes cannot be moved, so this object gets new ones. A ticket already taken would still clear
// the old object's flag.
HotkeyState::HotkeyState(HotkeyState&& other) noexcept
    : frontend_ready(other.frontend_ready.load()), toggle_busy(other.toggle_busy.load()) {
    accelerator_ = other.current_accelerator();
    failure_ = other.pending_failure();
    last_trigger_ = other.last_trigger();
}

std::optional<std::string> HotkeyState::current_accelerator() const {
    std::lock_guard lock(accelerator_mutex_);
    return accelerator_;
}

void HotkeyState::set_current_accelerator(std::optional<std::string> accelerator) {
    std::lock_guard lock(accelerator_mutex_);
    accelerator_ = std::move(accelerator);
}

std::optional<HotkeyRegistrationFailure> HotkeyState::pending_failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

void HotkeyState::set_pending_failure(std::optional<HotkeyRegistrationFailure> failure) {
    std::lock_guard lock(failure_mutex_);
    failure_ = std::move(failure);
}

std::optional<HotkeyRegistrationFailure> HotkeyState::take_pending_failure() {
    std::lock_guard lock(failure_mutex_);
    // Reading and clearing under one lock gives a failure to one caller only.
    return std::exchange(failure_, std::nullopt);
}

bool HotkeyState::check_repeat_guard(platform::Clock::time_point now) {
    std::lock_guard lock(trigger_mutex_);
    // After a press accepted at 0 ms, 200 is refused and 350 passes; exactly 300 passes too.
    if (last_trigger_ && now - *last_trigger_ < 300ms) return false;
    last_trigger_ = now;
    return true;
}

std::optional<platform::Clock::time_point> HotkeyState::last_trigger() const {
    std::lock_guard lock(trigger_mutex_);
    return last_trigger_;
}

std::optional<BusyTicket> BusyTicket::take(std::atomic<bool>& flag) {
    // The exchange lets one of two simultaneous callers win.
    if (flag.exchange(true)) return std::nullopt;
    return BusyTicket(flag);
}

BusyTicket::~BusyTicket() {
    // A moved-from ticket holds null and clears nothing; the flag must outlive its ticket.
    if (flag_) flag_->store(false);
}

}  // namespace tolvane::hotkey
