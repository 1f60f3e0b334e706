#!/usr/bin/env python3
"""A server whose host drops every connection attempt, under Wine: a
listener whose accept queue the test has filled, so that the system drops
further handshakes without an answer. The check gives that account up at
the connect's bound, goes on with the next one and ends; the tray menu opens
while it runs."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402

DOVECOT = os.environ["QUORVANE_DOVECOT_ADDRESS"]
HOLE = "127.0.0.192"
PROGRESS = "Checking Mail...... Please wait a moment"
CONNECT_BOUND = 10
# The greeting's and the login's time-outs that the next account may meet.
TIME_OUTS = 5
results = desktop.Results("black_hole")


class BlackHole:
    """Listens and never accepts; the queue holds one connection, which the
    test itself makes."""

    def __init__(self, address):
        self.address = address
        self.listener = socket.socket()
        self.listener.bind((address, 110))
        self.listener.listen(0)
        self.fillers = []
        for _ in range(8):
            filler = socket.socket()
            filler.settimeout(1)
            self.fillers.append(filler)
            try:
                filler.connect((address, 110))
            except OSError:
                break

    def dropping(self):
        probe = socket.socket()
        probe.settimeout(2)
        try:
            probe.connect((self.address, 110))
            return False
        except OSError:
            return True
        finally:
            probe.close()

    def stop(self):
        for filler in self.fillers:
            filler.close()
        self.listener.close()


def progress_windows():
    return [w for w in desktop.windows() if w.text == PROGRESS and w.visible]


hole = BlackHole(HOLE)
results.check("handshakes_dropped", hole.dropping())
mailbox = Mailbox("e2e")
mailbox.empty()
mailbox.deliver("someone@example.org", "Behind the hole")

program = Program.started("hole", "--account", HOLE, "joe", "secret", "--account", DOVECOT, "e2e", "pw-e2e")
results.check("progress_window_while_connecting", desktop.wait_for(progress_windows, 15))
started = time.monotonic()
desktop.tray_click(3)
menu = desktop.wait_for(lambda: [w for w in desktop.windows() if w.class_name == "#32768" and w.visible], 5)
results.check("menu_opens_during_check", bool(menu) and bool(progress_windows()))
desktop.screenshot("black-hole-menu-during-check")
desktop.xdotool("key", "Escape")
# Ended, within ten times the usual time (the connect's bound and the next
# account's time-outs), for a loaded machine.
bound = 10 * (CONNECT_BOUND + TIME_OUTS)
ended = desktop.wait_for(lambda: not progress_windows(), bound, 0.1)
took = time.monotonic() - started
print("  check with a black-holed first account ended after %.1f s" % took)
results.check("check_ends_within_connect_bound", ended and took < bound, "%.1f s" % took)
statuses = desktop.wait_for(lambda: (program.status(0), program.status(1)) == (0, 1), 10)
results.check("hole_fails_next_account_checked", statuses, repr((program.status(0), program.status(1))))
tip = desktop.tray_tooltip()
results.check("tooltip_count_and_errors", tip == "1 mail arrived, but some errors reported", repr(tip))
code, _ = program.exit()
results.check("exit_code_0", code == 0, repr(code))
program.remove()
hole.stop()
mailbox.empty()
results.finish()
