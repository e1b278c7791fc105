/*
 * Times a lookup in the embedded asset table: one benchmark finds the index page and decompresses
 * it on each pass, the other asks for a path that is not there, so no decompression runs.
 */
#include <benchmark/benchmark.h>

#include "config/assets.hpp"

namespace {

using tolvane::config::asset;
using tolvane::config::page_assets;

void BM_LookupAndDecompressIndex(benchmark::State& state) {
    const auto& table = page_assets();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto file = asset(table, "/index.html");
        if (!file) {
            state.SkipWithError("no /index.html in the table");
            return;
        }
        bytes = file->size();
        benchmark::DoNotOptimize(file);
    }
    // bytes holds the decompressed size, so the reported rate counts output, not the stored
    // stream.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LookupAndDecompressIndex);

void BM_LookupMissing(benchmark::State& state) {
    const auto& table = page_assets();
    for (auto _ : state) benchmark::DoNotOptimize(asset(table, "/index.htm"));
}
BENCHMARK(BM_LookupMissing);

}  // namespace
