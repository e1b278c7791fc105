#pragma once
// The simulated Ctrl+key: wait for the user to let go of the shortcut, release what is still
// held, and send Ctrl plus the key, all in one batch. Any thread (it sleeps: not the main one).

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "src/capture/io.hpp"

namespace tolvane::capture {

// Both Alt, both Shift, both Win, both Ctrl keys: what the wait watches.
inline constexpr std::array<std::uint16_t, 8> kWaitKeys = {0xA4, 0xA5, 0xA0, 0xA1,
                                                           0x5B, 0x5C, 0xA2, 0xA3};
// The first six: the Ctrl keys are not let go of, Ctrl is pressed again anyway.
inline constexpr std::array<std::uint16_t, 6> kReleaseKeys = {0xA4, 0xA5, 0xA0, 0xA1, 0x5B, 0x5C};

std::vector<std::uint16_t> held_modifier_keys(Io& io, std::span<const std::uint16_t> keys);
bool wait_modifiers_released(Io& io, std::chrono::milliseconds limit,
                             std::span<const std::uint16_t> keys);
// The batch for Ctrl+key with `held` (of the release list) still down.
std::vector<platform::KeyRecord> ctrl_key_batch(const std::vector<std::uint16_t>& held,
                                                std::uint16_t key);
void send_ctrl_key(Io& io, std::uint16_t key);

}  // namespace tolvane::capture
