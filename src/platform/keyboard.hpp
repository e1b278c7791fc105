#pragma once
// Key state and simulated key presses, with Windows virtual-key codes as the key names.
// Threads: any thread may call.

#include <cstdint>
#include <vector>

namespace tolvane::platform {

namespace vk {
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kLeftWin = 0x5B;
inline constexpr std::uint16_t kRightWin = 0x5C;
inline constexpr std::uint16_t kLeftShift = 0xA0;
inline constexpr std::uint16_t kRightShift = 0xA1;
inline constexpr std::uint16_t kLeftControl = 0xA2;
inline constexpr std::uint16_t kRightControl = 0xA3;
inline constexpr std::uint16_t kLeftAlt = 0xA4;
inline constexpr std::uint16_t kRightAlt = 0xA5;
// Unassigned: a press of it keeps a released Alt or Win key from opening a menu.
inline constexpr std::uint16_t kUnassigned = 0xE8;
inline constexpr std::uint16_t kC = 0x43;
inline constexpr std::uint16_t kV = 0x56;
}  // namespace vk

struct KeyRecord {
    std::uint16_t vk = 0;
    bool up = false;
    bool extended = false;
    bool operator==(const KeyRecord&) const = default;
};

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    virtual bool is_key_down(std::uint16_t vk) = 0;
    // Sends the records as one batch, in order.
    virtual void send(const std::vector<KeyRecord>& batch) = 0;
};

}  // namespace tolvane::platform
