#pragma once
// Serves the page from the embedded asset table on our own scheme. "/" and paths without a
// file extension are the single-page app's routes and get "/index.html"; any other path is
// its own file or a 404. HTML documents carry the content security policy with their
// script hashes.
//
// Threads: the handler only reads constant data; any thread may call it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/shell_context.hpp"
#include "src/platform/web_window.hpp"

namespace tolvane::desktop {

struct AssetSource {
    // The decompressed file at a path, or nullopt.
    std::function<std::optional<std::string>(std::string_view path)> file;
    // The policy header value for a document.
    std::function<std::string(std::string_view document)> policy;
};

// Reads the context's embedded assets; `ctx` must outlive the source.
AssetSource asset_source(const config::ShellContext& ctx);

// The asset path a request path is served from.
std::string asset_path(std::string_view request_path);
std::string_view media_type(std::string_view path);

platform::SchemeHandler asset_handler(AssetSource source);

}  // namespace tolvane::desktop
