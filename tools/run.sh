#!/usr/bin/env bash
# The program's main job, shown on a local demo mailbox: installs what is
# missing, builds, starts a Dovecot POP3 server on 127.0.0.9 with a demo user
# and three messages, writes a settings file through the settings program's
# own writer, and runs Quorvane.exe under Wine.
#   With DISPLAY set: on that display, until you choose Exit from the tray
#   icon's menu; one more message arrives after 20 seconds.
#   Without DISPLAY: on a private Xvfb it goes through the first check, a new
#   message and the arrival window by itself, saves a screenshot of each step
#   and prints their paths and the tray's tooltip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

echo "== installing what is missing"
"$root/tools/setup.sh"
echo "== building"
"$root/tools/build.sh" win

work=$(mktemp -d /tmp/quorvane-demo.XXXXXX)
# Dovecot reads its passwd file and the mailbox as nobody.
chmod 755 "$work"
source "$root/tests/support/dovecot-session.sh"
source "$root/tests/support/wine-session.sh"
cleanup() {
    wine_session_stop
    dovecot_session_stop
    rm -rf "$work"
}
trap cleanup EXIT

echo "== starting the demo mailbox on 127.0.0.9"
dovecot_session_start "$work/dovecot" 127.0.0.9 demo
if [ -n "${DISPLAY:-}" ]; then
    export WINE_SESSION_OWN_DISPLAY=1
fi
echo "== starting Wine"
wine_session_start "$work/wine"

export QUORVANE_ROOT=$root
export QUORVANE_SCREENSHOTS=$root/out/demo
export QUORVANE_DEMO_FOLDER=$work/Quorvane
mkdir -p "$QUORVANE_DEMO_FOLDER"
python3 "$root/tools/demo.py"
