#pragma once
// The shared state of the global shortcuts. Each field has its own guard and no operation
// holds two at once: the current accelerator and the pending failure under their mutexes,
// the repeat guard's time under its own; page-loaded and toggle-in-progress are atomic.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/platform/clock.hpp"

namespace tolvane::hotkey {

struct HotkeyRegistrationFailure {
    std::string accelerator;
    std::string error;
    std::optional<std::string> fallback;
    bool operator==(const HotkeyRegistrationFailure&) const = default;
};

nlohmann::ordered_json to_json(const HotkeyRegistrationFailure& failure);

class HotkeyState {
  public:
    HotkeyState() = default;
    // For handing a fresh state to the shell before it is shared; values are copied.
    HotkeyState(HotkeyState&& other) noexcept;
    HotkeyState& operator=(HotkeyState&&) = delete;

    std::optional<std::string> current_accelerator() const;
    void set_current_accelerator(std::optional<std::string> accelerator);
    std::optional<HotkeyRegistrationFailure> pending_failure() const;
    void set_pending_failure(std::optional<HotkeyRegistrationFailure> failure);
    std::optional<HotkeyRegistrationFailure> take_pending_failure();

    // True when the press may go on: none passed in the last 300 ms. A refused press leaves
    // the recorded time as it is.
    bool check_repeat_guard(platform::Clock::time_point now);
    std::optional<platform::Clock::time_point> last_trigger() const;

    std::atomic<bool> frontend_ready{false};
    std::atomic<bool> toggle_busy{false};

  private:
    mutable std::mutex accelerator_mutex_;
    std::optional<std::string> accelerator_;
    mutable std::mutex failure_mutex_;
    std::optional<HotkeyRegistrationFailure> failure_;
    mutable std::mutex trigger_mutex_;
    std::optional<platform::Clock::time_point> last_trigger_;
};

// Holds the toggle-in-progress flag once taken and clears it when destroyed, so every road
// out (an early return, an exception, the end of a task) lets the next press in.
class BusyTicket {
  public:
    // Nullopt when the flag was set already.
    static std::optional<BusyTicket> take(std::atomic<bool>& flag);
    BusyTicket(BusyTicket&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    BusyTicket& operator=(BusyTicket&&) = delete;
    ~BusyTicket();

  private:
    explicit BusyTicket(std::atomic<bool>& flag) : flag_(&flag) {}
    std::atomic<bool>* flag_;
};

}  // namespace tolvane::hotkey
