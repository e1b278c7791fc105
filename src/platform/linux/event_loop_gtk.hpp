#pragma once
// The GTK main loop. `run` on the main thread (the one that made the loop); `post` and `quit`
// from any thread. `mutex_` guards the queue of posted closures and the pending idle source.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <glib.h>

#include "src/platform/event_loop.hpp"

namespace tolvane::platform::linux_backend {

class GtkEventLoop final : public EventLoop {
  public:
    GtkEventLoop();
    ~GtkEventLoop() override;
    GtkEventLoop(const GtkEventLoop&) = delete;
    GtkEventLoop& operator=(const GtkEventLoop&) = delete;

    int run() override;
    void quit(int exit_code) override;
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override;

  private:
    static gboolean drain(gpointer self);

    std::thread::id main_thread_;
    GMainLoop* loop_ = nullptr;
    std::atomic<int> exit_code_{0};
    std::atomic<bool> quit_requested_{false};

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    guint idle_source_ = 0;
};

}  // namespace tolvane::platform::linux_backend
