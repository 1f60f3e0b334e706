"""Push under Wine: from a delivery into the watched folder to the "Mail
arrived" window (the tooltip's count is set just before it), the median of
ten; the same right after the server dropped the watching connection; and
with 16 accounts watching, Quorvane.exe's CPU time in an idle minute and
its memory beside one watching account and beside 16 POP3 accounts. Runs inside the Wine session and
with the Dovecot that tools/bench/bench.sh started; prints one JSON line,
or with "report FILE" the table of such a line."""
import json
import os
import re
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402

WIN_BUILD = os.environ.get("QUORVANE_BENCH_WIN_BUILD", "")
FOLDER = os.environ.get("QUORVANE_BENCH_WINE_FOLDER", "")
ADDRESS = os.environ.get("QUORVANE_DOVECOT_ADDRESS", "")
USER = os.environ.get("QUORVANE_BENCH_PUSH_USER", "bpush")
IDLE_SECONDS = int(os.environ.get("QUORVANE_BENCH_IDLE_SECONDS", "60"))
DELIVERIES = 10
MAIN = "Quorvane - Vyn"
ARRIVAL = "Mail arrived"
EXIT_COMMAND = 1005
LONGEST_TIMER = "35791"
TICKS = os.sysconf("SC_CLK_TCK")
desktop.BUILD = WIN_BUILD
desktop.PROBE = os.path.join(WIN_BUILD, "tests-bin", "window_probe.exe")
# The targets: a delivery announced within 1.5 s, after a dropped
# connection within the backoff's first step (1 s) more, 64 KiB a watch.
ANNOUNCED_TARGET_MS = 1500
RECONNECT_TARGET_MS = 1000 + 1500
MEMORY_TARGET_KIB = 64


def cpu_ms(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICKS


def memory_kib(pid):
    """Resident and private-dirty memory of the process, in KiB."""
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    dirty = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Private_Dirty:"):
                dirty = int(line.split()[1])
    return rss, dirty


def logins(service="imap"):
    with open(os.environ["QUORVANE_DOVECOT_LOG"], errors="replace") as f:
        return len(re.findall(r"%s-login: Info: Login: user=<%s>," % (service, re.escape(USER)), f.read()))


def arrival_windows():
    return desktop.visible_windows(ARRIVAL)


def close_arrivals():
    for window in arrival_windows():
        desktop.post(window.handle, desktop.WM_CLOSE)
    desktop.wait_for(lambda: not arrival_windows(), 20)


def start(name, accounts, notify, protocol="IMAP"):
    folder = os.path.join(FOLDER, name)
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(WIN_BUILD, "bin", "Quorvane.exe"), folder)
    options = ["--timer", LONGEST_TIMER, "--notify", notify]
    for _ in range(accounts):
        options += ["--account", ADDRESS, USER, "pw-" + USER]
        if protocol == "IMAP":
            options += ["--protocol", "IMAP", "--port", "143"]
    desktop.write_settings(os.path.join(folder, "Quorvane.INI"), *options)
    service = protocol.lower()
    before = logins(service)
    process = desktop.start(os.path.join(folder, "Quorvane.exe"), folder)
    main = desktop.wait_window(MAIN, MAIN, 60)
    # Each account's check, then an IMAP account's watch.
    wanted = before + (2 if protocol == "IMAP" else 1) * accounts
    if not desktop.wait_for(lambda: logins(service) >= wanted, 120, 0.1):
        raise SystemExit("the checks and watches did not log in: %d logins" % (logins(service) - before))
    with open("/proc/%d/cmdline" % process.pid, "rb") as f:
        if b"Quorvane.exe" not in f.read():
            raise SystemExit("the wine process is not Quorvane.exe")
    return process, main


def stop(process, main):
    desktop.post(main, desktop.WM_COMMAND, EXIT_COMMAND, 0)
    process.wait(timeout=60)
    desktop.wait_for(lambda: desktop.tray_geometry() is None, 10, 0.1)


def announced_ms(mailbox, subject, before=None):
    """Delivers (after before(), when given) and gives the milliseconds to
    the arrival window."""
    if before:
        before()
    started = time.monotonic()
    mailbox.deliver("bench@example.org", subject)
    if not desktop.wait_for(arrival_windows, 30, 0.02):
        raise SystemExit("a delivery was not announced within 30 s")
    took = (time.monotonic() - started) * 1000.0
    close_arrivals()
    return took


