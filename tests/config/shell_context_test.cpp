/*
 * Builds the desktop shell's context from the page assets and compares it with literal values, so
 * a changed setting has to be changed here too. The fixture builds a fresh context for each of its
 * tests; what they share is libsodium, set up once before the first of them. The content security
 * policy comes from a separate call per page, which joins the context's directives with hashes
 * found in its assets. The last test takes another route to the same context, through a builder
 * that reports failure as a value.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "config/shell_context.hpp"

namespace tolvane::config {
namespace {

// Decoded data is shorter than its base64 form, so a buffer of the input's size is enough and is
// cut to the true length at the end. Failure gives an empty string, so callers have to check the
// content they get.
std::string base64_decode(std::string_view b64) {
    std::string out(b64.size(), '\0');
    std::size_t len = 0;
    // With no characters to ignore and no end pointer, libsodium refuses the whole string if any
    // part of it is not standard, padded base64. One line feed at the end is enough to make it
    // fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                          b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return {};
    }
    out.resize(len);
    return out;
}

class ShellContextTest : public ::testing::Test {
  protected:
    // sodium_init returns 1 when the library is already set up, so only a negative result counts
    // as failure.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
    // GoogleTest makes a new fixture object per test, so no test sees another's context. It is
    // const: a test that needs a changed one works on a copy.
    const ShellContext ctx = build_shell_context(page_assets());
};

TEST_F(ShellContextTest, PackageIdentity) {
    EXPECT_EQ(ctx.package.product_name, "Tolvane");
    EXPECT_EQ(ctx.package.version, "1.0.0");
    EXPECT_EQ(ctx.package.identifier, "com.tolvane.desktop");
    EXPECT_EQ(ctx.package.description,
              "AI-powered writing assistant that appears anywhere with a keyboard shortcut");
}

TEST_F(ShellContextTest, OneHiddenFramelessOverlayWithinItsLimits) {
    // Has to stop the test, because windows[0] of an empty list is undefined.
    ASSERT_EQ(ctx.windows.size(), 1u);
    const WindowConfig& w = ctx.windows[0];
    EXPECT_EQ(w.label, "overlay");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Tolvane");
    EXPECT_EQ(w.width, 600);
    EXPECT_EQ(w.height, 480);
    EXPECT_EQ(w.min_width, 480);
    EXPECT_EQ(w.min_height, 320);
    EXPECT_EQ(w.max_width, 1200);
    EXPECT_EQ(w.max_height, 1000);
    // No coordinates are set; the window is placed by center instead.
    EXPECT_FALSE(w.x);
    EXPECT_FALSE(w.y);
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_FALSE(w.always_on_bottom);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.focus);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.use_https_scheme);
    EXPECT_TRUE(w.general_autofill_enabled);
}

TEST_F(ShellContextTest, PolicyAddsScriptHashesAndLeavesStyleSrcAsWritten) {
    // Taken from the same assets as the policy, so the expected text follows the page when its
    // scripts change. The space before each hash lets the list follow 'self' directly.
    std::string hashes;
    for (const auto& h : csp_hashes(page_assets(), "/index.html")) {
        hashes += " " + std::string(h.source);
    }
    // Compared as one string, which also fixes the alphabetical order of the directives and the
    // missing semicolon after the last one.
    EXPECT_EQ(content_security_policy(ctx, "/index.html"),
              "base-uri 'none'; "
              "connect-src 'self' ipc: http://ipc.localhost http://localhost:* "
              "http://127.0.0.1:*; "
              "default-src 'self'; font-src 'self' data:; form-action 'none'; "
              "frame-src 'self'; "
              "img-src 'self' data: blob: asset: http://asset.localhost; "
              "object-src 'none'; "
              "script-src 'self'" +
                  hashes +
                  "; "
                  "style-src 'self' 'unsafe-inline'");
    // Browsers ignore 'unsafe-inline' in a directive that also carries a hash. Listing style-src
    // here keeps hashes out of it, so inline styles go on working.
    EXPECT_EQ(ctx.security.dangerous_disable_asset_csp_modification,
              std::vector<std::string>{"style-src"});
}

TEST_F(ShellContextTest, StyleHashesNeverReachStyleSrc) {
    const CspHash hashes[] = {{CspHash::Kind::Script, "'sha256-script'"},
                              {CspHash::Kind::Style, "'sha256-style'"}};
    EmbeddedAssets assets{};
    assets.global_hashes = hashes;
    ShellContext copy = ctx;
    // The copy now points at a local object, so assets and hashes must outlive the policy call.
    copy.assets = &assets;
    const std::string policy = content_security_policy(copy, "/index.html");
    // The semicolon straight after the script hash shows that nothing else was added to
    // script-src. The style hash must be missing from the whole policy, not just from style-src.
    EXPECT_NE(policy.find("script-src 'self' 'sha256-script';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("sha256-style"), std::string::npos) << policy;
}

TEST_F(ShellContextTest, UpdaterUsesOurEndpointAndAMinisignPublicKey) {
    const auto& updater = ctx.plugins.at("updater");
    EXPECT_EQ(updater.at("active"), true);
    EXPECT_EQ(updater.at("dialog"), false);
    EXPECT_EQ(updater.at("endpoints"),
              nlohmann::json::array({"https://releases.tolvane.app/desktop/latest.json"}));
    // There are two layers of base64: the setting encodes a whole key file, and the second line of
    // that file is base64 again.
    const std::string pubkey = updater.at("pubkey");
    EXPECT_EQ(pubkey.size(), 152u);

    // A comment line, then "Ed", an 8-byte key id and a 32-byte Ed25519 key in base64.
    const std::string file = base64_decode(pubkey);
    const std::size_t newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: "));
    std::string key_line = file.substr(newline + 1);
    ASSERT_TRUE(key_line.ends_with("\n"));
    // The strict decoder would refuse the line feed, so it goes before the second decode.
    key_line.pop_back();
    const std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST_F(ShellContextTest, BuildAndBundleSettings) {
    EXPECT_EQ(ctx.build.dev_url, "http://localhost:1420/");
    EXPECT_EQ(ctx.build.frontend_dist, "../build");
    EXPECT_EQ(ctx.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.icns",
                                                          "icons/icon.ico"}));
    EXPECT_EQ(ctx.permissions.allowed.size(), 119u);
    // Compares addresses: the context must refer to the very object it was built from.
    EXPECT_EQ(ctx.assets, &page_assets());
}

TEST_F(ShellContextTest, DefaultWindowIconIsThe32PixelProgramIcon) {
    ASSERT_TRUE(ctx.default_window_icon);
    const Icon& icon = *ctx.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // Four bytes per pixel make 32 * 32 * 4 = 4096. This must hold before the two reads below.
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    // Transparent corners around an opaque middle.
    EXPECT_EQ(icon.rgba[3], 0);
    // Row 16, column 16: (16 * 32 + 16) * 4 + 3 = 2115 is that pixel's alpha byte, as index 3 is
    // the first pixel's.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

// A plain TEST, so no fixture context is built beside the one this call returns.
TEST(BigStack, BuildsTheSameContextOnItsOwnThread) {
    const auto ctx = build_shell_context_on_big_stack(page_assets());
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->package.version, "1.0.0");
    EXPECT_EQ(ctx->windows.at(0).label, "overlay");
    EXPECT_EQ(ctx->assets, &page_assets());
}

}  // namespace
}  // namespace tolvane::config
