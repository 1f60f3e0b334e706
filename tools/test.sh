#!/usr/bin/env bash
# Runs every test suite: native, native under AddressSanitizer and
# UndefinedBehaviorSanitizer (the account tests also under ThreadSanitizer),
# the Windows tests under Wine, the resource
# check and a short fuzzing run, side by side; ends with one line
# "N passed, N failed".
# Set QUORVANE_FUZZ_SECONDS to fuzz longer (default 30 per target), and
# QUORVANE_TEST_JOBS to run another number of jobs at a time.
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

# Each suite and scenario runs as a job of its own (tests/support/test-job.sh):
# in network and mount namespaces of its own, with its own Dovecot on
# 127.0.0.2 and, for Windows programs, its own X server (its socket folder
# private too) and Wine prefix. So the jobs bind the same addresses, display
# numbers and mailboxes without meeting, and run side
# by side, QUORVANE_TEST_JOBS at a time (default: two more than the cores,
# as most of them wait on time-outs and windows). Without network namespaces
# they run one after another.
job_limit=${QUORVANE_TEST_JOBS:-$(($(nproc) + 2))}
isolate=(unshare -n -m --propagation private -- "$root/tests/support/test-job.sh" --private-x)
if ! unshare -n -m true 2>/dev/null; then
    isolate=("$root/tests/support/test-job.sh")
    job_limit=1
fi

# Jobs that share files outside their namespaces run one after another, in
# the order given, each group as one job: a line of job names, such as
# "scenario_a scenario_b". None do now: the scenarios keep their files in
# folders of their own, and each Windows test program runs from a copy of
# its own (run_job), as it keeps its settings file beside itself.
serial_groups=()

source "$root/tests/support/wine-session.sh"
cleanup() {
    local pid
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
    wait
    rm -rf "$run_dir"
}
trap cleanup EXIT

# The prefix every Windows job starts from, booted once.
echo "== booting a Wine prefix"
(wine_session_start "$run_dir/template" && wine_session_stop)
template=$run_dir/template/prefix

names=()
declare -A kind wine command dir windows_program
# add_job NAME KIND WINE DIR COMMAND...: KIND is "suite" for a gtest program
# (its JSON beside the manifest) or "plain" for a program that prints
# "N passed, N failed"; WINE is 1 for a Windows job; DIR is where it runs.
add_job() {
    local name=$1
    names+=("$name")
    kind[$name]=$2
    wine[$name]=$3
    dir[$name]=$4
    shift 4
    command[$name]=$(printf '%q ' "$@")
}

for build in native asan; do
    for test in "$root/build/$build/tests-bin"/test_*; do
        [ -x "$test" ] || continue
        add_job "$build-$(basename "$test")" suite 0 "$root" "$test"
    done
done

# The tracking logic is shared by the check worker and the user-interface
# thread, so its tests also run under ThreadSanitizer.
add_job tsan-test_account suite 0 "$root" "$root/build/tsan/tests-bin/test_account"
add_job tsan-test_imap_account suite 0 "$root" "$root/build/tsan/tests-bin/test_imap_account"
# The push watcher's thread serves the calls of the program's threads.
for test in test_push_watcher test_push_reidle test_push_dovecot; do
    add_job "tsan-$test" suite 0 "$root" "$root/build/tsan/tests-bin/$test"
done

for test in "$root/build/win/tests-bin"/test_*.exe; do
    [ -e "$test" ] || continue
    add_job "win-$(basename "$test" .exe)" suite 1 "$(dirname "$test")" wine "$test"
    windows_program[win-$(basename "$test" .exe)]=$test
done

# No room includes one above it.
add_job check_layout plain 0 "$root" python3 "$root/tools/check_layout.py"

add_job check_resources plain 1 "$root" python3 "$root/tests/resources/check_resources.py" \
    --wine "$run_dir/resources" --exe "$root/build/win/bin"

