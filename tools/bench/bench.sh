#!/usr/bin/env bash
# The benchmark of a check: builds the core natively with -O2 (build/bench)
# and Quorvane.exe (build/bench-win), starts its own Dovecot on 127.0.0.220
# with five mailboxes written straight into their Maildirs, measures
# Account::check cold and warm beside poplib and curl, then Quorvane.exe
# under Wine (start to tray icon, a minute idle in the tray), and prints one
# table. Takes about three minutes; the report is kept in out/bench/.
#   QUORVANE_BENCH_RUNS   runs of each measurement, medians reported (5)
#   QUORVANE_BENCH_WINE=0 leaves out the Wine part
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
address=127.0.0.220
runs=${QUORVANE_BENCH_RUNS:-5}
jobs=$(nproc)
out=$root/out/bench
mkdir -p "$out"

"$root/tools/setup.sh"
echo "== building build/bench (native, -O2)"
cmake -S "$root/tools/bench" -B "$root/build/bench" >"$out/build.log" 2>&1
cmake --build "$root/build/bench" -j"$jobs" >>"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
if [ "${QUORVANE_BENCH_WINE:-1}" = 1 ]; then
    echo "== building build/bench-win (Quorvane.exe)"
    cmake -S "$root" -B "$root/build/bench-win" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" >>"$out/build.log" 2>&1
    cmake --build "$root/build/bench-win" -j"$jobs" --target Quorvane write_settings window_probe \
        >>"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
fi

run_dir=$(mktemp -d /tmp/quorvane-bench.XXXXXX)
# Dovecot reads its passwd file and the mailboxes as nobody.
chmod 755 "$run_dir"
source "$root/tests/support/dovecot-session.sh"
source "$root/tests/support/wine-session.sh"
cleanup() {
    wine_session_stop
    dovecot_session_stop
    rm -rf "$run_dir"
}
trap cleanup EXIT

users=$(python3 -c "import sys; sys.path.insert(0, '$root/tools/bench'); import mailboxes; print(' '.join(mailboxes.users()))")
echo "== starting Dovecot on $address"
dovecot_session_start "$run_dir/dovecot" "$address" $users bwine
echo "== writing the mailboxes"
python3 -c "import sys; sys.path.insert(0, '$root/tools/bench'); import mailboxes; mailboxes.fill_all('$QUORVANE_DOVECOT_HOME')"
echo "== measuring the checks and the other clients ($runs runs each)"
python3 "$root/tools/bench/bench.py" measure "$address" "$root/build/bench/check_bench" "$runs" "$out/results.json"

wine_json=
if [ "${QUORVANE_BENCH_WINE:-1}" = 1 ]; then
    echo "== starting Xvfb and a Wine prefix"
    wine_session_start "$run_dir/wine"
    echo "== Quorvane.exe under Wine: start to tray icon, a minute idle"
    export QUORVANE_ROOT=$root
    export QUORVANE_BENCH_WIN_BUILD=$root/build/bench-win
    export QUORVANE_BENCH_WINE_FOLDER=$run_dir/Quorvane
    python3 "$root/tools/bench/wine_idle.py" >"$out/wine.json"
    wine_json=$out/wine.json
fi

echo
python3 "$root/tools/bench/bench.py" report "$out/results.json" $wine_json | tee "$out/report.txt"
