#!/bin/sh
# Builds the backup reader's fuzz target with clang (libFuzzer + AddressSanitizer) and runs it
# for a bounded time over the backup fixtures. Prints "N passed, N failed".
# Usage: tests/fuzz/run.sh [seconds]   (default 30)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-30}
out=${TOLVANE_FUZZ_DIR:-$root/build-fuzz}
mkdir -p "$out/corpus"
cp "$root"/tests/fixtures/backup/*.json "$out/corpus/" 2>/dev/null

# clang 14 cannot compile libstdc++ 12's <expected>; a small stand-in is force-included.
if ! clang++ -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined \
    -include "$root/tests/fuzz/expected_shim.hpp" \
    -I"$root" $(pkg-config --cflags sqlite3 2>/dev/null) \
    "$root/tests/fuzz/backup_reader_fuzz.cpp" \
    "$root/src/db/backup/reader.cpp" "$root/src/db/backup/records.cpp" \
    -o "$out/backup_reader_fuzz"; then
    echo "0 passed, 1 failed"
    exit 1
fi

if "$out/backup_reader_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$out/" "$out/corpus" >"$out/fuzz.log" 2>&1; then
    tail -n 2 "$out/fuzz.log"
    echo "1 passed, 0 failed"
else
    tail -n 30 "$out/fuzz.log"
    echo "0 passed, 1 failed"
    exit 1
fi
