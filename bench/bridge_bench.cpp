// Round trip of a trivial synchronous command through the bridge on the fake desktop: the
// page's JSON message in, the origin check, parsing, the permission check, dispatch, the
// answer encoded as a receive script and evaluated.

#include <benchmark/benchmark.h>

#include "config/shell_context.hpp"
#include "src/desktop/app.hpp"
#include "src/platform/fake/desktop_fake.hpp"

namespace {

using namespace tolvane;

struct Bench {
    platform::fake::FakeDesktop desktop;
    std::unique_ptr<desktop::App> app;
    Bench() {
        desktop::Builder builder;
        builder.runtime({1, 1});
        builder.commands().add("ping", desktop::Mode::Sync, [] { return true; });
        app =
            std::move(*builder.build(desktop, config::build_shell_context(config::page_assets())));
        desktop.fake_loop().run_pending();
    }
};

void round_trip(benchmark::State& state, const std::string& message) {
    Bench b;
    auto& w = *b.desktop.window("overlay");
    for (auto _ : state) {
        w.deliver_message(message);
        auto scripts = w.take_scripts();
        benchmark::DoNotOptimize(scripts);
    }
}

void BM_BridgeRoundTripOwnCommand(benchmark::State& state) {
    round_trip(state, R"({"id":1,"cmd":"ping","args":{}})");
}
BENCHMARK(BM_BridgeRoundTripOwnCommand);

// A plugin command also passes the permission tables.
void BM_BridgeRoundTripPluginCommand(benchmark::State& state) {
    round_trip(state, R"({"id":1,"cmd":"plugin:app|version","args":{}})");
}
BENCHMARK(BM_BridgeRoundTripPluginCommand);

}  // namespace
