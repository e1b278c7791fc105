/*
 * Stores the overlay's context, selected text and paste target, and answers the page's commands
 * from them. Getters hand out copies made under the slot's lock, so callers work on their copy
 * with no lock held. Two small helpers format a memory size and a colour.
 */
#include "src/lib/app_state.hpp"

#include <cmath>
#include <cstdio>

namespace tolvane::lib {

// A mutex cannot be moved, so the new object has its own and reads the other's slots through the
// locking getters.
AppState::AppState(AppState&& other) noexcept
    : text_(other.selected_text()), context_(other.context()), target_(other.paste_target()) {}

std::optional<std::string> AppState::selected_text() const {
    std::lock_guard lock(text_mutex_);
    return text_;
}

void AppState::set_selected_text(std::optional<std::string> text) {
    std::lock_guard lock(text_mutex_);
    text_ = std::move(text);
}

std::optional<AppContext> AppState::context() const {
    std::lock_guard lock(context_mutex_);
    return context_;
}

void AppState::set_context(std::optional<AppContext> ctx) {
    std::lock_guard lock(context_mutex_);
    context_ = std::move(ctx);
}

std::optional<WindowHandle> AppState::paste_target() const {
    std::lock_guard lock(target_mutex_);
    return target_;
}

void AppState::set_paste_target(std::optional<WindowHandle> target) {
    std::lock_guard lock(target_mutex_);
    target_ = target;
}

void AppState::clear_app_state() {
    set_context(std::nullopt);
    set_selected_text(std::nullopt);
    set_paste_target(std::nullopt);
}

nlohmann::json get_selected_text(const AppState& state) {
    auto text = state.selected_text();
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json clear_selected_text(AppState& state) {
    state.set_selected_text(std::nullopt);
    return nullptr;
}

nlohmann::json get_active_window(const AppState& state) {
    auto ctx = state.context();
    // Dumping and parsing converts the ordered JSON into the plain type the commands answer with.
    return nlohmann::json::parse(app_context_to_json(ctx ? *ctx : default_app_context()).dump());
}

// Leaves the selected text alone; clear_selected_text handles that slot.
nlohmann::json clear_context(AppState& state) {
    state.set_context(std::nullopt);
    state.set_paste_target(std::nullopt);
    return nullptr;
}

nlohmann::json get_paste_target(const AppState& state) {
    // Null means no target, while an empty string means a target whose context is missing.
    if (!state.paste_target()) return nullptr;
    auto ctx = state.context();
    return ctx ? ctx->app_name : std::string();
}

std::optional<double> memory_gb_from_bytes(std::uint64_t total_bytes) {
    if (total_bytes == 0) return std::nullopt;
    // 16000000000 bytes are about 14.901 GiB; times ten and rounded that is 149, so the answer is
    // 14.9.
    const double gib = static_cast<double>(total_bytes) / 1073741824.0;
    // std::round rounds halves away from zero.
    return std::round(gib * 10.0) / 10.0;
}

std::string accent_hex(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Seven characters and the terminator: 255, 128, 0 gives "#ff8000".
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
    return buf;
}

}  // namespace tolvane::lib
