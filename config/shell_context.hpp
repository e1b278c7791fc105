#pragma once
// The compiled-in application configuration handed to the desktop shell at start-up.
// Built once on a thread of its own, read-only afterwards.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.hpp"
#include "config/permissions.hpp"

namespace tolvane::config {

struct PackageInfo {
    std::string product_name;  // "Tolvane"
    std::string version;       // "1.0.0"
    std::string identifier;    // "com.tolvane.desktop"
    std::string description;
    std::string author;
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool create = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool maximizable = true, minimizable = true, closable = true;
    bool maximized = false, fullscreen = false;
    bool focus = true, focusable = true;
    bool drag_drop_enabled = true;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool general_autofill_enabled = true;
};

struct SecurityConfig {
    // directive -> sources, in directive order
    std::map<std::string, std::string> csp;
    // directives served exactly as written
    std::vector<std::string> dangerous_disable_asset_csp_modification;
};

struct BuildConfig {
    std::string dev_url;        // "http://localhost:1420/"
    std::string frontend_dist;  // "../build"
};

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows from the top
};

struct ShellContext {
    PackageInfo package;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    std::vector<std::string> bundle_icons;
    std::map<std::string, nlohmann::json>
        plugins;  // "updater" -> {active, dialog, endpoints, pubkey}
    std::optional<Icon> default_window_icon;
    Permissions permissions;
    const EmbeddedAssets* assets = nullptr;
};

ShellContext build_shell_context(const EmbeddedAssets& assets);

// The error text when the builder's thread cannot be started; start-up ends with it.
inline constexpr std::string_view kBigStackThreadError = "unable to create thread with 8MiB stack";

// build_shell_context on a thread of its own with an 8 MiB stack, joined at once. Answers
// kBigStackThreadError when the thread cannot be created, another text when the builder
// itself failed (start-up then exits with code 101).
std::expected<ShellContext, std::string> build_shell_context_on_big_stack(
    const EmbeddedAssets& assets);

// The policy header value for a document: every directive, with the document's script
// hashes added to "script-src" (and "style-src" left exactly as written).
std::string content_security_policy(const ShellContext& ctx, std::string_view document_path);

}  // namespace tolvane::config
