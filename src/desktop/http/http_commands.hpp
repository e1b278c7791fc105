#pragma once
// The "plugin:http|..." commands over an HttpClient, and the facility that installs them.
// Bodies travel as base64 text; each command runs on the workers and may wait there.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "src/desktop/app.hpp"
#include "src/desktop/commands.hpp"
#include "src/desktop/http/client.hpp"

namespace tolvane::http {

void register_http_commands(desktop::CommandRegistry& registry, std::shared_ptr<HttpClient> client);

// The facility "http"; the client lives as long as the facility's commands.
desktop::Facility http_facility(HttpOptions options);
desktop::Facility http_facility(std::shared_ptr<HttpClient> client);

// `clientConfig` of "plugin:http|fetch" into a request.
std::expected<RequestConfig, std::string> read_client_config(const desktop::Json& config);

std::string encode_base64(std::string_view bytes);
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace tolvane::http
