#pragma once
// Monotonic time and sleeps, behind an interface so that tests can drive the waits of the
// capture, paste and shortcut roads. Every method may be called from any thread.

#include <chrono>

namespace tolvane::platform {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

}  // namespace tolvane::platform
