/*
 * Tests the HTTP commands as the page calls them, with JSON arguments and answers passed through
 * the app fixture. The id from fetch goes into fetch_send, whose answer carries the id for
 * fetch_read_body, and that is called until done is true. Bodies travel as base64 in both
 * directions because JSON strings cannot hold arbitrary bytes. The last test checks that the app
 * can shut down while a read is still waiting.
 */
#include "src/desktop/http/http_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/desktop/fixture.hpp"
#include "tests/http/test_server.hpp"

namespace tolvane::http {
namespace {

using desktop::Json;
using desktop::testing::Fixture;
using tolvane::testing::Conn;
using tolvane::testing::TestRequest;
using tolvane::testing::TestServer;

// Only the HTTP facility is added, with default options, so the commands run without resolve
// entries or a local-only callback.
desktop::Builder with_http() {
    desktop::Builder b;
    b.facility(http_facility(HttpOptions{}));
    return b;
}

TEST(HttpCommands, FetchSendAndReadSpeakThePageProtocol) {
    TestServer server([](const TestRequest& r, Conn& c) {
        c.start_chunked(200, {{"Content-Type", "application/x-ndjson"}});
        c.chunk(r.method + ":" + r.header("X-Key") + ":" + r.body + "\n");
        // The length is given because the first byte is NUL and would end a plain C string; 0xff
        // is never valid in UTF-8, so the pair also proves that the body survives as raw bytes.
        c.chunk(std::string("\x00\xff", 2));
        c.end_chunked();
    });
    Fixture f(with_http());
    auto rid =
        f.call("plugin:http|fetch", {{"clientConfig",
                                      {{"method", "POST"},
                                       {"url", server.url("/api/chat")},
                                       {"headers", Json::array({Json::array({"X-Key", "k1"})})},
                                       {"data", encode_base64("{\"m\":1}")},
                                       {"connectTimeout", 5000}}}});
    ASSERT_TRUE(rid) << rid.error();
    ASSERT_TRUE(rid->is_number_unsigned());
    auto sent = f.call("plugin:http|fetch_send", {{"rid", *rid}});
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ((*sent)["status"], 200);
    EXPECT_EQ((*sent)["statusText"], "OK");
    EXPECT_EQ((*sent)["url"], server.url("/api/chat"));
    EXPECT_TRUE((*sent)["headers"].is_array());
    std::string body;
    for (;;) {
        auto chunk = f.call("plugin:http|fetch_read_body", {{"rid", (*sent)["rid"]}});
        ASSERT_TRUE(chunk) << chunk.error();
        if ((*chunk)["done"].get<bool>()) {
            EXPECT_EQ((*chunk)["data"], "");
            break;
        }
        body += *decode_base64((*chunk)["data"].get<std::string>());
    }
    // 18 bytes: 8 for "POST:k1:", 7 for the JSON, 1 for the line break and 2 raw bytes.
    EXPECT_EQ(body, std::string("POST:k1:{\"m\":1}\n\x00\xff", 18));
}

TEST(HttpCommands, BadRequestsAnswerErrorTexts) {
    Fixture f(with_http());
    // The rows cover both layers: scheme and scope refusals from the client, and arguments that
    // are malformed or missing altogether.
    struct Case {
        Json args;
        std::string want_part;
    } cases[] = {
        {{{"clientConfig", {{"method", "GET"}, {"url", "file:///etc/hosts"}}}},
         "only http and https"},
        {{{"clientConfig", {{"url", "http://169.254.169.254:80/"}}}},
         "not allowed by the HTTP scope"},
        {{{"clientConfig", {{"url", "http://127.0.0.1/"}, {"data", "***"}}}}, "invalid base64"},
        {{{"clientConfig", {{"url", 5}}}}, "url must be a string"},
        {Json::object(), "missing required key clientConfig"},
    };
    for (const auto& c : cases) {
        auto a = f.call("plugin:http|fetch", c.args);
        ASSERT_FALSE(a) << c.args.dump();
        EXPECT_NE(a.error().find(c.want_part), std::string::npos) << a.error();
    }
    // An unknown id is an error for fetch_send but not for fetch_cancel, since a page may cancel a
    // request that has just finished.
    auto unknown = f.call("plugin:http|fetch_send", {{"rid", 999}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown request id 999");
    // Cancelling what is over already is no failure.
    EXPECT_TRUE(f.call("plugin:http|fetch_cancel", {{"rid", 999}}));
    // Another window gets nothing.
    auto other =
        f.call("plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1/"}}}}, "other");
    EXPECT_FALSE(other);
}

TEST(HttpCommands, RegressionQuittingDuringABodyReadDoesNotWaitForTheServer) {
    std::promise<void> release;
    // A shared future is copied into the handler, so the handler holds its own handle to the
    // signal.
    auto released = release.get_future().share();
    TestServer server([released](const TestRequest&, Conn& c) {
        c.start_chunked(200, {{"Content-Type", "text/event-stream"}});
        c.chunk("data: 1\n\n");
        // A model that goes quiet: nothing more until the test ends.
        released.wait_for(std::chrono::seconds(30));
    });
    Fixture f(with_http());
    auto rid = f.call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/s")}}}});
    ASSERT_TRUE(rid) << rid.error();
    auto sent = f.call("plugin:http|fetch_send", {{"rid", *rid}});
    ASSERT_TRUE(sent) << sent.error();
    auto first = f.call("plugin:http|fetch_read_body", {{"rid", (*sent)["rid"]}});
    ASSERT_TRUE(first) << first.error();
    // The next read waits on a worker for bytes that never come.
    auto answered = std::make_shared<std::promise<desktop::Answer>>();
    // invoke() delivers its answer through the callback, so this thread is free to quit the app
    // meanwhile. The promise is shared, so the callback keeps it alive however late it runs.
    f.app->invoke({"plugin:http|fetch_read_body", {{"rid", (*sent)["rid"]}}, "overlay", true},
                  [answered](desktop::Answer a) { answered->set_value(std::move(a)); });
    // Gives the read time to reach its wait; quitting earlier would not test a blocked read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Destroying the app on another thread lets this one put a time limit on it. The limit is 10
    // seconds and the server stays silent for up to 30, so waiting for the server shows up as a
    // failure.
    auto gone = std::async(std::launch::async, [&] { f.app.reset(); });
    const bool ended = gone.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Must come before the ASSERT: a future from std::async blocks in its destructor, so leaving
    // the test early would otherwise wait for the silent server.
    release.set_value();
    ASSERT_TRUE(ended) << "quitting waits for the silent server";
    EXPECT_FALSE(answered->get_future().get()) << "the waiting read fails";
}

}  // namespace
}  // namespace tolvane::http
