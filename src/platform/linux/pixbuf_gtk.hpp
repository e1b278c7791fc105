/*
 * Copies the icon's tightly packed RGBA pixels into a newly allocated GdkPixbuf, which the caller
 * owns and must unref.
 */
#pragma once
// The program's RGBA icon as a GdkPixbuf (main thread). A malformed buffer gives no pixbuf.

#include <cstdint>
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "src/platform/types.hpp"

namespace tolvane::platform::linux_backend {

inline GdkPixbuf* pixbuf_from(const Rgba& icon) {
    // Widened to size_t before multiplying; a 32 by 32 icon must have exactly 4096 bytes.
    const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != expected) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                       static_cast<int>(icon.height));
    if (pixbuf == nullptr) return nullptr;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* dst = gdk_pixbuf_get_pixels(pixbuf);
    // Copied row by row because GdkPixbuf may pad its rows, making the stride larger than width
    // times 4.
    for (std::uint32_t row = 0; row < icon.height; ++row) {
        std::memcpy(dst + std::size_t(row) * stride,
                    icon.pixels.data() + std::size_t(row) * icon.width * 4,
                    std::size_t{icon.width} * 4);
    }
    return pixbuf;
}

}  // namespace tolvane::platform::linux_backend
