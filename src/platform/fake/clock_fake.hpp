#pragma once
// A clock that only moves when told: every sleep advances it by the time asked for at once
// (and is recorded), and a test may move it too. An optional hook runs after each sleep,
// so a test can let the world change at a given time.
//
// Threads: any thread; one mutex guards the time, the record and the hook (the hook runs
// without it).

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "src/platform/clock.hpp"

namespace tolvane::platform::fake {

class FakeClock final : public Clock {
  public:
    FakeClock();
    time_point now() const override;
    void sleep_for(std::chrono::nanoseconds duration) override;

    void advance(std::chrono::nanoseconds duration);
    // The time slept since the clock was made (or since `reset_slept`).
    std::chrono::nanoseconds slept() const;
    void reset_slept();
    std::vector<std::chrono::nanoseconds> sleeps() const;
    // Called after each sleep with the time now.
    void on_sleep(std::function<void(time_point)> hook);

  private:
    mutable std::mutex mutex_;
    time_point now_;
    std::chrono::nanoseconds slept_{0};
    std::vector<std::chrono::nanoseconds> sleeps_;
    std::function<void(time_point)> hook_;
};

}  // namespace tolvane::platform::fake
