/*
 * Checks how request paths become responses: which file is served, with what status and type, and
 * which documents carry a Content-Security-Policy header. Two tests call the handler directly on a
 * small in-memory table; the last goes through the app's registered scheme and compares the answer
 * with the embedded page and its script hashes.
 */
#include "src/desktop/asset_server.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/desktop/fixture.hpp"

namespace tolvane::desktop {
namespace {

// Builds a source from a map. The lambda holds its own copy of the map, so the source stays usable
// after the caller's table is gone. The policy text repeats the document path, which lets a test
// see which document the handler asked about.
AssetSource table(std::map<std::string, std::string> files) {
    AssetSource s;
    s.file = [files](std::string_view path) -> std::optional<std::string> {
        auto it = files.find(std::string(path));
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    s.policy = [](std::string_view doc) { return "policy of " + std::string(doc); };
    return s;
}

TEST(AssetServer, RoutesPathsToFilesTheIndexOrA404) {
    auto serve = asset_handler(table({{"/index.html", "<html>"},
                                      {"/_app/x.js", "js"},
                                      {"/favicon.png", "png"},
                                      {"/third-party-licenses.html", "lic"}}));
    // A path whose last part has no extension, such as /settings/general, gets the index, while a
    // missing file with an extension gets a 404. The query is dropped before the lookup, so
    // /_app/x.js?v=2 finds /_app/x.js. Names are case-sensitive, and ".." is not resolved:
    // /_app/../index.html is a 404 although /index.html exists.
    struct Case {
        std::string path;
        int status;
        std::string body, mime;
    } cases[] = {
        {"/", 200, "<html>", "text/html"},
        {"/index.html", 200, "<html>", "text/html"},
        {"/settings", 200, "<html>", "text/html"},
        {"/settings/general", 200, "<html>", "text/html"},
        {"/?q=1", 200, "<html>", "text/html"},
        {"/_app/x.js", 200, "js", "text/javascript"},
        {"/_app/x.js?v=2", 200, "js", "text/javascript"},
        {"/favicon.png", 200, "png", "image/png"},
        {"/third-party-licenses.html", 200, "lic", "text/html"},
        {"/index.htm", 404, "Not Found", "text/plain"},
        {"/INDEX.HTML", 404, "Not Found", "text/plain"},
        {"/missing.js", 404, "Not Found", "text/plain"},
        {"/_app/../index.html", 404, "Not Found", "text/plain"},
    };
    for (const auto& c : cases) {
        auto r = serve(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.mime, c.mime) << c.path;
    }
}

TEST(AssetServer, OnlyHtmlDocumentsCarryTheirOwnPolicy) {
    auto serve = asset_handler(table(
        {{"/index.html", "<html>"}, {"/_app/x.js", "js"}, {"/third-party-licenses.html", "lic"}}));
    auto header = [](const platform::SchemeResponse& r) -> std::string {
        for (const auto& [k, v] : r.headers)
            if (k == "Content-Security-Policy") return v;
        return "<none>";
    };
    EXPECT_EQ(header(serve("/")), "policy of /index.html");
    // The policy belongs to the file that is served, not to the requested path, so /settings gets
    // the one for /index.html.
    EXPECT_EQ(header(serve("/settings")), "policy of /index.html");
    EXPECT_EQ(header(serve("/third-party-licenses.html")), "policy of /third-party-licenses.html");
    EXPECT_EQ(header(serve("/_app/x.js")), "<none>");
    // A path ending in .html is not enough: the 404 answer has no policy.
    EXPECT_EQ(header(serve("/nothing.html")), "<none>");
}

TEST(AssetServer, ServesTheEmbeddedPageWithItsScriptHashesThroughTheScheme) {
    testing::Fixture f;
    auto r = f.desktop.request("tolvane", "/");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, config::asset(config::page_assets(), "/index.html").value());
    // Fatal, because the lines below read element 0.
    ASSERT_EQ(r->headers.size(), 1u);
    EXPECT_EQ(r->headers[0].first, "Content-Security-Policy");
    const std::string& policy = r->headers[0].second;
    EXPECT_EQ(policy, config::content_security_policy(f.app->context(), "/index.html"));
    auto hashes = config::csp_hashes(config::page_assets(), "/index.html");
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(hashes.empty());
    // Cuts out the script-src directive alone, up to the next semicolon or the end of the text, so
    // a hash in another directive does not count. If the directive is missing, substr throws and
    // the test fails.
    std::string script_src = policy.substr(policy.find("script-src"));
    script_src = script_src.substr(0, script_src.find(';'));
    for (const auto& h : hashes) {
        // Hashes of other kinds are passed over, since they are not expected in script-src.
        if (h.kind == config::CspHash::Kind::Script) {
            EXPECT_NE(script_src.find(h.source), std::string::npos) << h.source;
        }
    }
    EXPECT_EQ(f.desktop.request("tolvane", "/no-such-file.js")->status, 404);
}

}  // namespace
}  // namespace tolvane::desktop
