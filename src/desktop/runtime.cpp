#include "src/desktop/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <cstdio>
#include <exception>
#include <thread>

namespace tolvane::desktop {

namespace {

// Commands that wait (an HTTP body read, a dialog) hold a worker until they finish, so the
// pool is never smaller than three streams with their reads plus room for other commands.
std::size_t default_workers() {
    return std::max<std::size_t>(16, std::thread::hardware_concurrency());
}

std::function<void()> guarded(std::function<void()> task) {
    return [task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "runtime: a task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "runtime: a task failed\n");
        }
    };
}

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : worker_count_(std::max<std::size_t>(1, workers)),
      blocking_count_(std::max<std::size_t>(1, blocking)),
      workers_(worker_count_),
      blocking_(blocking_count_) {}

Runtime::Runtime() : Runtime(default_workers(), default_workers() * 4) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(std::function<void()> task) {
    asio::post(workers_, guarded(std::move(task)));
}

void Runtime::spawn_blocking(std::function<void()> task) {
    asio::post(blocking_, guarded(std::move(task)));
}

Timer Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<asio::steady_timer>(workers_.get_executor(), delay);
    timer->async_wait(
        [timer, cancelled, task = guarded(std::move(task))](const asio::error_code& ec) {
            if (!ec && !cancelled->load()) task();
        });
    return Timer(cancelled);
}

void Runtime::shutdown() {
    // Work still queued (a pending timer, a command the page no longer waits for) is dropped:
    // the process is ending.
    // A running worker task may wait for a blocking task it queued (a credential call), so
    // the blocking pool keeps running until the workers have ended.
    workers_.stop();
    workers_.join();
    blocking_.stop();
    blocking_.join();
}

}  // namespace tolvane::desktop
