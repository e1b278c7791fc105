/*
 * Backs the clock interface with std::chrono::steady_clock and real thread sleeps; the object
 * holds no state, so one instance can serve several threads at once.
 */
#include "src/platform/linux/clock_linux.hpp"

#include <thread>

namespace tolvane::platform::linux_backend {
namespace {

class SteadyClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

std::unique_ptr<Clock> make_clock() {
    return std::make_unique<SteadyClock>();
}

}  // namespace tolvane::platform::linux_backend
