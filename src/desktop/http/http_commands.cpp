/*
 * Carries the page's HTTP requests from JSON commands to an HttpClient and the answers back. One
 * request is a chain of calls tied by its id: `fetch` parses the config and answers the id,
 * `fetch_send` waits for status and headers, and `fetch_read_body` is repeated until `done` is
 * true; the two cancel commands take the same id. Faults travel as texts in std::expected. The
 * command closures and the facility's shutdown hook share the client by shared_ptr, so it lives
 * until the last of them is gone.
 */
#include "src/desktop/http/http_commands.hpp"

#include <sodium.h>

namespace tolvane::http {

using desktop::Json;

// libsodium counts a terminating zero in the encoded length, so the buffer starts one longer than
// the text: one byte in gives 4 + 1 = 5, cut to 4.
std::string encode_base64(std::string_view bytes) {
    const auto variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// Strict: no character is skipped and, with no end pointer given, libsodium fails on leftover
// text, so spaces or missing padding are faults. The buffer is larger than needed: 8 characters
// reserve 8 / 4 * 3 + 3 = 9 bytes for at most 6, and `len` cuts it to size.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::unexpected(std::string("invalid base64 data"));
    out.resize(len);
    return out;
}

// Only `url` is required. For the other fields a missing key and null mean the same and keep the
// RequestConfig default. The first bad field ends the read with its fault text.
std::expected<RequestConfig, std::string> read_client_config(const Json& config) {
    if (!config.is_object()) return std::unexpected(desktop::invalid_type(config, "an object"));
    RequestConfig r;
    auto method = config.find("method");
    if (method != config.end() && !method->is_null()) {
        if (!method->is_string()) return std::unexpected(std::string("method must be a string"));
        r.method = method->get<std::string>();
    }
    auto url = config.find("url");
    if (url == config.end() || !url->is_string())
        return std::unexpected(std::string("url must be a string"));
    r.url = url->get<std::string>();
    auto headers = config.find("headers");
    if (headers != config.end() && !headers->is_null()) {
        if (!headers->is_array())
            return std::unexpected(std::string("headers must be a list of [name, value]"));
        for (const auto& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string())
                return std::unexpected(std::string("headers must be a list of [name, value]"));
            // A list of pairs keeps the order and repeated names, which a JSON object would lose.
            r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    auto data = config.find("data");
    if (data != config.end() && !data->is_null()) {
        if (!data->is_string()) return std::unexpected(std::string("data must be base64 text"));
        auto bytes = decode_base64(data->get_ref<const std::string&>());
        if (!bytes) return std::unexpected("data: " + bytes.error());
        r.body = std::move(*bytes);
    }
    auto timeout = config.find("connectTimeout");
    if (timeout != config.end() && !timeout->is_null()) {
        // A number stored as signed passes only when it is not negative; -1 read as uint64 would
        // wrap to an enormous timeout. A fraction such as 1.5 is refused.
        if (!timeout->is_number_unsigned() && !(timeout->is_number_integer() && *timeout >= 0))
            return std::unexpected(std::string("connectTimeout must be milliseconds"));
        r.connect_timeout_ms = timeout->get<std::uint64_t>();
    }
    return r;
}

namespace {

Json headers_json(const Headers& headers) {
    Json out = Json::array();
    // Json::array forces a two-element array; nlohmann can take plain braces around string pairs
    // for an object.
    for (const auto& [n, v] : headers) out.push_back(Json::array({n, v}));
    return out;
}

}  // namespace

void register_http_commands(desktop::CommandRegistry& registry,
                            std::shared_ptr<HttpClient> client) {
    using desktop::arg;
    using desktop::Mode;
    using Scopes = std::vector<config::Scope>;
    registry.add(
        "plugin:http|fetch", Mode::Async,
        [client](const Scopes& scopes, const Json& config) -> std::expected<Json, std::string> {
            auto request = read_client_config(config);
            if (!request) return std::unexpected(request.error());
            auto rid = client->fetch(std::move(*request), scopes);
            if (!rid) return std::unexpected(rid.error());
            return Json(*rid);
        },
        desktop::scopes(), arg<Json>("clientConfig"));
    registry.add(
        "plugin:http|fetch_send", Mode::Async,
        [client](std::uint64_t rid) -> std::expected<Json, std::string> {
            auto head = client->send(rid);
            if (!head) return std::unexpected(head.error());
            return Json{{"status", head->status},
                        {"statusText", head->status_text},
                        {"url", head->url},
                        {"headers", headers_json(head->headers)},
                        {"rid", rid}};
        },
        arg<std::uint64_t>("rid"));
    registry.add(
        "plugin:http|fetch_read_body", Mode::Async,
        [client](std::uint64_t rid) -> std::expected<Json, std::string> {
            auto chunk = client->read_body(rid);
            if (!chunk) return std::unexpected(chunk.error());
            // With the default read limit of 262144 bytes, a chunk becomes at most 87382 * 4 =
            // 349528 characters of base64.
            return Json{{"data", encode_base64(chunk->data)}, {"done", chunk->done}};
        },
        arg<std::uint64_t>("rid"));
    registry.add(
        "plugin:http|fetch_cancel", Mode::Async,
        [client](std::uint64_t rid) { return client->cancel(rid); }, arg<std::uint64_t>("rid"));
    registry.add(
        "plugin:http|fetch_cancel_body", Mode::Async,
        [client](std::uint64_t rid) { return client->cancel_body(rid); },
        arg<std::uint64_t>("rid"));
}

desktop::Facility http_facility(std::shared_ptr<HttpClient> client) {
    desktop::Facility f;
    f.name = "http";
    f.commands = [client](desktop::CommandRegistry& r) { register_http_commands(r, client); };
    // Makes waiting sends and reads fail, which frees the workers they hold; Runtime::shutdown
    // joins those workers and would otherwise wait for them.
    f.shutdown = [client] { client->cancel_all(); };
    return f;
}

desktop::Facility http_facility(HttpOptions options) {
    return http_facility(std::make_shared<HttpClient>(std::move(options)));
}

}  // namespace tolvane::http
