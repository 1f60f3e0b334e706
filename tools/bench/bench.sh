#!/usr/bin/env bash
# The benchmark of a check: builds the core natively with -O2 (build/bench)
# and Quorvane.exe (build/bench-win), starts its own Dovecot on 127.0.0.220
# with its mailboxes written straight into their Maildirs, measures
# Account::check cold, warm and with one new message beside poplib and curl,
# the same mailboxes over IMAP beside imaplib, then Quorvane.exe under Wine (start to tray icon, a minute idle in the
# tray; push: a delivery to "Mail arrived", after a dropped watch, 16 watching
# accounts idle), and prints one table, and one of push. The report is kept in out/bench/.
#   bench.sh [loopback]   on loopback, then under Wine
#   bench.sh link         through a relay of its own on 127.0.0.190 that
#                         delays every byte each way (and on 127.0.0.193 the
#                         same relay with CAPA refused), beside poplib's login,
#                         and over IMAP beside imaplib's
#   bench.sh all          both, then under Wine
#   QUORVANE_BENCH_RUNS      runs of each measurement, medians reported (5)
#   QUORVANE_BENCH_WINE=0    leaves out the Wine part
#   QUORVANE_BENCH_DELAY_MS  the link's delay each way (25, an RTT of 50 ms)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:-loopback}
case $mode in
    loopback) loopback=1 link=0 ;;
    link) loopback=0 link=1 ;;
    all) loopback=1 link=1 ;;
    *) echo "usage: $0 [loopback|link|all]" >&2; exit 2 ;;
esac
address=127.0.0.220
relay_address=127.0.0.190
no_capa_address=127.0.0.193
delay_ms=${QUORVANE_BENCH_DELAY_MS:-25}
runs=${QUORVANE_BENCH_RUNS:-5}
wine=${QUORVANE_BENCH_WINE:-1}
[ "$loopback" = 1 ] || wine=0
jobs=$(nproc)
out=$root/out/bench
mkdir -p "$out"

"$root/tools/setup.sh"
echo "== building build/bench (native, -O2)"
cmake -S "$root/tools/bench" -B "$root/build/bench" >"$out/build.log" 2>&1
cmake --build "$root/build/bench" -j"$jobs" >>"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
if [ "$wine" = 1 ]; then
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
relay_pid=
cleanup() {
    [ -z "$relay_pid" ] || { kill "$relay_pid" 2>/dev/null; wait "$relay_pid" 2>/dev/null || true; }
    wine_session_stop
    dovecot_session_stop
    rm -rf "$run_dir"
}
trap cleanup EXIT

users=$(python3 -c "import sys; sys.path.insert(0, '$root/tools/bench'); import mailboxes; print(' '.join(mailboxes.users()))")
echo "== starting Dovecot on $address"
dovecot_session_start "$run_dir/dovecot" "$address" $users bwine bpush
echo "== writing the mailboxes"
python3 -c "import sys; sys.path.insert(0, '$root/tools/bench'); import mailboxes; mailboxes.fill_all('$QUORVANE_DOVECOT_HOME')"
home=$QUORVANE_DOVECOT_HOME
if [ "$loopback" = 1 ]; then
    echo "== measuring the checks and the other clients ($runs runs each)"
    python3 "$root/tools/bench/bench.py" measure "$address" "$root/build/bench/check_bench" "$runs" \
        "$home" "$out/results.json"
fi
if [ "$link" = 1 ]; then
    echo "== starting the relay: $delay_ms ms each way on $relay_address, CAPA refused on $no_capa_address"
    coproc relay { exec python3 "$root/tools/bench/relay.py" "$delay_ms" "$address" \
        "$relay_address" "$no_capa_address:hidecapa"; }
    relay_pid=$relay_PID
    read -r ready <&"${relay[0]}"
    [ "$ready" = ready ] || { echo "the relay did not start" >&2; exit 1; }
    echo "== measuring the checks and poplib through the link ($runs runs each)"
    python3 "$root/tools/bench/bench.py" link "$address" "$relay_address" "$no_capa_address" \
        "$delay_ms" "$root/build/bench/check_bench" "$runs" "$home" "$out/link.json"
fi

wine_json=
if [ "$wine" = 1 ]; then
    echo "== starting Xvfb and a Wine prefix"
    wine_session_start "$run_dir/wine"
    echo "== Quorvane.exe under Wine: start to tray icon, a minute idle"
    export QUORVANE_ROOT=$root
    export QUORVANE_BENCH_WIN_BUILD=$root/build/bench-win
    export QUORVANE_BENCH_WINE_FOLDER=$run_dir/Quorvane
    python3 "$root/tools/bench/wine_idle.py" >"$out/wine.json"
    wine_json=$out/wine.json
    echo "== Quorvane.exe under Wine: push, ten deliveries, drops, 16 watching accounts idle"
    python3 "$root/tools/bench/wine_push.py" >"$out/push.json"
fi

if [ "$loopback" = 1 ]; then
    echo
    python3 "$root/tools/bench/bench.py" report "$out/results.json" $wine_json | tee "$out/report.txt"
fi
if [ "$wine" = 1 ]; then
    echo
    python3 "$root/tools/bench/wine_push.py" report "$out/push.json" | tee "$out/push-report.txt"
fi
if [ "$link" = 1 ]; then
    echo
    python3 "$root/tools/bench/bench.py" link-report "$out/link.json" | tee "$out/link-report.txt"
fi
