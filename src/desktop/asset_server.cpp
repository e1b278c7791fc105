/*
 * Answers requests on the page's scheme from a pair of callbacks. A request path is first mapped
 * to an asset path, and that mapped path then selects the bytes, the media type and, for HTML, the
 * policy header. The handler owns its source, but the callbacks made by `asset_source` hold the
 * context by reference and read it on each request.
 */
#include "src/desktop/asset_server.hpp"

#include <array>
#include <utility>

namespace tolvane::desktop {

AssetSource asset_source(const config::ShellContext& ctx) {
    AssetSource source;
    source.file = [&ctx](std::string_view path) -> std::optional<std::string> {
        // Without an asset table each lookup is a miss, which the handler turns into a 404.
        if (!ctx.assets) return std::nullopt;
        return config::asset(*ctx.assets, path);
    };
    source.policy = [&ctx](std::string_view document) {
        return config::content_security_policy(ctx, document);
    };
    return source;
}

std::string asset_path(std::string_view request_path) {
    // The scheme hands over the path; a query or fragment does not name another file.
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    if (request_path.empty() || request_path == "/") return "/index.html";
    // With no slash, `rfind` gives npos and npos + 1 wraps to 0, so the whole path is the last
    // segment. Only a dot in that segment counts: "/v1.2/about" gets the index, while
    // "/js/app.js?v=2" gives "/js/app.js".
    std::string_view last = request_path.substr(request_path.rfind('/') + 1);
    if (last.find('.') == std::string_view::npos) return "/index.html";
    return std::string(request_path);
}

std::string_view media_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    // The comparison is case-sensitive. The leading dots make the order of the entries irrelevant:
    // "a.mjs" does not end with ".js".
    for (const auto& [ext, type] : types) {
        if (path.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

platform::SchemeHandler asset_handler(AssetSource source) {
    return [source = std::move(source)](const std::string& request_path) {
        std::string path = asset_path(request_path);
        platform::SchemeResponse response;
        auto body = source.file ? source.file(path) : std::nullopt;
        if (!body) {
            response.status = 404;
            response.mime = "text/plain";
            response.body = "Not Found";
            return response;
        }
        response.mime = std::string(media_type(path));
        response.body = std::move(*body);
        // The mapped path decides, so a route such as "/settings" carries the policy of
        // "/index.html".
        if (path.ends_with(".html") && source.policy) {
            response.headers.emplace_back("Content-Security-Policy", source.policy(path));
        }
        return response;
    };
}

}  // namespace tolvane::desktop
