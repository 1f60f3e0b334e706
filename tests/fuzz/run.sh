#!/usr/bin/env bash
# Fuzzes the POP3 client for SECONDS (default 30): builds build/fuzz when
# needed, replays the regression inputs, then fuzzes from the seed corpus.
# Exit 0 when nothing crashed; a crash input lands in build/fuzz/crashes/
# (keep it under tests/fuzz/regressions/).
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/fuzz
if [ ! -e "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DQUORVANE_FUZZ=ON >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" --target fuzz_pop3 -j"$(nproc)" >/dev/null
fuzzer=$build/tests/fuzz/fuzz_pop3
work=$build/fuzz-corpus
mkdir -p "$work" "$build/crashes"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log=$build/fuzz.log
"$fuzzer" "$root"/tests/fuzz/regressions/* >"$log" 2>&1 || { cat "$log"; echo "fuzz: a regression input fails"; exit 1; }
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/" "$work" "$root/tests/fuzz/corpus" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    grep -v "^#" "$log" | tail -60
    echo "fuzz: crash after $seconds s, input in $build/crashes/"
    exit "$status"
fi
grep -E "stat::number_of_executed_units|^#[0-9]+ *DONE" "$log" || true
echo "fuzz: no crash in $seconds s"
