#pragma once
// Facts about the machine for the page: physical memory and the desktop's accent colour.
// Memory on any thread; the accent colour on the main thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tolvane::platform {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

class SystemInfo {
  public:
    virtual ~SystemInfo() = default;
    // Total physical memory in bytes; nullopt when it cannot be read.
    virtual std::optional<std::uint64_t> total_memory_bytes() = 0;
    // The error text is the whole answer the page gets.
    virtual std::expected<Rgb, std::string> accent_color() = 0;
};

}  // namespace tolvane::platform
