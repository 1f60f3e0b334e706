#!/usr/bin/env python3
"""Exit while a check waits on a server that accepts and never answers,
under Wine: the program ends with code 0 as fast as an idle one, its tray
icon goes, and the check cut short writes no account's Status: the accounts
on either side of the silent one keep the Status that their last whole
check wrote."""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402

DOVECOT = os.environ["QUORVANE_DOVECOT_ADDRESS"]
SILENT = "127.0.0.191"
PROGRESS = "Checking Mail...... Please wait a moment"
CMD_CHECK_MAIL = 1001
# Seconds that an exit during a check may take beyond an idle one: short of
# the greeting's 5-second time-out that it must not wait for, wide enough
# for the scatter of two exits on a loaded machine.
MARGIN = 4.0
results = desktop.Results("exit_during_check")


class SilentServer:
    """Accepts every connection and never sends a byte."""

    def __init__(self, address):
        self.accepted = 0
        self.clients = []
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, 110))
        self.listener.listen(8)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.clients.append(client)
            self.accepted += 1

    def stop(self):
        self.listener.close()
        for client in self.clients:
            client.close()


def checking():
    return [w for w in desktop.windows() if w.text == PROGRESS]


def statuses(program):
    return [program.status(i) for i in range(3)]


mailbox = Mailbox("e2e")
mailbox.empty()
mailbox.deliver("someone@example.org", "Waiting")

# An idle exit, for the time that an exit takes here.
program = Program.started("exit-idle", "--account", DOVECOT, "e2e", "pw-e2e")
desktop.wait_for(lambda: program.status(0) == 1 and not checking(), 30)
time.sleep(1)
code, idle_took = program.exit()
program.remove()
results.check("idle_exit_code_0", code == 0, repr(code))

silent = SilentServer(SILENT)
program = Program.started("exit-check", "--account", DOVECOT, "e2e", "pw-e2e", "--account", SILENT, "joe", "secret",
                          "--account", DOVECOT, "e2e", "pw-e2e")
# The first check ends on the greeting's time-out: 1, 0, 1.
first = desktop.wait_for(lambda: statuses(program) == [1, 0, 1] and not checking(), 60)
results.check("first_check_writes_1_0_1", first, repr(statuses(program)))
before = program.read_settings()

# The second check reaches the silent server and waits there.
accepted = silent.accepted
desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0)
results.check("second_check_waits_on_silent_server", desktop.wait_for(lambda: silent.accepted > accepted, 20, 0.1))
tray = desktop.tray_geometry()
code, took = program.exit()
print("  exit: %.1f s idle, %.1f s during a stalled check" % (idle_took, took))
results.check("exit_code_0", code == 0, repr(code))
results.check("exit_as_fast_as_idle", took <= idle_took + MARGIN, "%.1f s against %.1f s" % (took, idle_took))
results.check("tray_icon_removed", desktop.wait_for(lambda: desktop.tray_geometry() != tray, 10))
after = program.read_settings()
results.check("statuses_unchanged", [after.get("Server %d" % i, {}).get("Status") for i in range(3)] ==
              [before.get("Server %d" % i, {}).get("Status") for i in range(3)],
              repr((before, after)))
results.check("settings_file_unchanged", after == before, repr(after))
program.remove()
silent.stop()
mailbox.empty()
results.finish()
