#!/usr/bin/env bash
# Fuzzes each target for SECONDS (default 30 each): builds build/fuzz when
# needed, replays the target's regression inputs, then fuzzes from its seed
# corpus. Exit 0 when nothing crashed; a crash input lands in
# build/fuzz/crashes/<target>/ (keep it under tests/fuzz/regressions/).
#   fuzz_pop3      corpus/           regressions/ (the files at its top)
#   fuzz_headers   corpus-headers/   regressions/headers/
#   fuzz_password  corpus-password/  regressions/password/
#   fuzz_check     corpus-check/     regressions/check/
#   fuzz_imap      corpus-imap/      regressions/imap/
#   fuzz_imap_check corpus-imap_check/ regressions/imap_check/
#   fuzz_token_answer  corpus-token_answer/  regressions/token_answer/
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/fuzz
build=$root/build/fuzz
if [ ! -e "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DQUORVANE_FUZZ=ON >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log"; exit 1; }
fi
targets="pop3 headers password check imap imap_check token_answer"
cmake --build "$build" $(for t in $targets; do printf -- '--target fuzz_%s ' "$t"; done) -j"$(nproc)" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
clean=0
crashed=0
for target in $targets; do
    fuzzer=$build/tests/fuzz/fuzz_$target
    if [ "$target" = pop3 ]; then
        corpus=$here/corpus
        regressions=$(find "$here/regressions" -maxdepth 1 -type f)
    else
        corpus=$here/corpus-$target
        regressions=$(find "$here/regressions/$target" -type f 2>/dev/null || true)
    fi
    work=$build/fuzz-corpus-$target
    crashes=$build/crashes/$target
    log=$build/fuzz-$target.log
    mkdir -p "$work" "$crashes"
    if [ -n "$regressions" ]; then
        # shellcheck disable=SC2086
        "$fuzzer" $regressions >"$log" 2>&1 ||
            { cat "$log"; echo "fuzz_$target: a regression input fails"; exit 1; }
    fi
    code=0
    "$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$work" "$corpus" >"$log" 2>&1 || code=$?
    if [ "$code" -ne 0 ]; then
        grep -v "^#" "$log" | tail -60
        echo "fuzz_$target: crash after $seconds s, input in $crashes/"
        status=$code
        crashed=$((crashed + 1))
        continue
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: no crash in $seconds s, $runs runs"
    clean=$((clean + 1))
done
echo "fuzz: $clean passed, $crashed failed"
exit "$status"
