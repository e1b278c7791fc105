/*
 * Runs HTTP requests on one detached thread each and lets callers collect the answer by id. fetch
 * validates and registers a request, then transfer performs it hop by hop, repeating the scope
 * check for each redirect it follows. The curl callbacks fill the shared Request; send waits for
 * its head and read_body drains its chunks, which in turn lets a blocked transfer go on. Where
 * both locks are needed, the Core mutex is taken before a Request mutex, never the other way
 * round. The destructor cancels everything and waits for the active count to reach zero.
 */
#include "src/desktop/http/client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "config/url.hpp"
#include "src/desktop/http/address.hpp"

namespace tolvane::http {
namespace {

// curl's global setup belongs to the process, so several clients share one call.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char above
    // 0x7f can have.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts visible ASCII without separators, the form HTTP requires of methods and header names.
// "X-Id" passes; "X Id", "X:Id" and an empty name do not.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7f) return false;
        if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) !=
            std::string_view::npos)
            return false;
    }
    return true;
}

// NUL counts too, because header lines reach curl as C strings and would be cut there.
bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != s.npos;
}

std::string origin_of(const config::Url& u) {
    return u.scheme + "://" + u.host + (u.port ? ":" + std::to_string(*u.port) : "");
}

// The scope check every URL of a request passes, the first and each redirect target.
std::expected<config::Url, std::string> check_url(std::string_view url,
                                                  const std::vector<config::Scope>& scopes) {
    auto parsed = config::parse_url(url);
    if (!parsed) return std::unexpected("Invalid URL: " + redact_url(url));
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return std::unexpected("The URL scheme \"" + parsed->scheme +
                               "\" is not allowed; only http and https are");
    // The scope is matched against the URL text as given, not the parsed form.
    if (!config::url_in_scope(scopes, url))
        return std::unexpected("URL not allowed by the HTTP scope: " + redact_url(url));
    return std::move(*parsed);
}

}  // namespace

// Builds text for error messages from scheme, host, port and path only, so a query string, which
// may carry secrets, stays out of them.
std::string redact_url(std::string_view url) {
    auto parsed = config::parse_url(url);
    if (!parsed) return "(unreadable URL)";
    if (!parsed->has_host) return parsed->scheme + ":";
    return origin_of(*parsed) + parsed->path;
}

// ---- one request ----

struct Request {
    RequestConfig config;
    std::vector<config::Scope> scopes;
    bool local_only = false;

    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable changed;
    CURLM* multi = nullptr;  // while a hop runs; woken on cancel
    // Set at most once, and kept when an error follows, so a body failure does not hide the head.
    std::optional<ResponseHead> head;
    std::optional<std::string> error;
    std::deque<std::string> chunks;
    // Bytes held in chunks: on_body adds to it and read_body subtracts, and both must keep it in
    // step with the deque.
    std::size_t queued = 0;
    bool body_done = false;
    bool finished = false;  // the transfer thread has ended
};

// Owned jointly by the client and its transfer threads, so a thread can still lock it while
// finishing.
struct HttpClient::Core {
    HttpOptions options;
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::map<std::uint64_t, std::shared_ptr<Request>> requests;
    std::uint64_t next_id = 1;
    // Counts threads, not map entries: a cancelled request leaves the map at once while its thread
    // is still winding down.
    std::size_t active = 0;

    // Hands out shared ownership, so the Request stays valid for a waiting caller even if another
    // thread erases the id.
    std::shared_ptr<Request> find(std::uint64_t rid) {
        std::lock_guard lock(mutex);
        auto it = requests.find(rid);
        return it == requests.end() ? nullptr : it->second;
    }
    void forget(std::uint64_t rid) {
        std::lock_guard lock(mutex);
        requests.erase(rid);
    }
};

