#!/usr/bin/env bash
# Builds the Windows programs and the native tests.
#   tools/build.sh [win|native|asan|tsan|fuzz]...   (default: win native asan)
# Build trees land in build/<name>; Quorvane.exe and Zembrale.exe in build/win/bin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

configure_and_build() {
    local name=$1
    shift
    echo "== building $name"
    cmake -S "$root" -B "$root/build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$root/build/$name.configure.log" 2>&1 ||
        { cat "$root/build/$name.configure.log"; return 1; }
    cmake --build "$root/build/$name" -j"$jobs" 2>&1 | grep -E "error|warning|Error" || true
    cmake --build "$root/build/$name" -j"$jobs" >/dev/null
}

mkdir -p "$root/build"
for name in "${@:-win native asan}"; do
    for one in $name; do
        case $one in
        win) configure_and_build win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" ;;
        native) configure_and_build native ;;
        asan) configure_and_build asan -DQUORVANE_SANITIZE=address,undefined ;;
        tsan) configure_and_build tsan -DQUORVANE_SANITIZE=thread ;;
        fuzz) configure_and_build fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVANE_FUZZ=ON -DQUORVANE_TESTS=ON ;;
        *) echo "unknown build: $one" >&2; exit 2 ;;
        esac
    done
done
