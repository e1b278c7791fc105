#pragma once
// Plain value types shared by every platform interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::platform {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Position {
    double x = 0;
    double y = 0;
    bool operator==(const Position&) const = default;
};

struct Rect {
    Position position;
    Size size;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    std::string name;
    Rect area;
    Rect work_area;
    double scale_factor = 1.0;
};

struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // 8-bit RGBA, rows from the top
};

enum class PageLoad { Started, Finished };

}  // namespace tolvane::platform
