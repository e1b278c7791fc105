#pragma once
// The main thread's event loop. `run` is called once, on the main thread; `post` and `quit`
// may be called from any thread.

#include <functional>

namespace tolvane::platform {

class EventLoop {
  public:
    virtual ~EventLoop() = default;
    // Runs until `quit`; answers the exit code given to it.
    virtual int run() = 0;
    virtual void quit(int exit_code) = 0;
    // Queues a closure for the main thread, in order.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
};

}  // namespace tolvane::platform
