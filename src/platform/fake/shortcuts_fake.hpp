#pragma once
// Global shortcuts held in memory. Another client's grab is played with `hold_elsewhere`;
// `press` delivers a press and a release of a held shortcut to the handler, posted to the
// given loop (the main thread), or on the calling thread without one.
//
// Threads: any thread; one mutex guards the sets (the handler runs without it).

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "src/platform/event_loop.hpp"
#include "src/platform/shortcuts.hpp"

namespace tolvane::platform::fake {

class FakeShortcuts final : public GlobalShortcuts {
  public:
    explicit FakeShortcuts(EventLoop* loop = nullptr) : loop_(loop) {}

    bool is_registered(const std::string& accelerator) override;
    std::expected<void, std::string> register_shortcut(const std::string& accelerator) override;
    std::expected<void, std::string> unregister(const std::string& accelerator) override;
    void set_handler(ShortcutHandler handler) override;

    void hold_elsewhere(const std::string& accelerator);
    void release_elsewhere(const std::string& accelerator);
    // False when this process does not hold the shortcut (nothing is delivered).
    bool press(const std::string& accelerator);
    std::vector<std::string> registered() const;
    int register_calls() const;

  private:
    EventLoop* loop_;
    mutable std::mutex mutex_;
    std::set<std::string> held_;
    std::set<std::string> elsewhere_;
    ShortcutHandler handler_;
    int register_calls_ = 0;
};

}  // namespace tolvane::platform::fake
