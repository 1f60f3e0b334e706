#!/usr/bin/env bash
# test-job.sh [--private-x] DIR [--wine TEMPLATE] -- COMMAND...
# Runs one test program of a run with servers of its own, so that it can run
# beside the others: a Dovecot on 127.0.0.2 (QUORVANE_TEST_DOVECOT names
# another address) with the users pop3, mail, ui, e2e, demo and imap, and with
# --wine an X server and a Wine prefix copied from TEMPLATE, a prefix booted
# once for the run. tools/test.sh starts it in network and mount namespaces of
# its own (unshare -n -m), where the loopback addresses, the Dovecot and the
# wineserver's sockets are the job's alone; there --private-x puts a folder of
# its own over /tmp/.X11-unix, so that its X servers take any display number
# without meeting those of other jobs or runs. Everything under DIR is removed
# at the end; the exit code is COMMAND's (124 when it ran out of its 900 s).
set -uo pipefail
private_x=0
if [ "${1:-}" = --private-x ]; then
    private_x=1
    shift
fi
dir=$1
shift
template=
if [ "${1:-}" = --wine ]; then
    template=$2
    shift 2
fi
[ "${1:-}" = -- ] && shift
support=$(cd "$(dirname "$0")" && pwd)

# The whole prefix is 600 MB, nearly all of it the system DLLs, which no
# test writes: those are linked, the rest (registry, user folders) copied.
clone_prefix() {
    local from=$1 to=$2
    mkdir -p "$to"
    tar -C "$from" --exclude=./drive_c/windows/system32 -cf - . | tar -C "$to" -xf -
    cp -al "$from/drive_c/windows/system32" "$to/drive_c/windows/"
}

ip link set lo up 2>/dev/null || true
if [ "$private_x" = 1 ]; then
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && export WINE_SESSION_PRIVATE_X=1
fi
mkdir -p "$dir"
chmod 755 "$dir"
source "$support/dovecot-session.sh"
source "$support/wine-session.sh"
cleanup() {
    wine_session_stop
    dovecot_session_stop
    rm -rf "$dir"
}
trap cleanup EXIT

dovecot_session_start "$dir/dovecot" "${QUORVANE_TEST_DOVECOT:-127.0.0.2}" pop3 mail ui e2e demo imap || exit 1
if [ -n "$template" ]; then
    clone_prefix "$template" "$dir/wine/prefix"
    wine_session_start "$dir/wine"
fi
timeout 900 "$@"