namespace {

void cancel_request(Request& r) {
    // The flag is set before the lock is taken. A waiter then either sees it when testing its
    // condition or is already asleep when notify_all comes, so no wakeup is lost.
    r.cancelled = true;
    std::lock_guard lock(r.mutex);
    // curl_multi_wakeup may be called from another thread. The lock keeps the handle alive here,
    // since run_hop clears the pointer under it before cleaning up.
    if (r.multi) curl_multi_wakeup(r.multi);
    r.changed.notify_all();
}

// What one hop (one request and its response) collects.
struct Hop {
    Request* request = nullptr;
    // Must be above zero, because on_body waits until the queued bytes are below it.
    std::size_t buffer_limit = 0;
    std::string url;
    std::string status_text;
    Headers headers;
    std::optional<std::string> location;
    bool redirect = false;  // a redirect we follow: its body is not wanted
    long code = 0;
    bool can_redirect = true;
    std::string refused;  // why a connection was refused
    CURL* easy = nullptr;
};

bool is_redirect_status(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

void publish_head(Hop& hop, long code) {
    Request& r = *hop.request;
    std::lock_guard lock(r.mutex);
    if (r.head) return;
    r.head = ResponseHead{static_cast<int>(code), hop.status_text, hop.url, hop.headers};
    r.changed.notify_all();
}

// Called by curl once per header line, status line and closing blank line included. It returns the
// full size even for lines it ignores, because any other value makes curl abort.
size_t on_header(char* buffer, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    std::string_view line(buffer, size * count);
    // A status line starts a new header block, so whatever an interim answer left behind is
    // discarded. In "HTTP/1.1 404 Not Found" the text after the second space, "Not Found", is
    // kept; with no second space the status text stays empty.
    if (line.starts_with("HTTP/")) {
        hop.headers.clear();
        hop.location.reset();
        hop.status_text.clear();
        auto first = line.find(' ');
        auto second = first == line.npos ? line.npos : line.find(' ', first + 1);
        if (second != line.npos) {
            auto text = line.substr(second + 1);
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                text.remove_suffix(1);
            hop.status_text = text;
        }
        return size * count;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // The blank line ends the block; only now are all headers known and the head ready to publish.
    if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200) return size * count;  // an interim answer; the real one follows
        // A redirect status without a Location, or one past the redirect limit, is handed to the
        // caller as an ordinary response.
        if (is_redirect_status(code) && hop.location && hop.can_redirect) {
            hop.redirect = true;
            hop.code = code;
        } else {
            publish_head(hop, code);
        }
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == line.npos) return size * count;
    std::string name(line.substr(0, colon));
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Matched without regard to case, while the stored header keeps the spelling the server sent.
    if (lower(name) == "location") hop.location = std::string(value);
    hop.headers.emplace_back(std::move(name), std::string(value));
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    Request& r = *hop.request;
    // Returning less than was delivered makes curl end the hop with a write error. For a redirect
    // transfer ignores that error and goes on to the target.
    if (hop.redirect || r.cancelled) return 0;  // stops the transfer
    const size_t n = size * count;
    std::unique_lock lock(r.mutex);
    // Makes sure a head exists before any chunk is queued, so send can answer even if on_header
    // published none.
    if (!r.head) {
        long code = 0;
        curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &code);
        r.head = ResponseHead{static_cast<int>(code), hop.status_text, hop.url, hop.headers};
    }
    // Holds the transfer back while the reader is slow. The test precedes the append, so the queue
    // can overshoot by one chunk: with a limit of 100 and 90 queued, a 50-byte chunk is accepted
    // and leaves 140.
    r.changed.wait(lock, [&] { return r.cancelled || r.queued < hop.buffer_limit; });
    if (r.cancelled) return 0;
    r.chunks.emplace_back(data, n);
    r.queued += n;
    r.changed.notify_all();
    return n;
}

// A nonzero result aborts the transfer, which covers cancellation while no data arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& hop = *static_cast<Hop*>(user);
    return hop.request->cancelled ? 1 : 0;
}

// Runs after name resolution with the address curl is about to use, so a host name that resolves
// to a forbidden address is caught as well. A refusal counts as a failed connection for curl; the
// reason is left in hop.refused for transfer to report.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& hop = *static_cast<Hop*>(user);
    const sockaddr* addr = &address->addr;
    switch (check_address(addr, hop.request->local_only)) {
        case AddressVerdict::Metadata:
            hop.refused = "Refused to connect to " + address_text(addr) +
                          ": instance-metadata addresses are never reached";
            return CURL_SOCKET_BAD;
        case AddressVerdict::NotLocal:
            hop.refused = "Refused to connect to " + address_text(addr) +
                          ": local-only mode allows only this computer and private networks";
            return CURL_SOCKET_BAD;
        case AddressVerdict::Allowed:
            break;
    }
    // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The target of a redirect, resolved against the URL that answered it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            out = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(u);
    return out;
}

