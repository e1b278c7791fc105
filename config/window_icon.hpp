#pragma once
// The program icon's pixels, decoded from icons/32x32.png when the program is built.

#include <cstdint>
#include <span>

namespace tolvane::config {

struct CompiledIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // 8-bit RGBA, rows from the top; empty if undecodable
};

CompiledIcon compiled_window_icon();

}  // namespace tolvane::config
