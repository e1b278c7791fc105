// The GTK main loop. `run` on the main thread (the one that made the loop); `post` and `quit`
// from any thread. `mutex_` guards the queue of posted closures and the pending idle source.

#include "src/platform/linux/event_loop_gtk.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace tolvane::platform::linux_backend {

GtkEventLoop::GtkEventLoop()
    : main_thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkEventLoop::~GtkEventLoop() {
    {
        std::lock_guard lock(mutex_);
        if (idle_source_ != 0) g_source_remove(idle_source_);
        idle_source_ = 0;
        queue_.clear();
    }
    g_main_loop_unref(loop_);
}

int GtkEventLoop::run() {
    // A quit that came before the loop started still ends it at once.
    if (!quit_requested_.load()) g_main_loop_run(loop_);
    quit_requested_ = false;
    return exit_code_.load();
}

void GtkEventLoop::quit(int exit_code) {
    exit_code_ = exit_code;
    quit_requested_ = true;
    // Thread-safe in GLib; wakes the main context.
    g_main_loop_quit(loop_);
}

void GtkEventLoop::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    // One idle source drains the whole queue, so closures run in the order they were posted.
    if (idle_source_ == 0)
        idle_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &drain, this, nullptr);
}

bool GtkEventLoop::on_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

gboolean GtkEventLoop::drain(gpointer data) {
    auto* self = static_cast<GtkEventLoop*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->queue_);
        self->idle_source_ = 0;
    }
    for (auto& fn : batch) {
        // An exception must not unwind through GLib's C frames.
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvane: a posted task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "tolvane: a posted task failed\n");
        }
    }
    return G_SOURCE_REMOVE;
}

}  // namespace tolvane::platform::linux_backend