// The first error wins. It takes r.mutex itself, so the caller must not hold it.
void fail(Request& r, std::string text) {
    std::lock_guard lock(r.mutex);
    if (!r.error) r.error = std::move(text);
    r.changed.notify_all();
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Runs one hop; answers curl's result.
CURLcode run_hop(Request& r, Hop& hop, const HttpOptions& options, curl_slist* resolve) {
    CURL* h = curl_easy_init();
    if (!h) return CURLE_OUT_OF_MEMORY;
    hop.easy = h;
    const auto& c = r.config;
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed in transfer instead, where each target passes check_url first.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy would be what we connect to, and the address check would no longer see the
    // real target.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Timeouts must not use signals, since several transfers may run on different threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    if (c.connect_timeout_ms)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(*c.connect_timeout_ms));
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : c.headers) {
        // To curl "Name:" with nothing after it means removing the header; "Name;" is its form for
        // sending one with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    // Stops curl from adding its own "Expect: 100-continue" to larger uploads.
    list = curl_slist_append(list, "Expect:");
    // curl does not copy the list. This owner frees it when the function returns, after the handle
    // has been cleaned up.
    headers.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    if (c.method == "HEAD") {
        // Tells curl that no body follows; otherwise it would wait for the length the headers
        // announce.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (c.body || (c.method != "GET")) {
        static const char empty[] = "";
        const char* data = c.body ? c.body->data() : empty;
        // The explicit size lets a body contain NUL bytes. curl keeps only the pointer, so
        // config.body must stay unchanged until the hop ends; transfer alters it only between
        // hops.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(c.body ? c.body->size() : 0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
        // POSTFIELDS already selects POST; for PUT, DELETE and others only the method word is
        // replaced.
        if (c.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, c.method.c_str());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop);
    (void)options;

    CURLM* m = curl_multi_init();
    curl_multi_add_handle(m, h);
    {
        // Publishing the handle before the first test of cancelled closes the gap: a concurrent
        // cancel either finds it and wakes it, or has set the flag the loop then sees.
        std::lock_guard lock(r.mutex);
        r.multi = m;
    }
    CURLcode result = CURLE_OK;
    int running = 1;
    while (!r.cancelled) {
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (!running) {
            int left = 0;
            // The transfer's own outcome comes only through this message; curl_multi_perform
            // reports just the state of the multi handle.
            while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            }
            break;
        }
        // Sleeps until there is socket activity, a wakeup from cancel_request or one second has
        // passed.
        curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
    {
        // Has to happen before the cleanup below, or cancel_request could wake a freed handle.
        std::lock_guard lock(r.mutex);
        r.multi = nullptr;
    }
    curl_multi_remove_handle(m, h);
    curl_multi_cleanup(m);
    curl_easy_cleanup(h);
    hop.easy = nullptr;
    return result;
}

// Body of the request's thread: one hop per round until a final answer, an error or a cancel. Its
// shared pointers keep Core and Request alive even after the id has been forgotten.
void transfer(std::shared_ptr<HttpClient::Core> core, std::shared_ptr<Request> request) {
    Request& r = *request;
    std::unique_ptr<curl_slist, SlistDeleter> resolve;
    // curl_slist_append returns the list's head, so ownership is released to it and taken back on
    // each entry.
    for (const auto& entry : core->options.resolve)
        resolve.reset(curl_slist_append(resolve.release(), entry.c_str()));

    std::string url = r.config.url;
    for (int redirects = 0;; ++redirects) {
        Hop hop;
        hop.request = &r;
        hop.buffer_limit = core->options.body_buffer_limit;
        hop.url = url;
        // With a limit of 2, hops 0 and 1 may redirect, and the answer of hop 2 is final whatever
        // its status.
        hop.can_redirect = redirects < core->options.max_redirects;
        CURLcode rc = run_hop(r, hop, core->options, resolve.get());
        // Tested first, because run_hop can return CURLE_OK for a cancelled hop that never
        // completed.
        if (r.cancelled) break;
        // Tested before rc, since a redirect with a body ends in the write error that on_body
        // caused.
        if (hop.redirect) {
            auto next = resolve_location(url, *hop.location);
            if (!next) {
                fail(r, "Invalid redirect target from " + redact_url(url));
                break;
            }
            auto checked = check_url(*next, r.scopes);
            if (!checked) {
                fail(r, "Redirect refused: " + checked.error());
                break;
            }
            auto before = config::parse_url(url);
            // As browsers do: 303 turns into GET, and so do 301 and 302 after a POST; the
            // body and the headers that describe it are dropped then.
            auto& c = r.config;
            // 307 and 308 keep method and body, as does a 301 or 302 answer to a PUT; HEAD stays
            // HEAD on 303.
            if ((hop.code == 303 && c.method != "HEAD") ||
                ((hop.code == 301 || hop.code == 302) && c.method == "POST")) {
                c.method = "GET";
                c.body.reset();
                std::erase_if(c.headers, [](const auto& h) {
                    auto n = lower(h.first);
                    return n == "content-type" || n == "content-length" ||
                           n == "content-encoding" || n == "content-language" ||
                           n == "content-location";
                });
            }
            url = *next;
            // Credentials meant for one server are not passed to another. They are erased from the
            // config itself, so they stay gone even if a later redirect leads back.
            if (before && origin_of(*before) != origin_of(*checked)) {
                std::erase_if(r.config.headers,
                              [](const auto& h) { return lower(h.first) == "authorization"; });
            }
            continue;
        }
        if (rc == CURLE_OK) {
            std::lock_guard lock(r.mutex);
            r.body_done = true;
            r.changed.notify_all();
        } else if (!hop.refused.empty()) {
            // Names the actual reason, where curl would report only a failed connection.
            fail(r, hop.refused);
        } else {
            bool got_head;
            {
                // Copied in a scope of its own because fail locks the same mutex.
                std::lock_guard lock(r.mutex);
                got_head = r.head.has_value();
            }
            fail(r, std::string(got_head ? "Failed to read the response body from "
                                         : "Failed to connect to ") +
                        redact_url(url) + ": " + curl_easy_strerror(rc));
        }
        break;
    }
    {
        // Set on every way out, so a caller waiting in send or read_body cannot be left hanging.
        std::lock_guard lock(r.mutex);
        r.finished = true;
        r.changed.notify_all();
    }
    // The last step, after the Request lock is released: once active reaches zero the destructor
    // may return.
    std::lock_guard lock(core->mutex);
    --core->active;
    core->idle.notify_all();
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : core_(std::make_shared<Core>()) {
    global_init();
    core_->options = std::move(options);
}

// Entries stay in the map, so the next send or read_body for each id reports the cancellation and
// then forgets it.
void HttpClient::cancel_all() {
    std::lock_guard lock(core_->mutex);
    for (auto& [rid, r] : core_->requests) cancel_request(*r);
}

HttpClient::~HttpClient() {
    std::unique_lock lock(core_->mutex);
    for (auto& [rid, r] : core_->requests) cancel_request(*r);
    core_->requests.clear();
    // The wait releases the Core mutex, which the ending threads need to lower the count. Threads
    // are detached, so this stands in for joining them.
    core_->idle.wait(lock, [&] { return core_->active == 0; });
}

std::expected<std::uint64_t, std::string> HttpClient::fetch(
    RequestConfig request, const std::vector<config::Scope>& scopes) {
    if (!is_token(request.method)) return std::unexpected("Invalid HTTP method");
    // Later comparisons use upper case, so "post" must become "POST" here.
    for (auto& c : request.method)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) return std::unexpected("Invalid header name");
        if (has_line_break(value)) return std::unexpected("Invalid value of header " + name);
    }
    auto checked = check_url(request.url, scopes);
    if (!checked) return std::unexpected(checked.error());
    auto r = std::make_shared<Request>();
    r->config = std::move(request);
    r->scopes = scopes;
    // Read once per request: changing the mode later does not affect a request already started,
    // redirects included.
    r->local_only = core_->options.local_only_on && core_->options.local_only_on();

    std::uint64_t rid;
    {
        // Registered and counted before the thread exists, because a fast transfer could otherwise
        // lower active before it was raised.
        std::lock_guard lock(core_->mutex);
        rid = core_->next_id++;
        core_->requests.emplace(rid, r);
        ++core_->active;
    }
    try {
        std::thread(transfer, core_, r).detach();
    } catch (const std::system_error& e) {
        // No thread will run to undo the registration, and a count left raised would block the
        // destructor forever.
        std::lock_guard lock(core_->mutex);
        core_->requests.erase(rid);
        --core_->active;
        return std::unexpected(std::string("Failed to start the request: ") + e.what());
    }
    return rid;
}

