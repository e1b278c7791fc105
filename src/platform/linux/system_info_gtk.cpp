// Physical memory from /proc/meminfo; the accent colour is the GTK theme's selection
// background ("theme_selected_bg_color"), read on the main thread.

#include <gtk/gtk.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "src/platform/linux/shell_services_linux.hpp"

namespace tolvane::platform::linux_backend {
namespace {

class GtkSystemInfo final : public SystemInfo {
  public:
    // Reads name, number and unit in turn: "MemTotal: 2048 kB" gives 2048 * 1024 = 2097152 bytes.
    // Linux writes MemTotal first, so the loop ends before lines that have no unit. An unreadable
    // file gives nullopt.
    std::optional<std::uint64_t> total_memory_bytes() override {
        std::ifstream in("/proc/meminfo");
        std::string key;
        std::uint64_t kib = 0;
        std::string unit;
        while (in >> key >> kib >> unit) {
            if (key == "MemTotal:") return kib * 1024;
        }
        return std::nullopt;
    }

    std::expected<Rgb, std::string> accent_color() override {
        // The label is never shown; it serves only to obtain a style context with the current
        // theme.
        GtkWidget* probe = gtk_label_new(nullptr);
        if (probe == nullptr || gdk_screen_get_default() == nullptr) {
            if (probe != nullptr) gtk_widget_destroy(probe);
            return std::unexpected(std::string("Failed to create UISettings: no GTK screen"));
        }
        // A new widget has a floating reference. Sinking it makes it ours, so the unref below
        // frees the probe; the lookup has to come before that.
        g_object_ref_sink(probe);
        GtkStyleContext* style = gtk_widget_get_style_context(probe);
        GdkRGBA color{};
        gboolean found = gtk_style_context_lookup_color(style, "theme_selected_bg_color", &color);
        g_object_unref(probe);
        if (!found)
            return std::unexpected(std::string(
                "Failed to get accent color: the theme has no theme_selected_bg_color"));
        // Clamped first, so the result fits a byte: 0.5 gives 127.5, rounded to 128, and 1.2 gives
        // 255.
        auto channel = [](double v) {
            return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        };
        return Rgb{channel(color.red), channel(color.green), channel(color.blue)};
    }
};

}  // namespace

std::unique_ptr<SystemInfo> make_system_info() {
    return std::make_unique<GtkSystemInfo>();
}

}  // namespace tolvane::platform::linux_backend
