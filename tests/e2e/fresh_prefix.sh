#!/usr/bin/env bash
# fresh_prefix.sh DIR FOLDER SCREENSHOT: starts FOLDER/Quorvane.exe, with
# FOLDER as current directory, in a new Wine prefix under DIR on an X server
# of its own, and waits for the settings program's window. Prints
# "settings program window: yes" or "...: no" and exits 0 or 1.
set -uo pipefail
dir=$1 folder=$2 shot=$3
source "$(dirname "$0")/../support/wine-session.sh"
unset WINE_SESSION_XVFB_PID WINE_SESSION_SERVER_PID WINE_SESSION_OWN_DISPLAY
trap wine_session_stop EXIT
wine_session_start "$dir"
(cd "$folder" && exec wine Quorvane.exe </dev/null >/dev/null 2>&1) &
found=no
for _ in $(seq 1 120); do
    if xdotool search --onlyvisible --name "^Quorvane Settings$" >/dev/null 2>&1; then
        found=yes
        break
    fi
    sleep 0.25
done
sleep 1
import -window root "$shot" >/dev/null 2>&1 || true
echo "settings program window: $found"
[ "$found" = yes ]
