// Threading: build_shell_context_on_big_stack runs the builder on a thread of its own and
// joins it before returning; the finished record is read-only and shared by every thread.

#include "config/shell_context.hpp"

#include <pthread.h>

#include <exception>

#include "config/window_icon.hpp"

namespace tolvane::config {
namespace {

// This is the one address in the updater's endpoint list, and build_shell_context copies it into
// the plugin's JSON.
constexpr std::string_view kUpdateEndpoint = "https://releases.tolvane.app/desktop/latest.json";
// A minisign public-key file (comment line and key line), base64. The signing key is kept
// by whoever publishes releases, never in this repository.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDdBQjY3MDRCQkY1QTdGOQpSV1Q1cC9XN0JHZX"
    "JCK2FHeEtRUG5UNGR1NjJmM2FxS2M1U0FnU1E2aURPaXNZbm9obkhIUUpvQwo=";

// The label is the name that permission grants match with their window patterns, so renaming the
// window can change which commands it may call. Sizes may range from 480 by 320 up to 1200 by
// 1000.
WindowConfig overlay_window() {
    WindowConfig w;
    w.label = "overlay";
    w.url = "index.html";
    w.title = "Tolvane";
    w.width = 600;
    w.height = 480;
    w.min_width = 480;
    w.min_height = 320;
    w.max_width = 1200;
    w.max_height = 1000;
    w.center = true;
    w.create = true;
    // The window is created at start-up but not shown, so it has to be made visible explicitly
    // later.
    w.visible = false;
    w.decorations = false;
    w.transparent = true;
    w.shadow = true;
    w.always_on_top = true;
    w.always_on_bottom = false;
    w.skip_taskbar = true;
    w.resizable = false;
    w.maximizable = true;
    w.minimizable = true;
    w.closable = true;
    w.maximized = false;
    w.fullscreen = false;
    w.focus = true;
    w.focusable = true;
    w.drag_drop_enabled = true;
    w.visible_on_all_workspaces = false;
    w.content_protected = false;
    w.incognito = false;
    w.zoom_hotkeys_enabled = false;
    w.browser_extensions_enabled = false;
    w.use_https_scheme = false;
    w.general_autofill_enabled = true;
    return w;
}

// Copies the compiled-in pixels into an owned Icon, or answers nullopt when a side is zero or the
// byte count is not four per pixel. A 32 by 32 icon must hold exactly 4096 bytes. The cast comes
// first so that the product is computed in size_t.
std::optional<Icon> default_icon() {
    const CompiledIcon compiled = compiled_window_icon();
    const std::size_t expected = static_cast<std::size_t>(compiled.width) * compiled.height * 4;
    if (compiled.width == 0 || compiled.height == 0 || compiled.rgba.size() != expected) {
        return std::nullopt;
    }
    return Icon{compiled.width, compiled.height,
                std::vector<std::uint8_t>(compiled.rgba.begin(), compiled.rgba.end())};
}

// Carries the input to the builder's thread and the result back. After the join, an empty context
// means the build threw and error holds the text.
struct BuildJob {
    const EmbeddedAssets* assets;
    std::optional<ShellContext> context;
    std::string error;
};

// Thread entry point. Both handlers are needed because an exception leaving a thread's start
// function would end the process; here it becomes text in the job instead.
void* run_build(void* arg) {
    auto* job = static_cast<BuildJob*>(arg);
    try {
        job->context = build_shell_context(*job->assets);
    } catch (const std::exception& e) {
        job->error = std::string("building the shell context failed: ") + e.what();
    } catch (...) {
        job->error = "building the shell context failed";
    }
    return nullptr;
}

}  // namespace

// The result keeps a pointer to assets, not a copy, so the assets must outlive the context.
ShellContext build_shell_context(const EmbeddedAssets& assets) {
    ShellContext ctx;
    ctx.package = {"Tolvane", "1.0.0", "com.tolvane.desktop",
                   "AI-powered writing assistant that appears anywhere with a keyboard shortcut",
                   "Tolvane"};
    ctx.windows.push_back(overlay_window());

    auto& csp = ctx.security.csp;
    csp["base-uri"] = "'none'";
    csp["connect-src"] = "'self' ipc: http://ipc.localhost http://localhost:* http://127.0.0.1:*";
    csp["default-src"] = "'self'";
    csp["font-src"] = "'self' data:";
    csp["form-action"] = "'none'";
    csp["frame-src"] = "'self'";
    csp["img-src"] = "'self' data: blob: asset: http://asset.localhost";
    csp["object-src"] = "'none'";
    csp["script-src"] = "'self'";
    csp["style-src"] = "'self' 'unsafe-inline'";
    // Browsers ignore 'unsafe-inline' once a hash stands in the same directive, so adding hashes
    // to style-src would block the inline styles it allows.
    ctx.security.dangerous_disable_asset_csp_modification = {"style-src"};

    ctx.build = {"http://localhost:1420/", "../build"};
    ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.icns", "icons/icon.ico"};
    // The pairs become a JSON object because each starts with a string; the endpoints are wrapped
    // explicitly so that a single address is still an array.
    ctx.plugins["updater"] = {
        {"active", true},
        {"dialog", false},
        {"endpoints", nlohmann::json::array({std::string(kUpdateEndpoint)})},
        {"pubkey", std::string(kUpdatePublicKey)},
    };
    ctx.default_window_icon = default_icon();
    ctx.permissions = build_permissions();
    ctx.assets = &assets;
    return ctx;
}

// Joins the directives in map order, as in "base-uri 'none'; connect-src ...", adding the
// document's hashes to a script or style directive only when it is not on the kept list.
std::string content_security_policy(const ShellContext& ctx, std::string_view document_path) {
    const auto& kept = ctx.security.dangerous_disable_asset_csp_modification;
    auto may_amend = [&kept](std::string_view directive) {
        for (const auto& d : kept) {
            if (d == directive) return false;
        }
        return true;
    };
    std::vector<CspHash> hashes;
    if (ctx.assets) hashes = csp_hashes(*ctx.assets, document_path);

    std::string out;
    for (const auto& [directive, sources] : ctx.security.csp) {
        std::string value = sources;
        const bool script = directive == "script-src";
        const bool style = directive == "style-src";
        if ((script || style) && may_amend(directive)) {
            for (const auto& h : hashes) {
                // For script-src this picks the script hashes, and for style-src the ones that are
                // not script hashes.
                if ((h.kind == CspHash::Kind::Script) == script) {
                    value += ' ';
                    value += h.source;
                }
            }
        }
        if (!out.empty()) out += "; ";
        out += directive;
        out += ' ';
        out += value;
    }
    return out;
}

std::expected<ShellContext, std::string> build_shell_context_on_big_stack(
    const EmbeddedAssets& assets) {
    constexpr std::size_t kStack = 8 * 1024 * 1024;
    // The job lives on this stack frame while the other thread writes to it, which works only
    // because the join below comes before every return that follows a successful start.
    BuildJob job{&assets, std::nullopt, {}};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::unexpected(std::string(kBigStackThreadError));
    pthread_t thread;
    // The outcome is stored first so that the attributes are destroyed on both paths; a refused
    // stack size means no thread is started.
    const bool created = pthread_attr_setstacksize(&attr, kStack) == 0 &&
                         pthread_create(&thread, &attr, &run_build, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created) return std::unexpected(std::string(kBigStackThreadError));
    pthread_join(thread, nullptr);
    if (!job.context) return std::unexpected(job.error);
    return std::move(*job.context);
}

}  // namespace tolvane::config
