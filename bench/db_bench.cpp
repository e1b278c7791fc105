// Opening the database at start-up: a first run (create, migrate, seed) and a later run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "src/db/open.hpp"

namespace {

namespace fs = std::filesystem;

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-db-bench-XXXXXX").string();
    // mkdtemp() writes the final name over the X's, so it needs a mutable buffer and the same
    // string is the result.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// Each pass must find no "data" directory, or it would time a reopen. The pool is closed before
// the files go, and the removal is kept off the clock.
void BM_OpenNewDatabase(benchmark::State& state) {
    const fs::path root = make_temp_dir();
    for (auto _ : state) {
        auto pool = tolvane::db::open_database(root / "data");
        if (!pool) {
            state.SkipWithError(pool.error().c_str());
            // Leaves the loop instead of returning, so the temporary root is still removed.
            break;
        }
        pool->close();
        state.PauseTiming();
        fs::remove_all(root / "data");
        state.ResumeTiming();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_OpenNewDatabase)->Unit(benchmark::kMillisecond);

void BM_ReopenCurrentDatabase(benchmark::State& state) {
    const fs::path root = make_temp_dir();
    // Creates the database outside the timed loop, so each timed open finds an existing one.
    if (auto first = tolvane::db::open_database(root / "data"); first) first->close();
    for (auto _ : state) {
        auto pool = tolvane::db::open_database(root / "data");
        if (!pool) {
            state.SkipWithError(pool.error().c_str());
            break;
        }
        pool->close();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_ReopenCurrentDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
