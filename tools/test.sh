#!/usr/bin/env bash
# Runs every test suite: native, native under AddressSanitizer and
# UndefinedBehaviorSanitizer (the account tests also under ThreadSanitizer),
# the Windows tests under Wine, the resource
# check and a short fuzzing run; ends with one line "N passed, N failed".
# Set QUORVANE_FUZZ_SECONDS to fuzz longer (default 30 per target).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/tools/setup.sh" || exit 1
"$root/tools/build.sh" win native asan tsan fuzz || exit 1

run_dir=$(mktemp -d /tmp/quorvane-test.XXXXXX)
# Dovecot reads its passwd file and the mailboxes as nobody.
chmod 755 "$run_dir"
out=$root/out/tests
rm -rf "$out"
mkdir -p "$out/results" "$out/screenshots"
export QUORVANE_SCREENSHOTS=$out/screenshots
export QUORVANE_ROOT=$root

source "$root/tests/support/dovecot-session.sh"
source "$root/tests/support/wine-session.sh"
cleanup() {
    wine_session_stop
    dovecot_session_stop
    rm -rf "$run_dir"
}
trap cleanup EXIT

dovecot_address=${QUORVANE_TEST_DOVECOT:-127.0.0.2}
echo "== starting Dovecot on $dovecot_address"
dovecot_session_start "$run_dir/dovecot" "$dovecot_address" pop3 mail ui e2e demo || exit 1
echo "== starting Xvfb and a Wine prefix"
wine_session_start "$run_dir/wine"

manifest=$out/results/manifest.tsv
: >"$manifest"

# run_suite NAME COMMAND...: a gtest program, its JSON beside the manifest.
run_suite() {
    local name=$1
    shift
    local json=$out/results/$name.json
    # A Windows program names the same file through Wine's Z: drive.
    local report=$json
    [ "$1" = wine ] && report=Z:$json
    echo "== $name"
    timeout 900 "$@" --gtest_output="json:$report" >"$out/results/$name.log" 2>&1
    local code=$?
    grep -E '^\[  (FAILED|  OK|  SKIPPED) ' "$out/results/$name.log" | grep -v ' OK ' || true
    printf '%s\t%s\t%s\n' "$name" "$code" "$json" >>"$manifest"
}

# run_plain NAME COMMAND...: a program that prints "N passed, N failed".
run_plain() {
    local name=$1
    shift
    echo "== $name"
    timeout 900 "$@" >"$out/results/$name.log" 2>&1
    local code=$?
    tail -n 3 "$out/results/$name.log"
    printf '%s\t%s\t-\n' "$name" "$code" >>"$manifest"
}

for build in native asan; do
    for test in "$root/build/$build/tests-bin"/test_*; do
        [ -x "$test" ] || continue
        run_suite "$build-$(basename "$test")" "$test"
    done
done

# The tracking logic is shared by the check worker and the user-interface
# thread, so its tests also run under ThreadSanitizer.
run_suite tsan-test_account "$root/build/tsan/tests-bin/test_account"

for test in "$root/build/win/tests-bin"/test_*.exe; do
    [ -e "$test" ] || continue
    name=win-$(basename "$test" .exe)
    (cd "$(dirname "$test")" && run_suite "$name" wine "$test")
done

run_plain check_resources python3 "$root/tests/resources/check_resources.py" --wine "$run_dir/resources" \
    --exe "$root/build/win/bin"

for script in "$root"/tests/*/scenario_*.py; do
    [ -e "$script" ] || continue
    run_plain "$(basename "$script" .py)" python3 "$script"
done

if [ -x "$root/tests/fuzz/run.sh" ]; then
    run_plain fuzz "$root/tests/fuzz/run.sh" "${QUORVANE_FUZZ_SECONDS:-30}"
fi

echo "== screenshots and logs: $out"
python3 "$root/tools/summarize.py" "$manifest"
