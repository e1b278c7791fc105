/*
 * Sends Ctrl plus a key while the user may still be holding parts of the shortcut. `send_ctrl_key`
 * polls through `wait_modifiers_released`, reads the keys again and passes what is left to
 * `ctrl_key_batch`, which only builds the records.
 */
#include "src/capture/keys.hpp"

namespace tolvane::capture {

using namespace std::chrono_literals;
namespace vk = platform::vk;

std::vector<std::uint16_t> held_modifier_keys(Io& io, std::span<const std::uint16_t> keys) {
    std::vector<std::uint16_t> held;
    for (auto key : keys)
        if (io.keyboard.is_key_down(key)) held.push_back(key);
    return held;
}

bool wait_modifiers_released(Io& io, std::chrono::milliseconds limit,
                             std::span<const std::uint16_t> keys) {
    const auto deadline = io.clock.now() + limit;
    while (true) {
        // The keys are looked at before the deadline, so a limit of 0 still gets one check.
        if (held_modifier_keys(io, keys).empty()) return true;
        if (io.clock.now() >= deadline) return false;
        io.clock.sleep_for(10ms);
    }
}

std::vector<platform::KeyRecord> ctrl_key_batch(const std::vector<std::uint16_t>& held,
                                                std::uint16_t key) {
    std::vector<platform::KeyRecord> batch;
    bool alt_or_win = false;
    for (auto k : held)
        if (k == vk::kLeftAlt || k == vk::kRightAlt || k == vk::kLeftWin || k == vk::kRightWin)
            alt_or_win = true;
    // On Windows, a lone Alt or Win release can open a menu, so an unassigned key is tapped first.
    // With left Alt held, the batch has seven records: two for the tap, one Alt release, four for
    // Ctrl+key.
    if (alt_or_win) {
        batch.push_back({vk::kUnassigned, false, false});
        batch.push_back({vk::kUnassigned, true, false});
    }
    for (auto k : held) {
        const bool extended =
            k == vk::kLeftWin || k == vk::kRightWin || k == vk::kRightAlt || k == vk::kRightControl;
        batch.push_back({k, true, extended});
    }
    batch.push_back({vk::kControl, false, false});
    batch.push_back({key, false, false});
    batch.push_back({key, true, false});
    batch.push_back({vk::kControl, true, false});
    return batch;
}

void send_ctrl_key(Io& io, std::uint16_t key) {
    wait_modifiers_released(io, 250ms, kWaitKeys);
    io.keyboard.send(ctrl_key_batch(held_modifier_keys(io, kReleaseKeys), key));
}

}  // namespace tolvane::capture
