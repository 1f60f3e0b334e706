#!/usr/bin/env python3
"""IMAP push against Dovecot under Wine, with the poll timer at its longest
so that no tick can check: a delivery is announced ("Mail arrived", the
tooltip's count) within moments; three deliveries in a burst give one
check; after the server drops the watching connection (doveadm kick) the
watch comes back and the next delivery is announced; a resume from sleep
opens the watch again and checks; and Exit with 16 watching accounts is
no slower than an idle one."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402

DOVECOT = os.environ["QUORVANE_DOVECOT_ADDRESS"]
ARRIVAL = "Mail arrived"
PROGRESS = "Checking Mail...... Please wait a moment"
LONGEST_TIMER = "35791"
WM_POWERBROADCAST = 0x218
PBT_APMRESUMEAUTOMATIC = 0x12
# Dovecot tells of a delivery about 0.5 s after it; the program checks and
# raises its window within a second more. Ten times that is the bound.
ANNOUNCED_BOUND = 15.0
# The watch's first step back after a dropped connection is 1 s.
RECONNECT_BOUND = 10.0 * (1.0 + 1.5)
# As in the exit scenario: the scatter of two exits on a loaded machine.
EXIT_MARGIN = 4.0
results = desktop.Results("push_dovecot")


def log():
    return open(os.environ["QUORVANE_DOVECOT_LOG"], errors="replace").read()


def logins(user):
    return len(re.findall(r"imap-login: Info: Login: user=<%s>," % re.escape(user), log()))


def arrival_windows():
    return desktop.visible_windows(ARRIVAL)


def close_arrivals():
    for window in arrival_windows():
        desktop.post(window.handle, desktop.WM_CLOSE)
    desktop.wait_for(lambda: not arrival_windows(), 20)


def deliver_and_time(mailbox, subject, count=1):
    """Delivers, and gives the seconds until the arrival window showed (None
    when it did not within the bound)."""
    started = time.monotonic()
    for n in range(count):
        mailbox.deliver("sender@example.org", "%s %d" % (subject, n))
    if not desktop.wait_for(arrival_windows, ANNOUNCED_BOUND, 0.05):
        return None
    return time.monotonic() - started


def settled(program):
    return program.status(0) == 1 and not desktop.visible_windows(PROGRESS)


mailbox = Mailbox("imap")
mailbox.empty()
program = Program.started("push", "--timer", LONGEST_TIMER, "--notify", "1",
                          "--account", DOVECOT, "imap", "pw-imap", "--protocol", "IMAP", "--port", "143")
results.check("first_check", desktop.wait_for(lambda: settled(program), 60))
# The watch logs in after the first check: two logins, one session ended.
results.check("watch_opens_after_first_check", desktop.wait_for(lambda: logins("imap") >= 2, 20),
              "logins=%d" % logins("imap"))

took = deliver_and_time(mailbox, "Pushed")
print("  delivery to \"Mail arrived\": %s s" % ("%.2f" % took if took is not None else "never"))
results.check("delivery_announced_without_timer", took is not None)
tip = desktop.tray_tooltip()
results.check("tooltip_counts_delivery", tip == "1 mail arrived.", repr(tip))
close_arrivals()

# A burst: one check for the three.
desktop.wait_for(lambda: False, 2)
before_logins = logins("imap")
took = deliver_and_time(mailbox, "Burst", 3)
print("  burst of three to \"Mail arrived\": %s s" % ("%.2f" % took if took is not None else "never"))
results.check("burst_announced", took is not None)
desktop.wait_for(lambda: False, 3)
tip = desktop.tray_tooltip()
results.check("tooltip_counts_burst", tip == "4 mails arrived.", repr(tip))
results.check("burst_gives_one_check", logins("imap") == before_logins + 1,
              "%d logins -> %d" % (before_logins, logins("imap")))
close_arrivals()

# The server drops the watching connection; the watch comes back by itself.
before_logins = logins("imap")
results.check("kick_finds_watch", mailbox.kick())
started = time.monotonic()
back = desktop.wait_for(lambda: logins("imap") > before_logins, RECONNECT_BOUND, 0.05)
print("  watch back after kick: %.2f s" % (time.monotonic() - started))
results.check("watch_reconnects_after_kick", back)
desktop.wait_for(lambda: False, 3)
close_arrivals()
took = deliver_and_time(mailbox, "After kick")
print("  delivery after the reconnect to \"Mail arrived\": %s s" % ("%.2f" % took if took is not None else "never"))
results.check("delivery_after_kick_announced", took is not None)
desktop.wait_for(lambda: False, 2)
tip = desktop.tray_tooltip()
results.check("tooltip_counts_after_kick", tip == "5 mails arrived.", repr(tip))
close_arrivals()

# Back from sleep: the watch opens again and the account is checked, once.
desktop.wait_for(lambda: False, 2)
before_logins = logins("imap")
desktop.post(program.main, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0)
results.check("resume_reconnects_and_checks",
              desktop.wait_for(lambda: logins("imap") >= before_logins + 2, 30, 0.1),
              "%d logins -> %d" % (before_logins, logins("imap")))
desktop.wait_for(lambda: False, 3)
results.check("resume_checks_once", logins("imap") == before_logins + 2,
              "%d logins -> %d" % (before_logins, logins("imap")))
code, _ = program.exit()
results.check("exit_code_0", code == 0, repr(code))
program.remove()

# Exit with 16 watching accounts, against an idle exit of one POP3 account.
program = Program.started("push-idle", "--timer", LONGEST_TIMER, "--account", DOVECOT, "e2e", "pw-e2e")
desktop.wait_for(lambda: settled(program), 60)
time.sleep(1)
code, idle_took = program.exit()
program.remove()
users = ["pop3", "mail", "ui", "e2e", "demo", "imap"]
accounts = []
for n in range(16):
    user = users[n % len(users)]
    accounts += ["--account", DOVECOT, user, "pw-" + user, "--protocol", "IMAP", "--port", "143"]
before_logins = sum(logins(user) for user in users)
program = Program.started("push-16", "--timer", LONGEST_TIMER, *accounts)
watching = desktop.wait_for(lambda: sum(logins(user) for user in users) >= before_logins + 32, 90, 0.2)
results.check("sixteen_watches_open", watching, "%d logins" % (sum(logins(user) for user in users) - before_logins))
time.sleep(1)
code, took = program.exit()
print("  exit: %.1f s idle, %.1f s with 16 watching accounts" % (idle_took, took))
results.check("exit_16_code_0", code == 0, repr(code))
results.check("exit_16_as_fast_as_idle", took <= idle_took + EXIT_MARGIN, "%.1f s against %.1f s" % (took, idle_took))
program.remove()
mailbox.empty()
results.finish()
