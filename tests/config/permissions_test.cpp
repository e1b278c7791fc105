/*
 * Checks which commands a window may call and which addresses those commands may reach.
 * resolve_command looks up the full command key and keeps the grants that fit the window and the
 * origin; url_in_scope then holds the address against the allow and deny patterns of the scopes it
 * returned. The first tests go through the real tables from build_permissions(). The last two call
 * the pattern matcher and the address parser directly, since every scope decision depends on the
 * normal form they work with.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/permissions.hpp"
#include "config/url.hpp"

namespace tolvane::config {
namespace {

class PermissionTables : public ::testing::Test {
  protected:
    const Permissions p = build_permissions();

    // The defaults describe the usual caller, a local page in the overlay window, so a test names
    // only what differs.
    bool granted(const std::string& key, const std::string& window = "overlay",
                 bool local = true) const {
        return resolve_command(p, key, window, local).has_value();
    }
    // Both stages must agree: the command has to be granted and the address in scope. A command
    // that is not granted gives false before its scopes are looked at.
    bool fetch_allowed(const std::string& key, const std::string& url) const {
        const auto r = resolve_command(p, key, "overlay", true);
        return r && url_in_scope(r->scopes, url);
    }
};

TEST_F(PermissionTables, HoldTheManifestsAndTheOverlaysAllowlist) {
    // Exact totals, so a permission added to or dropped from the tables shows up here even if no
    // case below names it; the numbers change together with the tables.
    EXPECT_EQ(p.manifests.size(), 19u);
    EXPECT_EQ(p.allowed.size(), 119u);
    // With no deny entries, a refused command is one that has no grant.
    EXPECT_TRUE(p.denied.empty());
    EXPECT_FALSE(p.app_commands_have_permissions);
    for (const auto& [key, grants] : p.allowed) {
        // An entry with an empty grant list would pass the loop below without being checked.
        ASSERT_FALSE(grants.empty()) << key;
        for (const auto& g : grants) {
            EXPECT_EQ(g.windows, std::vector<std::string>{"overlay"}) << key;
            EXPECT_TRUE(g.local_origin) << key;
        }
    }
}

TEST_F(PermissionTables, GrantOnlyWhatThePageUses) {
    struct Case {
        const char* key;
        bool granted;
    };
    // The refused rows name neighbours of granted commands: restart is allowed and exit is not,
    // and text may be written to the clipboard but not read from it.
    const Case cases[] = {
        {"plugin:process|restart", true},
        {"plugin:process|exit", false},
        {"plugin:dialog|open", true},
        {"plugin:dialog|save", true},
        {"plugin:dialog|message", false},
        {"plugin:dialog|ask", false},
        {"plugin:window|set_position", true},
        {"plugin:window|start_dragging", true},
        {"plugin:window|is_visible", true},
        {"plugin:window|close", false},
        {"plugin:window|set_resizable", false},
        {"plugin:event|listen", true},
        {"plugin:app|version", true},
        {"plugin:app|app_hide", false},
        {"plugin:fs|read_text_file", true},
        {"plugin:fs|write_file", false},
        {"plugin:fs|remove", false},
        {"plugin:clipboard-manager|write_text", true},
        {"plugin:clipboard-manager|read_text", false},
        {"plugin:global-shortcut|register", false},
        {"plugin:opener|open_path", false},
        {"plugin:updater|download_and_install", true},
        {"plugin:webview|create_webview_window", false},
        // keyed by the full key, nothing else
        {"plugin:window", false},
        {"window|show", false},
        {"plugin:core:window|show", false},
        {"get_setting", false},
    };
    for (const auto& c : cases) EXPECT_EQ(granted(c.key), c.granted) << c.key;
}

TEST_F(PermissionTables, RefuseOtherWindowsAndRemoteOrigins) {
    EXPECT_TRUE(granted("plugin:window|show", "overlay", true));
    EXPECT_FALSE(granted("plugin:window|show", "settings", true));
    // The window label is compared whole, so "overlay" does not cover "overlay2".
    EXPECT_FALSE(granted("plugin:window|show", "overlay2", true));
    EXPECT_FALSE(granted("plugin:window|show", "", true));
    // The right window is not enough; a page from a remote origin is refused there too.
    EXPECT_FALSE(granted("plugin:window|show", "overlay", false));
    EXPECT_FALSE(granted("plugin:http|fetch", "overlay", false));
}

TEST_F(PermissionTables, HttpCommandsHaveSeparateScopesWithTheSameLists) {
    const char* keys[] = {"plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_send",
                          "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body"};
    // Scope ids count up in the order of these keys, 2 to 6; id 1 belongs to the opener's scope.
    std::uint64_t id = 2;
    for (const char* key : keys) {
        // at() throws when a key has no entry, which fails the test on the spot.
        const auto& grants = p.allowed.at(key);
        ASSERT_EQ(grants.size(), 1u) << key;
        EXPECT_EQ(grants[0].scope_id, id) << key;
        const auto& scope = p.command_scopes.at(id);
        EXPECT_EQ(scope.allow, p.command_scopes.at(2).allow);
        EXPECT_EQ(scope.deny, p.command_scopes.at(2).deny);
        ++id;
    }
}

TEST_F(PermissionTables, HttpScopeAdmitsProvidersAndRefusesMetadataServices) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // The allow patterns admit the refused http and https hosts as well, so a deny match has to
    // win. Matching works on the parsed host, which makes different spellings equal: 2852039166 is
    // 169 x 2^24 + 254 x 2^16 + 169 x 2^8 + 254, the last part of 169.254.43518 is 169 x 256 +
    // 254, and octal 0251 is 169. The host starts after the "@", so the same digits placed before
    // it are only a user name.
    const Case cases[] = {
        // local model servers and any https address, any port
        {"http://127.0.0.1:11434/api/tags", true},
        {"http://localhost:1234/v1/models", true},
        {"https://api.openai.com/v1/chat/completions", true},
        {"https://example.com:8443/x?y#z", true},
        {"http://[::1]:11434/", true},
        // the instance-metadata services on every port and spelling
        {"http://169.254.169.254/latest/meta-data/", false},
        {"http://169.254.169.254:80/", false},
        {"http://169.254.169.254:8080/", false},
        {"https://169.254.169.254/", false},
        {"https://169.254.169.254:8443/", false},
        {"HTTP://169.254.169.254/", false},
        {"http://169.254.169.254./", false},
        {"http://2852039166/", false},
        {"http://0xa9.0xfe.0xa9.0xfe/", false},
        {"http://0251.0376.0251.0376/", false},
        {"http://169.254.43518/", false},
        {"http://%31%36%39.254.169.254/", false},
        {"http://user:pw@169.254.169.254/", false},
        {"http:\\\\169.254.169.254\\latest", false},
        {"http://metadata.google.internal/computeMetadata/v1/", false},
        {"http://METADATA.google.internal:8080/", false},
        {"https://metadata.google.internal/", false},
        {"http://100.100.100.200/latest/meta-data/", false},
        {"http://100.100.100.200:8080/", false},
        {"http://[fd00:ec2::254]/latest/meta-data/", false},
        {"http://[FD00:0EC2:0:0:0:0:0:0254]:80/", false},
        // user info is not the host
        {"http://169.254.169.254@example.com/", true},
        // other schemes and garbage
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"ws://localhost:11434/", false},
        {"not a url", false},
        {"http://", false},
        {"http://exa mple.com/", false},
        {"http://example.com:99999/", false},
        {"http://b\xc3\xbc"
         "cher.example/",
         false},
    };
    // The two commands have scopes of their own, so each must be tested against the full list.
    for (const char* key : {"plugin:http|fetch", "plugin:http|fetch_send"}) {
        for (const auto& c : cases)
            EXPECT_EQ(fetch_allowed(key, c.url), c.allowed) << key << " " << c.url;
    }
}

TEST_F(PermissionTables, OpenerOpensWebMailAndPhoneLinksOnly) {
    const auto& grants = p.allowed.at("plugin:opener|open_url");
    ASSERT_EQ(grants.size(), 2u);
    // The first grant carries no scope and the second carries scope 1, so the addresses below are
    // decided by the second alone.
    EXPECT_FALSE(grants[0].scope_id);
    EXPECT_EQ(grants[1].scope_id, 1u);

    struct Case {
        const char* url;
        bool allowed;
    };
    // A scheme is admitted only if a pattern names it; there is no general rule that would let an
    // unknown scheme through.
    const Case cases[] = {
        {"https://tolvane.app/help", true},
        {"http://example.com/", true},
        {"mailto:someone@example.com", true},
        {"tel:+4912345", true},
        {"x-apple.systempreferences:com.apple.preference.security", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"data:text/html,hi", false},
        {"smb://host/share", false},
    };
    for (const auto& c : cases) {
        // The helper is not tied to HTTP: it resolves whatever key it is given and tests the
        // address against the scopes found.
        EXPECT_EQ(fetch_allowed("plugin:opener|open_url", c.url), c.allowed) << c.url;
    }
}

TEST(UrlPattern, MatchesTheFormsTheTablesUse) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        {"http://*:*", "http://a.example/", true},
        {"http://*:*", "http://a.example:1/", true},
        {"http://*:*", "https://a.example/", false},
        {"http://*", "http://a.example/any/path?q", true},
        {"http://*", "http://a.example:8080/", false},
        {"http://169.254.169.254", "http://169.254.169.254/x", true},
        {"http://169.254.169.254", "http://169.254.169.254:81/x", false},
        {"http://169.254.169.254:80", "http://169.254.169.254/x", true},
        {"http://[fd00\\:ec2\\:\\:254]:*", "http://[fd00:ec2::254]:8080/", true},
        {"http://[fd00\\:ec2\\:\\:254]:*", "http://[fd00:ec2::255]/", false},
        {"http://*.example.com:*", "http://api.example.com/", true},
        {"http://*.example.com:*", "http://example.com/", false},
        {"http://example.com/api/*", "http://example.com/api/tags", true},
        {"http://example.com/api/*", "http://example.com/other", false},
        {"mailto:*", "mailto:a@b", true},
        {"mailto:*", "MAILTO:a@b", true},
        {"mailto:*", "mail:a@b", false},
        {"broken", "http://a/", false},
        {"http://*:*", "", false},
    };
    for (const auto& c : cases) {
        // A pattern or address that cannot be parsed counts as no match and raises no error.
        EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches) << c.pattern << " " << c.url;
    }
}

TEST(ParseUrl, CanonicalisesSchemeHostAndPort) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;  // -1: none
    };
    const Case cases[] = {
        {"HTTPS://Example.COM:443/x", "https", "example.com", -1},
        {"http://example.com:8080", "http", "example.com", 8080},
        {"  http://a.b/\t", "http", "a.b", -1},
        {"http://user:p@ss@host:81/", "http", "host", 81},
        {"http://[0:0:0:0:0:0:0:1]/", "http", "[::1]", -1},
        {"http://[::ffff:127.0.0.1]/", "http", "[::ffff:7f00:1]", -1},
        {"http://[2001:db8:0:0:1:0:0:1]/", "http", "[2001:db8::1:0:0:1]", -1},
        {"http://0x7f.1/", "http", "127.0.0.1", -1},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.url);
        // An ASSERT, because the checks below dereference the result.
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->scheme, c.scheme) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port ? int(*url->port) : -1, c.port) << c.url;
    }
    // A host that ends in a number must be a valid IPv4 address: five parts or a last part of 256
    // refuse the whole address, and it is not treated as a name. "[1:2:3]" has too few groups and
    // no "::" to fill them, and a scheme may not begin with a digit.
    for (const char* bad : {"", "://x", "http://[::1", "http://[1:2:3]/", "http://256.1.1.1.1/",
                            "http://1.2.3.256/", "http://a:b/", "1http://x"}) {
        EXPECT_FALSE(parse_url(bad)) << bad;
    }
}

}  // namespace
}  // namespace tolvane::config
