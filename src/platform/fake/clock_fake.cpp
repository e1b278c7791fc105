/*
 * Simulates time as a stored value, so that code which waits finishes at once. Sleeping moves that
 * value and adds to the record, while advance() moves it and leaves the record alone.
 */
#include "src/platform/fake/clock_fake.hpp"

namespace tolvane::platform::fake {

// Far from the epoch, so that "a time before the first" never goes negative.
FakeClock::FakeClock() : now_(std::chrono::hours(24)) {}

Clock::time_point FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds duration) {
    std::function<void(time_point)> hook;
    time_point at;
    {
        std::lock_guard lock(mutex_);
        // A zero or negative duration never moves the time back, yet it is still recorded and
        // still runs the hook.
        if (duration.count() > 0) now_ += duration;
        slept_ += duration;
        sleeps_.push_back(duration);
        hook = hook_;
        at = now_;
    }
    // The hook is a copy called after the lock is released, so it may itself call this clock
    // without deadlock.
    if (hook) hook(at);
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
}

std::chrono::nanoseconds FakeClock::slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

void FakeClock::reset_slept() {
    std::lock_guard lock(mutex_);
    slept_ = std::chrono::nanoseconds{0};
    sleeps_.clear();
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void FakeClock::on_sleep(std::function<void(time_point)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace tolvane::platform::fake
