# Source this file: a private X server and Wine prefix for one test run.
#   wine_session_start DIR   makes DIR/prefix (booted once, then reused by this
#                            run), starts Xvfb on a free display, exports
#                            WINEPREFIX, DISPLAY, WINEDEBUG; with
#                            WINE_SESSION_OWN_DISPLAY=1 it keeps the DISPLAY
#                            that is set instead of starting Xvfb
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
        local n
        for n in $(seq 90 199); do
            [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break
        done
        Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
        WINE_SESSION_XVFB_PID=$!
        export DISPLAY=:$n
        local i
        for i in $(seq 1 100); do
            [ -e /tmp/.X11-unix/X$n ] && break
            sleep 0.1
        done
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
        if tr '\0' '\n' </proc/$pid/environ 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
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
