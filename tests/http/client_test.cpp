/*
 * Runs HttpClient against a small local server, covering streaming, redirects, refusals,
 * cancelling, failures and concurrency. A request goes through three steps: fetch() checks it
 * against the scopes and returns an id, send() waits for the response head, and read_body() hands
 * out chunks until one is marked done. Errors can therefore come at different steps, and the tests
 * check at which one. Handlers run while the test is inside a client call, so promises and latches
 * fix the order between the two sides.
 */
#include "src/desktop/http/client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <latch>

#include "tests/http/test_server.hpp"

namespace tolvane::http {
namespace {

using tolvane::testing::Conn;
using tolvane::testing::TestRequest;
using tolvane::testing::TestServer;

// Uses the real permission table, so the tests see the scopes the overlay window gets for this
// command. The table is built once; initialising a static local is thread-safe, which matters
// because the concurrency test calls this from several threads.
std::vector<config::Scope> fetch_scopes() {
    static const auto permissions = config::build_permissions();
    return config::resolve_command(permissions, "plugin:http|fetch", "overlay", true)->scopes;
}

// Turns a failure into text, so callers can compare the result directly. On an error the data read
// so far is discarded, and the chunk marked done ends the loop without adding its data.
std::string read_all(HttpClient& client, std::uint64_t rid) {
    std::string out;
    for (;;) {
        auto chunk = client.read_body(rid);
        if (!chunk) return "<error: " + chunk.error() + ">";
        if (chunk->done) return out;
        out += chunk->data;
    }
}

// Waits (up to a generous limit) for a condition that another thread makes true.
bool eventually(const std::function<bool()>& done) {
    // 500 rounds of 10 ms give about five seconds. The extra call after the loop catches a
    // condition that became true during the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(HttpClient, StreamsTheBodyChunkByChunk) {
    // The server sends the second chunk only after the client has read the first, so the
    // test passes only when chunks reach the reader while the response is still open.
    std::promise<void> first_read;
    // The promise and this future are declared before the server, whose handler refers to the
    // future, so they are destroyed after it.
    auto first_read_done = first_read.get_future().share();
    TestServer server([&](const TestRequest&, Conn& c) {
        c.start_chunked(200, {{"X-Test", "yes"}, {"Content-Type", "text/event-stream"}});
        c.chunk("data: one\n\n");
        first_read_done.wait();
        c.chunk("data: two\n\n");
        c.end_chunked();
    });
    HttpClient client;
    auto rid = client.fetch({"GET", server.url("/stream"), {}, {}, {}}, fetch_scopes());
    ASSERT_TRUE(rid) << rid.error();
    auto head = client.send(*rid);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->status_text, "OK");
    EXPECT_EQ(head->url, server.url("/stream"));
    EXPECT_NE(std::find(head->headers.begin(), head->headers.end(),
                        std::pair<std::string, std::string>{"X-Test", "yes"}),
              head->headers.end());
    auto one = client.read_body(*rid);
    ASSERT_TRUE(one);
    // The handler is blocked until first_read is set, so this read must return with the first
    // chunk alone.
    EXPECT_EQ(one->data, "data: one\n\n");
    first_read.set_value();
    EXPECT_EQ(read_all(client, *rid), "data: two\n\n");
    EXPECT_FALSE(client.read_body(*rid)) << "the body is gone after its end";
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
    TestServer server([](const TestRequest& r, Conn& c) {
        c.respond(201, "Created", r.method + "|" + r.header("Authorization") + "|" + r.body,
                  {{"Content-Type", "text/plain"}});
    });
    HttpClient client;
    // The lower-case "put" must arrive as "PUT". A request without a body gives nothing after the
    // last bar, as in "DELETE|Bearer k|".
    struct Case {
        std::string method;
        std::optional<std::string> body;
        std::string want;
    } cases[] = {
        {"POST", std::string("{\"a\":1}"), "POST|Bearer k|{\"a\":1}"},
        {"put", std::string("x"), "PUT|Bearer k|x"},
        {"DELETE", std::nullopt, "DELETE|Bearer k|"},
        {"GET", std::nullopt, "GET|Bearer k|"},
    };
    for (const auto& c : cases) {
        auto rid = client.fetch(
            {c.method, server.url("/echo"), {{"Authorization", "Bearer k"}}, c.body, 2000},
            fetch_scopes());
        ASSERT_TRUE(rid) << rid.error();
        auto head = client.send(*rid);
        ASSERT_TRUE(head) << head.error();
        EXPECT_EQ(head->status, 201);
        EXPECT_EQ(read_all(client, *rid), c.want) << c.method;
    }
}

TEST(HttpClient, FollowsRedirectsOneHopAtATime) {
    TestServer server([](const TestRequest& r, Conn& c) {
        if (r.target == "/a") return c.respond(302, "Found", "", {{"Location", "/b"}});
        if (r.target == "/b") return c.respond(307, "Temporary", "", {{"Location", "/c?x=1"}});
        if (r.target == "/see-other") return c.respond(303, "See Other", "", {{"Location", "/c"}});
        c.respond(200, "OK", r.method + " " + r.target + " " + r.body);
    });
    HttpClient client;
    // GET /a takes two hops, 302 to /b and then 307 to /c?x=1. A 307 keeps method and body, so
    // POST /b ends as "POST /c?x=1 keep"; a 303 changes to GET without a body, so "drop" never
    // arrives. The Location values are relative and are resolved against the server's address.
    struct Case {
        std::string method, path;
        std::optional<std::string> body;
        std::string final_path, want;
    } cases[] = {
        {"GET", "/a", {}, "/c?x=1", "GET /c?x=1 "},
        {"POST", "/b", std::string("keep"), "/c?x=1", "POST /c?x=1 keep"},
        {"POST", "/see-other", std::string("drop"), "/c", "GET /c "},
    };
    for (const auto& c : cases) {
        auto rid = client.fetch({c.method, server.url(c.path), {}, c.body, {}}, fetch_scopes());
        ASSERT_TRUE(rid);
        auto head = client.send(*rid);
        ASSERT_TRUE(head) << head.error();
        // The head reports the address of the last hop, not the one that was asked for.
        EXPECT_EQ(head->url, server.url(c.final_path));
        EXPECT_EQ(read_all(client, *rid), c.want);
    }
}

TEST(HttpClient, RefusesWhatTheScopeAndTheAddressCheckForbid) {
    TestServer server([](const TestRequest& r, Conn& c) {
        std::string to = r.target.substr(4);  // "/to/<target>"
        c.respond(302, "Found", "", {{"Location", to}});
    });
    HttpOptions options;
    // Each entry reads host:port:address, with an IPv6 address in brackets. The port must match
    // the request's, here 80 for plain http.
    options.resolve = {"metadata.test:80:169.254.169.254", "ec2.test:80:[fd00:ec2::254]"};
    HttpClient client(options);
    // refused_at_fetch tells the two stages apart: a bad scheme, scope or URL fails before there
    // is an id, while a resolved address or a redirect target can only be judged during send().
    struct Case {
        std::string url;
        bool refused_at_fetch;
        std::string error_part;
    } cases[] = {
        {"file:///etc/passwd", true, "only http and https"},
        {"ftp://127.0.0.1/x", true, "only http and https"},
        {"http://169.254.169.254:80/", true, "not allowed by the HTTP scope"},
        {"http://169.254.169.254/latest/meta-data", true, "not allowed by the HTTP scope"},
        {"https://169.254.169.254:8443/", true, "not allowed by the HTTP scope"},
        {"http://100.100.100.200:8080/", true, "not allowed by the HTTP scope"},
        {"not a url", true, "Invalid URL"},
        // names that resolve to a metadata address pass the scope but not the connection
        {"http://metadata.test/computeMetadata/v1/", false, "instance-metadata"},
        {"http://ec2.test/", false, "instance-metadata"},
        // redirects are checked again
        {server.url("/to/http://169.254.169.254/latest"), false, "Redirect refused"},
        {server.url("/to/file:///etc/passwd"), false, "Redirect refused"},
        {server.url("/to/http://metadata.test/"), false, "instance-metadata"},
    };
    for (const auto& c : cases) {
        auto rid = client.fetch({"GET", c.url, {}, {}, {}}, fetch_scopes());
        if (c.refused_at_fetch) {
            ASSERT_FALSE(rid) << c.url;
            EXPECT_NE(rid.error().find(c.error_part), std::string::npos) << rid.error();
            // There is no id to send when fetch() has refused.
            continue;
        }
        ASSERT_TRUE(rid) << c.url << ": " << rid.error();
        auto head = client.send(*rid);
        ASSERT_FALSE(head) << c.url;
        EXPECT_NE(head.error().find(c.error_part), std::string::npos) << head.error();
    }
}

TEST(HttpClient, LocalOnlyModeRefusesPublicAddressesInTheCore) {
    TestServer server([](const TestRequest&, Conn& c) { c.respond(200, "OK", "local"); });
    // Read through a callback that may run on another thread, hence atomic. It is declared before
    // the client so that it outlives the client's use of it.
    std::atomic<bool> local_only = true;
    HttpOptions options;
    options.local_only_on = [&] { return local_only.load(); };
    options.resolve = {"public.test:80:93.184.216.34"};
    HttpClient client(options);

    // Two literal addresses and one name mapped to a public address: the rule applies to the
    // address behind the URL, however it is written. All three pass the scope in fetch() and fail
    // only in send().
    for (std::string url :
         {"http://93.184.216.34/", "https://[2606:4700::1111]/", "http://public.test/v1/models"}) {
        auto rid = client.fetch({"GET", url, {}, {}, {}}, fetch_scopes());
        ASSERT_TRUE(rid);
        auto head = client.send(*rid);
        ASSERT_FALSE(head) << url;
        EXPECT_NE(head.error().find("local-only mode"), std::string::npos) << head.error();
    }
    // The server listens on this machine, so the same client with the mode still on must get
    // through.
    auto rid = client.fetch({"GET", server.url("/api/tags"), {}, {}, {}}, fetch_scopes());
    ASSERT_TRUE(rid);
    ASSERT_TRUE(client.send(*rid));
    EXPECT_EQ(read_all(client, *rid), "local");

    // The ollama port on this machine passes the scope (whether anything listens there).
    auto ollama =
        client.fetch({"GET", "http://127.0.0.1:11434/api/tags", {}, {}, 500}, fetch_scopes());
    ASSERT_TRUE(ollama) << ollama.error();
    auto answer = client.send(*ollama);
    if (!answer) {
        EXPECT_EQ(answer.error().find("Refused"), std::string::npos) << answer.error();
    }
    client.cancel(*ollama);
}

TEST(HttpClient, CancellingTheBodyStopsTheTransfer) {
    std::promise<int> sent_after_cancel;
    TestServer server([&](const TestRequest&, Conn& c) {
        c.start_chunked();
        // 6000 chunks at 10 ms each take about 60 seconds. c.chunk() returning false, when the
        // client has gone, ends the loop early.
        int chunks = 0;
        // Would stream for a minute unless the client goes away.
        while (chunks < 6000 && c.chunk(std::string(1024, 'x'))) {
            ++chunks;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sent_after_cancel.set_value(chunks);
    });
    HttpClient client;
    auto rid = client.fetch({"GET", server.url("/forever"), {}, {}, {}}, fetch_scopes());
    ASSERT_TRUE(rid);
    ASSERT_TRUE(client.send(*rid));
    // Reading one chunk first makes sure that the transfer is in the middle of its body when it is
    // cancelled.
    ASSERT_TRUE(client.read_body(*rid));
    ASSERT_TRUE(client.cancel_body(*rid));
    auto done = sent_after_cancel.get_future();
    // The 20-second wait is well below the 60 seconds of a full run, so a transfer that keeps
    // going fails here.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the server still streams: the transfer was not stopped";
    EXPECT_LT(done.get(), 6000);
    // Polled, since the transfer may still be winding down on another thread when cancel_body()
    // returns.
    EXPECT_TRUE(eventually([&] { return client.active_transfers() == 0; }));
    auto after = client.read_body(*rid);
    EXPECT_FALSE(after);
}

TEST(HttpClient, CancellingBeforeTheHeadFailsThePendingSend) {
    std::promise<bool> peer_closed;
    TestServer server([&](const TestRequest&, Conn& c) {
        peer_closed.set_value(c.wait_for_close(20000));  // never answers
    });
    HttpClient client;
    auto rid = client.fetch({"GET", server.url("/hang"), {}, {}, {}}, fetch_scopes());
    ASSERT_TRUE(rid);
    // send() blocks until a head arrives, which never happens here, so it needs its own thread
    // while this one cancels.
    auto pending = std::async(std::launch::async, [&] { return client.send(*rid); });
    // Let the request reach the server before cancelling.
    ASSERT_TRUE(eventually([&] { return server.requests() == 1; }));
    ASSERT_TRUE(client.cancel(*rid));
    auto sent = pending.get();
    ASSERT_FALSE(sent);
    // Only the cancel may end the call; a timeout or connection error would give another text.
    EXPECT_EQ(sent.error(), kCancelledText);
    EXPECT_TRUE(peer_closed.get_future().get()) << "the connection was left open";
    EXPECT_TRUE(eventually([&] { return client.active_transfers() == 0; }));
}

TEST(HttpClient, FailuresReachTheCallerAsClearTexts) {
    // A port nothing listens on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes bind() pick a free one, getsockname() reads back its number, and
    // close() gives it up. As listen() is never called, a connection to it is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";

    TestServer server([](const TestRequest&, Conn& c) {
        c.start_chunked();
        c.chunk("partial");
        // the connection closes without the last chunk
    });
    HttpClient client;
    auto rid = client.fetch({"GET", closed + "v1?key=SECRET", {}, {}, {}}, fetch_scopes());
    ASSERT_TRUE(rid);
    auto head = client.send(*rid);
    ASSERT_FALSE(head);
    // The message names the URL up to "v1" and leaves out "?key=SECRET", so a key in the query
    // does not end up in error texts.
    EXPECT_EQ(head.error(), "Failed to connect to " + closed + "v1: Couldn't connect to server");

    auto cut = client.fetch({"GET", server.url("/cut"), {}, {}, {}}, fetch_scopes());
    ASSERT_TRUE(client.send(*cut));
    // Position 0 means that the result starts with the error text: a body cut short must not pass
    // as the complete body "partial".
    EXPECT_EQ(read_all(client, *cut).find("<error: Failed to read the response body from "), 0u);

    // The first value contains a line break that would start a second header line, the second name
    // has a space and the third is empty. All must be refused by fetch(), before anything is sent.
    for (auto [name, value] : {std::pair<std::string, std::string>{"X-A", "a\r\nHost: evil"},
                               {"Bad Name", "v"},
                               {"", "v"}}) {
        auto bad = client.fetch({"GET", server.url("/"), {{name, value}}, {}, {}}, fetch_scopes());
        EXPECT_FALSE(bad) << name;
    }
    EXPECT_FALSE(client.fetch({"GE T", server.url("/"), {}, {}, {}}, fetch_scopes()));
}

TEST(HttpClient, RunsRequestsConcurrently) {
    // Each answer waits until all three requests have arrived: only concurrent transfers
    // get past it.
    std::latch all_arrived(3);
    TestServer server([&](const TestRequest& r, Conn& c) {
        all_arrived.count_down();
        all_arrived.wait();
        c.start_chunked();
        for (int i = 0; i < 3; ++i) c.chunk(r.target + "#" + std::to_string(i) + ";");
        c.end_chunked();
    });
    HttpClient client;
    std::vector<std::future<std::string>> variants;
    for (int v = 0; v < 3; ++v) {
        // v is captured by value because the loop changes it while the threads run. The lambda
        // returns "failed" instead of using ASSERT, which works only in functions returning void.
        variants.push_back(std::async(std::launch::async, [&, v] {
            auto rid = client.fetch({"GET", server.url("/v" + std::to_string(v)), {}, {}, {}},
                                    fetch_scopes());
            if (!rid || !client.send(*rid)) return std::string("failed");
            return read_all(client, *rid);
        }));
    }
    for (int v = 0; v < 3; ++v) {
        std::string p = "/v" + std::to_string(v);
        // For v = 1 this is "/v1#0;/v1#1;/v1#2;", so the chunks must keep their order and not mix
        // with those of the other transfers.
        EXPECT_EQ(variants[v].get(), p + "#0;" + p + "#1;" + p + "#2;");
    }
}

TEST(HttpClient, DestroyingTheClientStopsRunningTransfers) {
    std::promise<bool> peer_closed;
    TestServer server([&](const TestRequest&, Conn& c) {
        c.start_chunked();
        peer_closed.set_value(c.wait_for_close(20000));
    });
    {
        // The inner block destroys the client while the response is still open, before the wait
        // below.
        HttpClient client;
        auto rid = client.fetch({"GET", server.url("/"), {}, {}, {}}, fetch_scopes());
        ASSERT_TRUE(client.send(*rid));
    }
    // Blocks until the handler reports; true means that it saw the connection close within its
    // time limit.
    EXPECT_TRUE(peer_closed.get_future().get());
}

TEST(RedactUrl, DropsWhatMayCarryAKey) {
    // User, password, query and fragment go; scheme, host, port and path stay, so the message
    // still shows which endpoint was meant.
    EXPECT_EQ(redact_url("https://user:pw@api.test:8443/v1/models?key=abc#x"),
              "https://api.test:8443/v1/models");
    EXPECT_EQ(redact_url("http://127.0.0.1:11434/api/chat"), "http://127.0.0.1:11434/api/chat");
}

}  // namespace
}  // namespace tolvane::http
