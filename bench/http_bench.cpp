// The page's HTTP client through the whole bridge (page message in, dispatch, the curl
// transfer on its thread, the answer script out) against the same request made with curl
// alone: the time to the first body chunk and the throughput of a streamed body. Prints the
// ratios at the end.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sodium.h>

#include <cstdio>
#include <map>

#include "config/shell_context.hpp"
#include "src/desktop/app.hpp"
#include "src/desktop/http/http_commands.hpp"
#include "src/platform/fake/desktop_fake.hpp"
#include "tests/http/test_server.hpp"

namespace {

using namespace tolvane;
using desktop::Json;

// 8 MiB sent in blocks of 16 KiB makes 512 blocks. The label printed by main() names the size in
// words, so change both together.
constexpr size_t kBodySize = 8 << 20;
constexpr size_t kChunk = 16 << 10;

// Started on the first call and then shared, so the bridge and plain curl are measured against the
// same server. A target other than "/first" gets the bulk body.
testing::TestServer& server() {
    static testing::TestServer s([](const testing::TestRequest& r, testing::Conn& c) {
        c.start_chunked();
        if (r.target == "/first") {
            c.chunk("data: first\n\n");
        } else {
            const std::string block(kChunk, 'x');
            // The condition does the sending; a false from chunk() ends the body early.
            for (size_t sent = 0; sent < kBodySize && c.chunk(block); sent += kChunk) {
            }
        }
        c.end_chunked();
    });
    return s;
}

struct Page {
    platform::fake::FakeDesktop desktop;
    std::unique_ptr<desktop::App> app;
    int next_id = 1;
    Page() {
        desktop::Builder b;
        b.facility(http::http_facility(http::HttpOptions{}));
        app = std::move(*b.build(desktop, config::build_shell_context(config::page_assets())));
        desktop.fake_loop().run_pending();
    }
    // One command as the page sends it; answers the value the page would receive.
    Json call(const std::string& cmd, Json args) {
        auto& w = *desktop.window("overlay");
        // Drops scripts left from earlier, so the wait below ends on this command's answer and
        // at(0) is that answer.
        w.take_scripts();
        w.deliver_message(Json{{"id", next_id++}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        desktop.fake_loop().run_until([&] { return !w.scripts().empty(); });
        auto script = w.take_scripts().at(0);
        // The script carries the message as a string literal that itself holds JSON. The text from
        // the first quote to the last is parsed once to undo the literal and once more to read the
        // message.
        auto open = script.find('"'), close = script.rfind('"');
        auto message =
            Json::parse(Json::parse(script.substr(open, close - open + 1)).get<std::string>());
        if (!message["ok"].get<bool>())
            throw std::runtime_error(message["error"].get<std::string>());
        return message["value"];
    }
    // Streams the body; answers the bytes read, stopping after the first chunk when asked.
    size_t get(const std::string& path, bool first_only) {
        // The calls depend on each other: fetch gives a request id, fetch_send trades it for a
        // response id, and the body is read with that second id.
        auto rid = call("plugin:http|fetch",
                        {{"clientConfig", {{"method", "GET"}, {"url", server().url(path)}}}});
        auto sent = call("plugin:http|fetch_send", {{"rid", rid}});
        size_t bytes = 0;
        for (;;) {
            auto chunk = call("plugin:http|fetch_read_body", {{"rid", sent["rid"]}});
            if (chunk["done"].get<bool>()) break;
            // Counts four characters of base64 as three bytes without looking at padding, so a
            // full block of 16384 bytes, 21848 characters long, counts as 16386.
            bytes += (chunk["data"].get<std::string>().size() / 4) * 3;
            if (first_only) {
                // Gives up the rest of the body, which would otherwise stay open under its id.
                call("plugin:http|fetch_cancel_body", {{"rid", sent["rid"]}});
                break;
            }
        }
        return bytes;
    }
};

size_t curl_get(const std::string& path, bool first_only) {
    struct S {
        size_t bytes = 0;
        bool first_only;
    } s{0, first_only};
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, server().url(path).c_str());
    // An empty proxy string also overrides proxy settings from the environment, which keeps the
    // transfer direct.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
    // The unary plus turns the lambda into a plain function pointer, which a variadic call such as
    // curl_easy_setopt needs.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void* u) -> size_t {
            auto& st = *static_cast<S*>(u);
            st.bytes += a * b;
            // Returning fewer bytes than were offered makes curl abort, so first_only ends the
            // transfer after one chunk.
            return st.first_only ? 0 : a * b;
        });
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    return s.bytes;
}

void BM_FirstChunk_Bridge(benchmark::State& state) {
    Page page;
    for (auto _ : state) benchmark::DoNotOptimize(page.get("/first", true));
}
void BM_FirstChunk_Curl(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(curl_get("/first", true));
}
void BM_Throughput_Bridge(benchmark::State& state) {
    Page page;
    for (auto _ : state) benchmark::DoNotOptimize(page.get("/bulk", false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
void BM_Throughput_Curl(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(curl_get("/bulk", false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_FirstChunk_Bridge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstChunk_Curl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Throughput_Bridge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput_Curl)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration, to print the ratios after the table.
class Reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        // The accumulated time is in seconds whatever unit the table shows, so benchmarks with
        // different units can be compared.
        for (const auto& r : runs)
            if (r.iterations > 0)
                seconds[r.benchmark_name()] =
                    r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Done before any thread that uses curl can start.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* curl, const char* what) {
        auto a = reporter.seconds.find(ours), b = reporter.seconds.find(curl);
        // A benchmark left out by a command-line filter has no entry, so its ratio is skipped.
        // With both present, 3 ms against 2 ms prints 1.50x.
        if (a == reporter.seconds.end() || b == reporter.seconds.end() || b->second <= 0) return;
        std::printf("%s through the bridge / curl alone: %.2fx\n", what, a->second / b->second);
    };
    ratio("BM_FirstChunk_Bridge", "BM_FirstChunk_Curl", "time to the first chunk");
    ratio("BM_Throughput_Bridge", "BM_Throughput_Curl", "time for an 8 MiB streamed body");
    benchmark::Shutdown();
    return 0;
}
