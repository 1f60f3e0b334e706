#!/usr/bin/env python3
"""Requests to check, under Wine, counted at the server: "Check eMail" twice
in a row gives exactly two checks, three in a row too (the requests that
come while a check runs are served by one check right after it), and a
request posted the moment the tooltip shows a check's result starts the next
check. Then, for the record and not as a bound, how long "Check eMail" takes
to reach the tooltip's result beyond the conversation's own time."""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from program import Program  # noqa: E402
from slow_pop3 import SlowPop3  # noqa: E402

SERVER = "127.0.0.160"
CMD_CHECK_MAIL = 1001
RESULT = "1 mail arrived."
CHECKING = "1 mail arrived : Checking mail..."
# Long enough that the requests posted one after the other all come while
# the conversation runs: seven replies.
REPLY_DELAY = 0.3
MEASURED_CHECKS = 5
results = desktop.Results("check_requests")


class TimedPop3(SlowPop3):
    """Keeps when each conversation began and when its last byte went."""

    def __init__(self, *args, **kwargs):
        self.times = []
        self.open_now = 0
        self.lock = threading.Lock()
        super().__init__(*args, **kwargs)

    def _session(self, client):
        with self.lock:
            self.open_now += 1
            self.times.append([time.time(), None])
            session = self.times[-1]
        try:
            super()._session(client)
        finally:
            with self.lock:
                session[1] = time.time()
                self.open_now -= 1

    def ended(self):
        with self.lock:
            return len(self.times), self.open_now == 0


def quiet_for(server, seconds, timeout=60):
    """Waits until no conversation has been open for that long; gives the
    number of conversations so far."""
    deadline = time.monotonic() + timeout
    last_seen = time.monotonic()
    while time.monotonic() < deadline:
        count, idle = server.ended()
        if not idle:
            last_seen = time.monotonic()
        elif time.monotonic() - last_seen >= seconds:
            return count
        time.sleep(0.1)
    return None


class TipWatch:
    """window_probe tips: the tray icon's tooltip as it changes, and the
    request that it posts the first time the tooltip reads post_at."""

    def __init__(self, program, seconds, post_at):
        x, y, _, height = desktop.tray_geometry()
        self.output = tempfile.TemporaryFile()
        args = ["tips", x + height // 2, y + height // 2, int(seconds * 1000)]
        if post_at:
            args += [post_at, program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0]
        self.process = subprocess.Popen(["wine", desktop.PROBE] + [str(a) for a in args], stdout=self.output,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def lines(self):
        self.process.wait(timeout=120)
        self.output.seek(0)
        found = []
        for line in self.output.read().decode(errors="replace").splitlines():
            stamp, _, text = line.partition("\t")
            found.append((float(stamp), text))
        return found


def posted_at(lines):
    return next((stamp for stamp, text in lines if text == ">posted"), None)


def first_after(lines, after, wanted):
    return next((stamp for stamp, text in lines if stamp >= after and text == wanted), None)


server = TimedPop3(SERVER, delay=REPLY_DELAY, messages=1)
program = Program.started("requests", "--account", SERVER, "joe", "secret")
first = quiet_for(server, 5)
results.check("first_check_ran", first == 1, repr(first))

# Two requests in a row: the second comes while the first check talks to
# the server, and is served by one check right after it.
for requests in (2, 3):
    before = quiet_for(server, 3)
    for _ in range(requests):
        desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0)
    after = quiet_for(server, 5)
    results.check("%d_requests_in_a_row_give_2_checks" % requests, after == before + 2,
                  "%r -> %r" % (before, after))

# A request the moment the tooltip shows the result starts the next check.
before = quiet_for(server, 3)
desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0)
desktop.wait_for(lambda: server.ended()[0] > before, 10, 0.05)
watch = TipWatch(program, 20, RESULT)
after = quiet_for(server, 5)
lines = watch.lines()
posted = posted_at(lines)
saw_checking = any(text == CHECKING for stamp, text in lines if posted is None or stamp < posted)
results.check("tooltip_seen_checking_then_result", posted is not None and saw_checking, repr(lines))
results.check("request_after_result_starts_a_check", after == before + 2, "%r -> %r" % (before, after))

# What a check costs beyond its conversation: from the request to the
# conversation's first byte, and from its last byte to the tooltip's result.
server.delay = 0
beyond = []
for _ in range(MEASURED_CHECKS):
    before = quiet_for(server, 3)
    watch = TipWatch(program, 15, RESULT)
    quiet_for(server, 3)
    lines = watch.lines()
    posted = posted_at(lines)
    if posted is None or len(server.times) <= before:
        print("  no measured check: %r" % lines)
        continue
    began, ended = server.times[before]
    checking = first_after(lines, posted, CHECKING)
    shown = first_after(lines, ended, RESULT)
    if shown is None:
        print("  no result after the conversation: %r" % lines)
        continue
    beyond.append((began - posted, shown - ended, ended - began))
    print("  request to first byte %.3f s, last byte to tooltip %.3f s (conversation %.3f s, tooltip checking %s)"
          % (began - posted, shown - ended, ended - began,
             "%.3f s after the request" % (checking - posted) if checking else "not seen"))
if beyond:
    totals = [start + end for start, end, _ in beyond]
    print("  beyond the conversation: median %.3f s, most %.3f s over %d checks"
          % (statistics.median(totals), max(totals), len(totals)))
results.check("checks_measured", len(beyond) == MEASURED_CHECKS, repr(beyond))

code, _ = program.exit()
results.check("exit_code_0", code == 0, repr(code))
program.remove()
server.stop()
results.finish()
