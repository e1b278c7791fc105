#pragma once
// The overlay's state while summoned. Each slot has a mutex of its own, held only to read,
// copy or replace that slot; no code holds two of them at once, so a reader may see one
// slot updated before another.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/lib/app_context.hpp"

namespace tolvane::lib {

// An opaque window id of the platform layer (the window to paste into).
using WindowHandle = std::uint64_t;

class AppState {
  public:
    AppState() = default;
    // For handing a fresh state to the shell before it is shared; the slots are copied.
    AppState(AppState&& other) noexcept;
    AppState& operator=(AppState&&) = delete;

    std::optional<std::string> selected_text() const;
    void set_selected_text(std::optional<std::string> text);
    std::optional<AppContext> context() const;
    void set_context(std::optional<AppContext> ctx);
    std::optional<WindowHandle> paste_target() const;
    void set_paste_target(std::optional<WindowHandle> target);

    // Context, then selected text, then paste target.
    void clear_app_state();

  private:
    mutable std::mutex text_mutex_;
    std::optional<std::string> text_;
    mutable std::mutex context_mutex_;
    std::optional<AppContext> context_;
    mutable std::mutex target_mutex_;
    std::optional<WindowHandle> target_;
};

// The bodies of the overlay-state commands; each answers the page's JSON value.
nlohmann::json get_selected_text(const AppState& state);
nlohmann::json clear_selected_text(AppState& state);
nlohmann::json get_active_window(const AppState& state);
nlohmann::json clear_context(AppState& state);
nlohmann::json get_paste_target(const AppState& state);

// Total physical memory in GiB with one decimal (halves away from zero); nullopt for 0.
std::optional<double> memory_gb_from_bytes(std::uint64_t total_bytes);

// "#rrggbb" in lower case.
std::string accent_hex(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace tolvane::lib