def measure():
    mailbox = Mailbox(USER)
    mailbox.empty()
    process, main = start("push-one", 1, "1")
    pid = process.pid
    time.sleep(2)
    one_memory = memory_kib(pid)
    deliveries = []
    for n in range(DELIVERIES):
        deliveries.append(announced_ms(mailbox, "Pushed %d" % n))
        time.sleep(1)
    after_kick = []
    for n in range(3):
        # The reconnects of a watch log in once a minute at most.
        if n:
            time.sleep(61)
        after_kick.append(announced_ms(mailbox, "After a drop %d" % n, mailbox.kick))
    stop(process, main)

    process, main = start("push-sixteen", 16, "0")
    pid = process.pid
    time.sleep(5)
    sixteen_memory = memory_kib(pid)
    cpu_before = cpu_ms(pid)
    logins_before = logins()
    time.sleep(IDLE_SECONDS)
    idle_cpu = cpu_ms(pid) - cpu_before
    idle_logins = logins() - logins_before
    stop(process, main)

    # The same 16 accounts over POP3, which no watch holds: what the
    # accounts themselves cost.
    process, main = start("push-none", 16, "0", "POP3")
    time.sleep(5)
    unwatched_memory = memory_kib(process.pid)
    stop(process, main)
    mailbox.empty()
    return {"deliveries_ms": deliveries, "after_drop_ms": after_kick,
            "one_watch_kib": one_memory, "sixteen_watches_kib": sixteen_memory,
            "sixteen_unwatched_kib": unwatched_memory,
            "idle_seconds": IDLE_SECONDS, "sixteen_idle_cpu_ms": idle_cpu,
            "sixteen_idle_logins": idle_logins}


def report(path):
    figures = json.loads(open(path).read())
    median = statistics.median(figures["deliveries_ms"])
    drop = statistics.median(figures["after_drop_ms"])
    rss_one, dirty_one = figures["one_watch_kib"]
    rss_many, dirty_many = figures["sixteen_watches_kib"]
    rss_none, dirty_none = figures["sixteen_unwatched_kib"]
    per_account = (dirty_many - dirty_one) / 15.0
    per_watch = (dirty_many - dirty_none) / 16.0
    per_watch_rss = (rss_many - rss_none) / 16.0
    rows = [
        ("delivery to \"Mail arrived\", median of %d" % len(figures["deliveries_ms"]),
         "%.0f ms (%.0f-%.0f)" % (median, min(figures["deliveries_ms"]), max(figures["deliveries_ms"])),
         "<= %d ms" % ANNOUNCED_TARGET_MS, median <= ANNOUNCED_TARGET_MS),
        ("after the server dropped the watch, median of %d" % len(figures["after_drop_ms"]),
         "%.0f ms" % drop, "<= %d ms" % RECONNECT_TARGET_MS, drop <= RECONNECT_TARGET_MS),
        ("16 watching accounts: CPU in %d s idle" % figures["idle_seconds"],
         "%.0f ms (%d logins)" % (figures["sixteen_idle_cpu_ms"], figures["sixteen_idle_logins"]),
         "0 ms measurable", figures["sixteen_idle_cpu_ms"] <= 1000.0 / TICKS),
        ("memory per watch: 16 IMAP beside 16 POP3 accounts", "%.1f KiB (RSS %.1f KiB)" % (per_watch, per_watch_rss),
         "<= %d KiB" % MEMORY_TARGET_KIB, per_watch <= MEMORY_TARGET_KIB),
        ("memory per watching account, its account too", "%.1f KiB" % per_account, "", True),
    ]
    print("Push under Wine (IMAP IDLE against Dovecot; memory as private dirty KiB)")
    width = max(len(row[0]) for row in rows)
    for what, figure, target, met in rows:
        verdict = "" if not target else "met" if met else "MISSED"
        print("  %-*s  %-28s %-18s %s" % (width, what, figure, target, verdict))


if len(sys.argv) == 3 and sys.argv[1] == "report":
    report(sys.argv[2])
else:
    print(json.dumps(measure()))
