#pragma once
// The asynchronous runtime: a worker pool for asynchronous commands and long-lived tasks, a
// larger pool for calls that block (clipboard, credential store, dialogs), and timers.
// Every method may be called from any thread. A task that throws is reported on standard
// error and dropped; it never takes a pool thread down.

#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace tolvane::desktop {

// Cancels a pending timer; a timer whose closure already started runs to its end.
class Timer {
  public:
    Timer() = default;
    explicit Timer(std::shared_ptr<std::atomic<bool>> cancelled)
        : cancelled_(std::move(cancelled)) {}
    void cancel() {
        if (cancelled_) cancelled_->store(true);
    }

  private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class Runtime {
  public:
    Runtime(std::size_t workers, std::size_t blocking);
    // Sizes from the machine: workers per core (at least 2), blocking threads four times that.
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> task);
    // Runs `task` on the workers after `delay`.
    Timer after(std::chrono::milliseconds delay, std::function<void()> task);

    // Runs `fn` on the blocking pool and answers a future of its result (for the main thread
    // of start-up, which waits on the runtime).
    template <typename F>
    auto run_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        spawn_blocking([promise, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise->set_value();
                } else {
                    promise->set_value(fn());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future;
    }

    std::size_t worker_count() const { return worker_count_; }
    std::size_t blocking_count() const { return blocking_count_; }

    // Stops both pools: running tasks finish, queued ones are dropped.
    void shutdown();

  private:
    std::size_t worker_count_;
    std::size_t blocking_count_;
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace tolvane::desktop
