#!/usr/bin/env python3
"""The running program under Wine, pressed: a hundred settings reloads posted
at once while checks run, the tray menu opened during a check, Exit while a
server has stopped answering, and a minute of continuous checks (the poll
timer's ticks posted back to back) with mail coming and going, its memory sampled from /proc."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402
from slow_pop3 import SlowPop3  # noqa: E402

DOVECOT = os.environ["QUORVANE_DOVECOT_ADDRESS"]
RELOADS = 100
WM_TIMER = 0x113
POLL_TIMER_ID = 5000
results = desktop.Results("concurrency")


class CountingPop3(SlowPop3):
    """A slow server that also counts the sessions open at the same time."""

    def __init__(self, *args, **kwargs):
        self.open_now = 0
        self.most_open = 0
        self.last_session = time.monotonic()
        self.count_lock = threading.Lock()
        super().__init__(*args, **kwargs)

    def _session(self, client):
        with self.count_lock:
            self.open_now += 1
            self.most_open = max(self.most_open, self.open_now)
        try:
            super()._session(client)
        finally:
            with self.count_lock:
                self.open_now -= 1
                self.last_session = time.monotonic()


def memory_kib(pid):
    """Resident and anonymous (private) memory of the Wine process."""
    values = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon"):
                values[key] = int(value.split()[0])
    return values.get("VmRSS", 0), values.get("RssAnon", 0)


# A hundred reloads posted from ten threads while checks run: each waits for
# the running check and starts the next, so one check at a time.
slow = CountingPop3("127.0.0.187", delay=0.0, messages=1)
program = Program.started("hard", "--account", "127.0.0.187", "joe", "secret")
desktop.wait_for(lambda: slow.sessions >= 1, 20)
first_sessions = slow.sessions
reloads_started = time.monotonic()


def post_reloads(count):
    for _ in range(count):
        desktop.post(program.main, desktop.WM_RELOADSETTINGS, 0, 1)


posters = [threading.Thread(target=post_reloads, args=(RELOADS // 10,)) for _ in range(10)]
for poster in posters:
    poster.start()
for poster in posters:
    poster.join()
done = desktop.wait_for(lambda: slow.sessions >= first_sessions + RELOADS and slow.open_now == 0, 500, 0.5)
reloads_took = time.monotonic() - reloads_started
time.sleep(4)
results.check("reloads_alive", program.alive())
results.check("reloads_one_check_at_a_time", slow.most_open == 1, "most open %d" % slow.most_open)
results.check("reloads_each_started_one_check", done and slow.sessions == first_sessions + RELOADS,
              "sessions %d" % slow.sessions)
results.check("reloads_status_written", program.status(0) == 1, repr(program.status(0)))
print("  %d reloads posted: %d checks in %.0f s, at most %d at once"
      % (RELOADS, slow.sessions - first_sessions, reloads_took, slow.most_open))
code, _ = program.exit()
program.remove()
results.check("reloads_exit_code_0", code == 0, repr(code))
slow.stop()

# The tray menu opened while a slow check of the account runs: it opens, the
# check ends, the program lives on.
slow = CountingPop3("127.0.0.188", delay=0.7, messages=3)
program = Program.started("hard", "--account", "127.0.0.188", "joe", "secret")
desktop.wait_for(lambda: slow.open_now == 1, 20)
desktop.tray_click(3)
menu = desktop.wait_for(lambda: [w for w in desktop.windows() if w.class_name == "#32768" and w.visible], 10)
results.check("menu_opens_during_check", bool(menu))
desktop.screenshot("hardening-menu-during-check")
desktop.xdotool("key", "Escape")
ended = desktop.wait_for(lambda: slow.open_now == 0, 30)
results.check("check_ends_with_menu_opened", ended and program.alive())
code, _ = program.exit()
program.remove()
results.check("menu_exit_code_0", code == 0, repr(code))
slow.stop()

# Exit while the server has stopped answering in the middle of a check.
slow = CountingPop3("127.0.0.189", delay=0.05, messages=3, stall_after=5)
program = Program.started("hard", "--account", "127.0.0.189", "joe", "secret")
desktop.wait_for(lambda: slow.open_now == 1, 20)
time.sleep(1)
# Ten times an idle exit: the stall itself would hold it for good.
code, took = program.exit(timeout=60)
program.remove()
results.check("exit_during_check_code_0", code == 0, repr(code))
results.check("exit_during_check_promptly", took < 30, "%.1f s" % took)
print("  Exit during a stalled check took %.1f s" % took)
slow.stop()

# A minute of continuous checks against Dovecot, mail coming and going: the
# poll timer's ticks come as fast as a check ends (the shortest interval the
# settings allow is a minute, so the ticks are posted).
mailbox = Mailbox("demo")
mailbox.empty()
program = Program.started("hard", "--account", DOVECOT, "demo", "pw-demo")
pid = program.process.pid
ticking = True


def tick():
    while ticking and program.alive():
        desktop.post(program.main, WM_TIMER, POLL_TIMER_ID, 0)
        time.sleep(0.3)


ticker = threading.Thread(target=tick)
ticker.start()
log = os.environ["QUORVANE_DOVECOT_LOG"]


def checks_so_far():
    lines = open(log, errors="replace").read().splitlines()
    return sum(1 for line in lines if "pop3(demo)" in line and "Logged out" in line)


samples = []
ids = []
started = time.monotonic()
first_checks = checks_so_far()
while time.monotonic() - started < 60 and program.alive():
    ids.append(mailbox.deliver("soak@example.org", "Soak"))
    if len(ids) > 5:
        for folder in ("new", "cur"):
            for name in os.listdir(os.path.join(mailbox.root, folder)):
                if ids[0] in open(os.path.join(mailbox.root, folder, name), errors="replace").read():
                    os.remove(os.path.join(mailbox.root, folder, name))
        ids.pop(0)
    time.sleep(2)
    samples.append((time.monotonic() - started, memory_kib(pid)))
checks = checks_so_far() - first_checks
ticking = False
ticker.join()
results.check("soak_alive", program.alive())
results.check("soak_checks_ran", checks >= 20, "%d checks" % checks)
early = [anon for at, (_, anon) in samples if 10 <= at <= 20]
late = [anon for at, (_, anon) in samples if at >= 50]
if early and late:
    print("  %d checks in 60 s; private memory %d KiB after 10-20 s, %d KiB after 50-60 s; resident %d -> %d KiB"
          % (checks, max(early), max(late), samples[0][1][0], samples[-1][1][0]))
    results.check("soak_private_memory_flat", max(late) <= max(early) + 1024,
                  "%d -> %d KiB" % (max(early), max(late)))
else:
    results.check("soak_sampled", False, repr(samples))
code, _ = program.exit()
program.remove()
results.check("soak_exit_code_0", code == 0, repr(code))
mailbox.empty()
results.finish()
