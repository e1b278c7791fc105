#pragma once
// The page's HTTP client: one transfer per request, on a thread of its own, driving one
// libcurl easy handle through a multi handle so that a cancellation wakes it at once.
// Redirects are followed here, one hop at a time, each target checked against the scope
// again; every address about to be connected to is checked (metadata services, local-only).
// The body streams into a bounded queue that `read_body` drains; a full queue holds the
// transfer back.
//
// Threads: every method may be called from any thread and may block (send waits for the
// head, read_body for the next chunk). The request table is guarded by one mutex, each
// request by its own. The destructor cancels every transfer and waits until all have ended.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/permissions.hpp"

namespace tolvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestConfig {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    std::optional<std::uint64_t> connect_timeout_ms;
};

struct ResponseHead {
    int status = 0;
    std::string status_text;
    std::string url;  // after the redirects
    Headers headers;
};

struct BodyChunk {
    std::string data;
    bool done = false;  // true at the end, with empty data
};

struct HttpOptions {
    // Read at every request and every connection; empty means off.
    std::function<bool()> local_only_on;
    // libcurl "host:port:address" entries that replace name resolution (tests).
    std::vector<std::string> resolve;
    std::size_t body_buffer_limit = 1 << 20;
    // The most bytes one read answers.
    std::size_t max_read_size = 256 << 10;
    int max_redirects = 20;
};

inline constexpr std::string_view kCancelledText = "Request cancelled";

class HttpClient {
  public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Checks the request and starts it; answers its id.
    std::expected<std::uint64_t, std::string> fetch(RequestConfig request,
                                                    const std::vector<config::Scope>& scopes);
    // Waits for the status and headers. The body's id is the request's.
    std::expected<ResponseHead, std::string> send(std::uint64_t rid);
    // Waits for the next bytes of the body.
    std::expected<BodyChunk, std::string> read_body(std::uint64_t rid);
    // Stop the transfer; pending and later steps of this id fail.
    std::expected<void, std::string> cancel(std::uint64_t rid);
    std::expected<void, std::string> cancel_body(std::uint64_t rid);

    // Stops every transfer; their pending and later steps fail. Used when the program ends.
    void cancel_all();

    // Transfers whose thread still runs.
    std::size_t active_transfers() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

// The URL as an error text may show it: without user info, query and fragment, which may
// carry keys.
std::string redact_url(std::string_view url);

}  // namespace tolvane::http
