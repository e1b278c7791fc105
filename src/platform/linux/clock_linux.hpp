#pragma once
// The steady clock and real sleeps. Any thread.

#include <memory>

#include "src/platform/clock.hpp"

namespace tolvane::platform::linux_backend {

std::unique_ptr<Clock> make_clock();

}  // namespace tolvane::platform::linux_backend
