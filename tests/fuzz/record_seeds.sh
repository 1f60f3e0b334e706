#!/usr/bin/env bash
# Records fuzz_check's seeds from a real Dovecot: for each mailbox below, what
# Dovecot sends to a check, a quick view of the first message and another
# check, kept in corpus-check/dovecot-<mailbox>. Needs root (Dovecot's mail
# user) and binds 127.0.0.2:110, so run it in a network namespace of its own:
#   unshare -n tests/fuzz/record_seeds.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/fuzz
build=$root/build/fuzz
if [ ! -e "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DQUORVANE_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target record_check_seeds >/dev/null
ip link set lo up 2>/dev/null || true

source "$root/tests/support/dovecot-session.sh"
dir=$(mktemp -d /tmp/quorvane-seeds.XXXXXX)
chmod 755 "$dir"
trap 'dovecot_session_stop; rm -rf "$dir"' EXIT
dovecot_session_start "$dir" 127.0.0.2 seeds >/dev/null
maildir=$dir/home/seeds/Maildir
mkdir -p "$here/corpus-check"

put() {  # put NUMBER BODY: one message into new/
    local n=$1 file
    file=$maildir/new/$(printf '%08d' "$n").seed:2,
    printf 'Return-Path: <sender%d@example.org>\r\nFrom: Sender %d <sender%d@example.org>\r\nTo: seeds@example.org\r\nSubject: Message %d\r\nDate: Tue, 22 Dec 2026 08:00:00 +0000\r\nMessage-ID: <%d.seed@example.org>\r\n\r\n%b' \
        "$n" "$n" "$n" "$n" "$n" "$2" >"$file"
    chown 65534:65534 "$file"
}

record() {
    "$build/tests/fuzz/record_check_seeds" 127.0.0.2 seeds pw-seeds "$here/corpus-check/dovecot-$1"
}

record empty
put 1 'Hello.\r\n'
put 2 '..a line that starts with a full stop\r\n.\r\nand one of a full stop alone\r\n'
put 3 "$(printf 'line %.0s of a longer body\\r\\n' $(seq 1 60))"
record three
for n in $(seq 4 300); do put "$n" 'Body.\r\n'; done
record 300