std::expected<ResponseHead, std::string> HttpClient::send(std::uint64_t rid) {
    auto r = core_->find(rid);
    if (!r) return std::unexpected("Unknown request id " + std::to_string(rid));
    std::unique_lock lock(r->mutex);
    // Returning the head leaves the request in the map, since the body is read under the same id.
    r->changed.wait(lock, [&] { return r->cancelled || r->head || r->error || r->finished; });
    if (r->cancelled) {
        lock.unlock();
        core_->forget(rid);
        return std::unexpected(std::string(kCancelledText));
    }
    // The head takes precedence over an error; a failure during the body is reported by read_body.
    if (r->head) return *r->head;
    std::string error = r->error.value_or("The request ended without an answer");
    // Unlocked before forget takes the Core mutex, because cancel_all locks the two in the
    // opposite order.
    lock.unlock();
    core_->forget(rid);
    return std::unexpected(std::move(error));
}

std::expected<BodyChunk, std::string> HttpClient::read_body(std::uint64_t rid) {
    auto r = core_->find(rid);
    if (!r) return std::unexpected("Unknown response body id " + std::to_string(rid));
    std::unique_lock lock(r->mutex);
    r->changed.wait(lock, [&] {
        return r->cancelled || !r->chunks.empty() || r->error || r->body_done || r->finished;
    });
    if (r->cancelled) {
        lock.unlock();
        core_->forget(rid);
        return std::unexpected(std::string(kCancelledText));
    }
    // Data received before a failure is delivered first; the error comes once the queue is empty.
    if (!r->chunks.empty()) {
        BodyChunk out;
        const std::size_t limit = core_->options.max_read_size;
        // The first chunk is taken whatever its size, so progress is certain. With a limit of 100
        // and chunks of 60, 30 and 20, this call returns 90 bytes and the next one 20.
        while (!r->chunks.empty() &&
               (out.data.empty() || out.data.size() + r->chunks.front().size() <= limit)) {
            out.data += r->chunks.front();
            r->queued -= r->chunks.front().size();
            r->chunks.pop_front();
        }
        // Space was freed, so an on_body waiting for room may continue.
        r->changed.notify_all();
        return out;
    }
    std::optional<std::string> error = r->error;
    lock.unlock();
    // Error and end of body are each reported once; after that the id is unknown.
    core_->forget(rid);
    if (error) return std::unexpected(std::move(*error));
    return BodyChunk{{}, true};
}

std::expected<void, std::string> HttpClient::cancel(std::uint64_t rid) {
    std::shared_ptr<Request> r;
    {
        std::lock_guard lock(core_->mutex);
        auto it = core_->requests.find(rid);
        if (it == core_->requests.end()) return {};  // already over: nothing to stop
        r = it->second;
        // Removed under the Core lock but cancelled after it is released. A caller already waiting
        // gets the cancelled text, while later calls find the id unknown.
        core_->requests.erase(it);
    }
    cancel_request(*r);
    return {};
}

std::expected<void, std::string> HttpClient::cancel_body(std::uint64_t rid) {
    // Head and body share one id and one transfer, so stopping the body ends the whole request.
    return cancel(rid);
}

std::size_t HttpClient::active_transfers() const {
    std::lock_guard lock(core_->mutex);
    return core_->active;
}

}  // namespace tolvane::http