for script in "$root"/tests/*/scenario_*.py; do
    [ -e "$script" ] || continue
    add_job "$(basename "$script" .py)" plain 1 "$root" python3 "$script"
done

if [ -x "$root/tests/fuzz/run.sh" ]; then
    add_job fuzz plain 0 "$root" "$root/tests/fuzz/run.sh" "${QUORVANE_FUZZ_SECONDS:-30}"
fi

# run_job NAME: runs one job; its output in NAME.log, then its exit code and
# seconds in NAME.done.
run_job() {
    local name=$1 started=$SECONDS
    local log=$out/results/$name.log json=$out/results/$name.json
    local args=()
    [ "${wine[$name]}" = 1 ] && args=(--wine "$template")
    local report=()
    if [ "${kind[$name]}" = suite ]; then
        # A Windows program names the same file through Wine's Z: drive.
        report=(--gtest_output="json:$json")
        [ "${wine[$name]}" = 1 ] && report=(--gtest_output="json:Z:$json")
    fi
    eval "local program=(${command[$name]})"
    local where=${dir[$name]}
    if [ -n "${windows_program[$name]:-}" ]; then
        # A folder like build/win of its own: the program and the helpers it
        # starts, beside the built programs.
        local own=$run_dir/jobs/$name/win
        mkdir -p "$own/tests-bin"
        find "$root/build/win/tests-bin" -maxdepth 1 -type f \( -name '*.exe' -o -name '*.dll' \) \
            ! -name 'test_*' -exec cp {} "$own/tests-bin/" \;
        cp "${windows_program[$name]}" "$own/tests-bin/"
        ln -s "$root/build/win/bin" "$root/build/win/tools-bin" "$own/"
        where=$own/tests-bin
        program=(wine "$where/$(basename "${windows_program[$name]}")")
    fi
    (cd "$where" && "${isolate[@]}" "$run_dir/jobs/$name" "${args[@]}" -- "${program[@]}" "${report[@]}") \
        >"$log" 2>&1
    local code=$?
    printf '%s\t%s\n' "$code" $((SECONDS - started)) >"$out/results/$name.done"
}

# run_unit NAME...: the jobs of one group, one after another.
run_unit() {
    local name
    for name in "$@"; do run_job "$name"; done
}

# Prints the jobs that have ended, in the order of the list, and adds them to
# the manifest that the summary reads.
manifest=$out/results/manifest.tsv
: >"$manifest"
printed=0
report_ended() {
    local name code took json
    while [ "$printed" -lt "${#names[@]}" ]; do
        name=${names[$printed]}
        [ -e "$out/results/$name.done" ] || return 0
        IFS=$'\t' read -r code took <"$out/results/$name.done"
        echo "== $name ($took s)"
        if [ "${kind[$name]}" = suite ]; then
            grep -E '^\[  (FAILED|  OK|  SKIPPED) ' "$out/results/$name.log" | grep -v ' OK ' || true
            json=$out/results/$name.json
        else
            tail -n 3 "$out/results/$name.log"
            json=-
        fi
        printf '%s\t%s\t%s\n' "$name" "$code" "$json" >>"$manifest"
        printf '%s\t%s\n' "$name" "$took" >>"$run_dir/times.tsv"
        printed=$((printed + 1))
    done
}

# The units: each group as one, every other job alone. The longest start
# first, by the times of the last run (build/test-times.tsv); of a job that
# has none yet, a Windows one counts as long.
declare -A group_of
for group in "${serial_groups[@]}"; do
    for name in $group; do group_of[$name]=$group; done
done
times=$root/build/test-times.tsv
declare -A last
if [ -e "$times" ]; then
    while IFS=$'\t' read -r name took; do last[$name]=$took; done <"$times"
fi
units=()
declare -A seen
for name in "${names[@]}"; do
    unit=$name
    if [ -n "${group_of[$name]:-}" ]; then
        unit=
        for member in ${group_of[$name]}; do
            [ -n "${kind[$member]:-}" ] && unit="$unit $member"
        done
    fi
    [ -n "${seen[$unit]:-}" ] && continue
    seen[$unit]=1
    took=0
    for member in $unit; do
        guess=60
        [ "${wine[$member]}" = 1 ] && guess=300
        took=$((took + ${last[$member]:-$guess}))
    done
    units+=("$took $unit")
done
mapfile -t units < <(printf '%s\n' "${units[@]}" | sort -rn -s -k1,1)
mkdir -p "$run_dir/jobs"
echo "== ${#names[@]} jobs, $job_limit at a time"
for unit in "${units[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$job_limit" ]; do
        wait -n
        report_ended
    done
    # shellcheck disable=SC2086
    run_unit ${unit#* } &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do
    wait -n
    report_ended
done
wait
report_ended
cp "$run_dir/times.tsv" "$times" 2>/dev/null

echo "== screenshots and logs: $out"
python3 "$root/tools/summarize.py" "$manifest"
