# Source this file: a private X server and Wine prefix for one test run.
#   wine_session_start DIR   makes DIR/prefix (booted once, then reused by this
#                            run), starts Xvfb on a free display, exports
#                            WINEPREFIX, DISPLAY, WINEDEBUG; with
#                            WINE_SESSION_OWN_DISPLAY=1 it keeps the DISPLAY
#                            that is set instead of starting Xvfb; with
#                            WINE_SESSION_PRIVATE_X=1 (/tmp/.X11-unix and the
#                            network namespace are this run's alone) the X
#                            server writes no lock file in /tmp
#   wine_session_stop        ends the wineserver and the Xvfb that start made
# Both are idempotent; stop is safe to call from an EXIT trap.

wine_session_start() {
    local dir=$1
    mkdir -p "$dir"
    export WINEDEBUG=-all
    export WINEARCH=win32
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export WINEPREFIX=$dir/prefix

    if [ -z "${WINE_SESSION_XVFB_PID:-}" ] && [ "${WINE_SESSION_OWN_DISPLAY:-0}" != 1 ]; then
        # Sessions of other runs start at the same time: a display that
        # another server took first makes this one exit, and the next is tried.
        # Xvfb writes the number to its -displayfd once it accepts clients.
        local n i lock=()
        [ "${WINE_SESSION_PRIVATE_X:-0}" = 1 ] && lock=(-nolock)
        for n in $(seq 90 299); do
            [ -e /tmp/.X11-unix/X$n ] && continue
            [ ${#lock[@]} = 0 ] && [ -e /tmp/.X$n-lock ] && continue
            : >"$dir/xvfb.display"
            Xvfb :$n -screen 0 1024x768x24 -nolisten tcp "${lock[@]}" -displayfd 3 3>"$dir/xvfb.display" \
                >"$dir/xvfb.log" 2>&1 &
            WINE_SESSION_XVFB_PID=$!
            for i in $(seq 1 300); do
                [ -s "$dir/xvfb.display" ] && break
                kill -0 "$WINE_SESSION_XVFB_PID" 2>/dev/null || break
                sleep 0.05
            done
            [ -s "$dir/xvfb.display" ] && break
            kill "$WINE_SESSION_XVFB_PID" 2>/dev/null
            wait "$WINE_SESSION_XVFB_PID" 2>/dev/null
            unset WINE_SESSION_XVFB_PID
        done
        export DISPLAY=:$n
    fi

    if [ ! -e "$WINEPREFIX/system.reg" ]; then
        wineboot -i >"$dir/wineboot.log" 2>&1 || true
    fi
    # Keep one wineserver for the whole run, so that its id is ours to end.
    if [ -z "${WINE_SESSION_SERVER_PID:-}" ]; then
        wineserver -p >/dev/null 2>&1 || true
        WINE_SESSION_SERVER_PID=$(wine_session_server_pid)
    fi
    return 0
}

wine_session_server_pid() {
    local pid
    for pid in $(pgrep wineserver 2>/dev/null); do
        if { tr '\0' '\n' </proc/$pid/environ; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid"
            return
        fi
    done
}

wine_session_stop() {
    if [ -n "${WINEPREFIX:-}" ]; then
        local pid=${WINE_SESSION_SERVER_PID:-$(wine_session_server_pid)}
        # wineserver -k ends only the processes of this prefix, which this run made.
        WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
        if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
        unset WINE_SESSION_SERVER_PID
    fi
    if [ -n "${WINE_SESSION_XVFB_PID:-}" ]; then
        kill "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
        wait "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
        unset WINE_SESSION_XVFB_PID
    fi
    return 0
}
