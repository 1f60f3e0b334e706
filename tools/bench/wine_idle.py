"""Quorvane.exe under Wine: the time from its start to its tray icon, and
the CPU time it uses while it sits idle in the tray for a minute, and
the CPU time of the session's wineserver in that minute. Runs inside
the Wine session that tools/bench/bench.sh started; prints one JSON line."""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import desktop  # noqa: E402

WIN_BUILD = os.environ["QUORVANE_BENCH_WIN_BUILD"]
FOLDER = os.environ["QUORVANE_BENCH_WINE_FOLDER"]
ADDRESS = os.environ["QUORVANE_DOVECOT_ADDRESS"]
LOG = os.environ["QUORVANE_DOVECOT_LOG"]
USER = "bwine"
MAIN = "Quorvane - Vyn"
EXIT_COMMAND = 1005
IDLE_SECONDS = int(os.environ.get("QUORVANE_BENCH_IDLE_SECONDS", "60"))

desktop.PROBE = os.path.join(WIN_BUILD, "tests-bin", "window_probe.exe")
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    """utime + stime of a process, from /proc/PID/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICKS


def wineserver_pid():
    """The wineserver of this run's prefix: Wine starts one when a program
    starts and none is running, so it is looked up when it is needed."""
    prefix = ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if prefix in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def logouts():
    with open(LOG, errors="replace") as f:
        return sum(1 for line in f if "pop3(%s)" % USER in line and "Disconnected" in line)


def program_pid(process):
    """The Windows process runs in the pid that wine was started as (the
    loader execs); checked against its command line."""
    with open("/proc/%d/cmdline" % process.pid, "rb") as f:
        if b"Quorvane.exe" in f.read():
            return process.pid
    raise SystemExit("the wine process is not Quorvane.exe")


def start_to_tray():
    before = logouts()
    started = time.monotonic()
    process = desktop.start(os.path.join(FOLDER, "Quorvane.exe"), FOLDER)
    while desktop.tray_geometry() is None:
        if time.monotonic() - started > 120:
            raise SystemExit("no tray icon after 120 s")
        time.sleep(0.02)
    to_tray = (time.monotonic() - started) * 1000.0
    # The first check runs at start-up; the idle minute starts after it.
    desktop.wait_for(lambda: logouts() > before, 30, 0.1)
    return process, to_tray


def exit_program(process):
    main = desktop.wait_window(MAIN, MAIN, 30)
    desktop.post(main, desktop.WM_COMMAND, EXIT_COMMAND, 0)
    process.wait(timeout=60)
    desktop.wait_for(lambda: desktop.tray_geometry() is None, 10, 0.1)


def main():
    os.makedirs(FOLDER, exist_ok=True)
    shutil.copy(os.path.join(WIN_BUILD, "bin", "Quorvane.exe"), FOLDER)
    settings = os.path.join(FOLDER, "Quorvane.INI")
    subprocess.run(["wine", os.path.join(WIN_BUILD, "tools-bin", "write_settings.exe"),
                    "Z:" + settings.replace("/", "\\"), "--timer", "5", "--notify", "0",
                    "--account", ADDRESS, USER, "pw-" + USER],
                   check=True, capture_output=True, timeout=120)

    if desktop.tray_geometry() is not None:
        raise SystemExit("a tray icon is there before Quorvane.exe starts")
    process, first_to_tray = start_to_tray()
    pid = program_pid(process)
    server = wineserver_pid()
    time.sleep(2)
    startup_cpu = cpu_ms(pid)
    checks_before = logouts()
    cpu_before = cpu_ms(pid)
    server_before = cpu_ms(server) if server else 0.0
    time.sleep(IDLE_SECONDS)
    idle_cpu = cpu_ms(pid) - cpu_before
    server_cpu = (cpu_ms(server) - server_before) if server and server == wineserver_pid() else None
    checks_idle = logouts() - checks_before
    exit_program(process)

    process, second_to_tray = start_to_tray()
    exit_program(process)
    print(json.dumps({"first_to_tray_ms": first_to_tray, "second_to_tray_ms": second_to_tray,
                      "startup_cpu_ms": startup_cpu,
                      "idle_seconds": IDLE_SECONDS, "idle_cpu_ms": idle_cpu,
                      "wineserver_idle_cpu_ms": server_cpu,
                      "checks_while_idle": checks_idle}))


main()
