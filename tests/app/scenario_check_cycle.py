#!/usr/bin/env python3
"""Checks as the running program makes them, under Wine: the totals and the
errors state in the tooltip, the statuses in the settings file, one worker
and one progress window at a time, timer checks without the progress window,
a Timer of 0 that waits a minute, and a settings reload that waits for a slow
check."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402
from slow_pop3 import SlowPop3  # noqa: E402

PROGRESS = "Checking Mail...... Please wait a moment"
CMD_CHECK_MAIL = 1001
WM_TIMER = 0x113
POLL_TIMER_ID = 5000
DOVECOT = os.environ["QUORVANE_DOVECOT_ADDRESS"]
SLOW = "127.0.0.140"
results = desktop.Results("check_cycle")


def progress_windows():
    return [w for w in desktop.windows() if w.text == PROGRESS and w.visible]


def dovecot_sessions():
    return open(os.environ["QUORVANE_DOVECOT_LOG"], errors="replace").read().count("Logged out")


def wait_idle(timeout=60):
    return desktop.wait_for(lambda: not progress_windows(), timeout)


def exit_code(program):
    code, _ = program.exit()
    program.remove()
    return code


mailbox = Mailbox("e2e")
mailbox.empty()
for n in range(3):
    mailbox.deliver("sender%d@example.org" % n, "Message %d" % n)
before = mailbox.files()

# Two accounts, the second refused at its login.
program = Program.started("cycle", "--account", DOVECOT, "e2e", "pw-e2e", "--account", DOVECOT, "e2e", "wrong")
wait_idle()
time.sleep(1)
tip = desktop.tray_tooltip()
results.check("two_accounts_second_fails_tooltip", tip == "3 mails arrived, but some errors reported", repr(tip))
# The statuses are saved just after the icon's last update.
statuses = desktop.wait_for(lambda: (program.status(0), program.status(1)) == (1, 0), 15)
results.check("statuses_written_1_and_0", statuses,
              repr((program.status(0), program.status(1))))
results.check("mailbox_unchanged_by_check", mailbox.files() == before, repr(mailbox.files()))
results.check("exit_code_0", exit_code(program) == 0)

# A slow server: requests during a check start no second worker and no
# second progress window.
slow = SlowPop3(SLOW, delay=1.5, messages=2)
program = Program.started("cycle", "--account", SLOW, "joe", "secret")
desktop.wait_for(progress_windows, 20)
for _ in range(3):
    desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0)
time.sleep(1.5)
results.check("one_progress_window_while_checking", len(progress_windows()) == 1, repr(progress_windows()))
results.check("one_worker_while_checking", slow.sessions == 1, "sessions=%d" % slow.sessions)
desktop.screenshot("check-cycle-progress")

# A reload with lParam 0 is ignored at once (the check it would wait for
# still runs when it returns); with 1 it returns only after the running
# check, and then a new check with its progress window runs.
ignored = desktop.send(program.main, desktop.WM_RELOADSETTINGS, 0, 0)
results.check("reload_lparam_0_ignored", ignored == "1" and progress_windows() and slow.sessions == 1)
started = time.monotonic()
answer = desktop.send(program.main, desktop.WM_RELOADSETTINGS, 0, 1)
waited = time.monotonic() - started
results.check("reload_waits_for_check", answer == "1" and waited > 1.0, "answer=%r waited=%.1f" % (answer, waited))
results.check("reload_starts_new_check", desktop.wait_for(lambda: slow.sessions == 2, 10) and
              desktop.wait_for(progress_windows, 10), "sessions=%d" % slow.sessions)
wait_idle()
results.check("slow_exit_code_0", exit_code(program) == 0)
slow.stop()

# Timer 0 is one minute: no new login follows each check at once. The poll
# timer's ticks check without the progress window.
program = Program.started("cycle", "--timer", "0", "--account", DOVECOT, "e2e", "pw-e2e")
wait_idle()
time.sleep(1)
first = dovecot_sessions()
time.sleep(8)
results.check("timer_0_checks_not_at_once", dovecot_sessions() == first, "%d -> %d" % (first, dovecot_sessions()))
seen_progress = 0
for _ in range(3):
    desktop.post(program.main, WM_TIMER, POLL_TIMER_ID, 0)
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        seen_progress += len(progress_windows())
results.check("timer_checks_run", desktop.wait_for(lambda: dovecot_sessions() >= first + 3, 10),
              "%d -> %d" % (first, dovecot_sessions()))
results.check("timer_checks_without_progress_window", seen_progress == 0)
results.check("timer_exit_code_0", exit_code(program) == 0)
results.check("mailbox_unchanged_by_many_checks", mailbox.files() == before)

mailbox.empty()
results.finish()
