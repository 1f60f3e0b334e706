#!/usr/bin/env python3
"""Exit while the quick view loads a message from a server that sends the
status line of RETR and then one byte every three seconds, under Wine: the
view opens at once saying it loads, the program answers all the while (also
once a check of the same account and a reload of the settings wait behind
the fetch), and Exit ends it with code 0 as fast as an idle one."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e  # noqa: E402
from e2e import desktop  # noqa: E402
from loopback_server import LoopbackServer  # noqa: E402
from program import Program  # noqa: E402

TRICKLE = "127.0.0.232"
SENDER = "tess@trickle.test"
LOADING = "Loading the message..."
CMD_CHECK_MAIL = 1001
WM_NULL = 0
# Seconds that an exit may take beyond an idle one: the scatter of two runs
# of the same exit here.
MARGIN = 1.0
# The program answers at once; the probe that asks it is a Wine process of
# its own, which takes a second or so to start on a loaded machine. The
# trickled fetch would hold a frozen program for its whole two minutes.
ANSWER_BOUND = 15.0
results = desktop.Results("exit_during_quick_view")
HEADER = b"Return-Path: <%s>\r\nMessage-ID: <slow@trickle.test>\r\n\r\n" % SENDER.encode()


class TricklingPop3(LoopbackServer):
    """One message; a check reads it at once, a RETR trickles its body."""

    def __init__(self, address):
        self.commands = []
        super().__init__(address, 110)

    def _reply(self, line):
        if line.startswith(b"CAPA"):
            return b"+OK\r\nTOP\r\nUSER\r\n.\r\n"
        if line.startswith(b"STAT"):
            return b"+OK 1 100\r\n"
        if line.startswith(b"LIST"):
            return b"+OK 1 100\r\n"
        if line.startswith(b"TOP"):
            return b"+OK\r\n" + HEADER + b".\r\n"
        return b"+OK\r\n"

    def serve_client(self, client):
        with client:
            try:
                client.sendall(b"+OK trickle\r\n")
                data = b""
                while self.running:
                    chunk = client.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                    while b"\r\n" in data:
                        line, data = data.split(b"\r\n", 1)
                        self.commands.append(line.split(b" ")[0].decode())
                        if line.startswith(b"RETR"):
                            client.sendall(b"+OK 100 octets\r\n" + HEADER)
                            while self.running:
                                time.sleep(3)
                                client.sendall(b"x")
                            return
                        client.sendall(self._reply(line))
                        if line.startswith(b"QUIT"):
                            return
            except OSError:
                return


def checking():
    return [w for w in desktop.windows() if w.text == e2e.PROGRESS]


def answers(program):
    """Seconds the main window took to answer WM_NULL, probe start included."""
    started = time.monotonic()
    desktop.send(program.main, WM_NULL, 0, 0)
    return time.monotonic() - started


def loading_view():
    views = e2e.visible(SENDER)
    if not views:
        return None
    texts = [c.text for c in desktop.children(views[0].handle) if c.class_name == "Edit"]
    return views[0] if texts == [LOADING] else None


server = TricklingPop3(TRICKLE)
account = ("--account", TRICKLE, "joe", "secret")

# An idle exit, for the time that an exit takes here.
program = Program.started("exit-view-idle", *account)
results.check("idle_check_logs_in", desktop.wait_for(lambda: program.status(0) == 1 and not checking(), 30))
time.sleep(1)
code, idle_took = program.exit()
program.remove()
results.check("idle_exit_code_0", code == 0, repr(code))

program = Program.started("exit-view", *account)
results.check("check_logs_in", desktop.wait_for(lambda: program.status(0) == 1 and not checking(), 30))
retrievals = server.commands.count("RETR")
results.check("quick_view_picked", e2e.quick_view(0))
view = desktop.wait_for(loading_view, 20)
results.check("view_opens_saying_it_loads", view, repr([w.text for w in desktop.visible_windows()]))
results.check("fetch_waits_on_the_trickle",
              desktop.wait_for(lambda: server.commands.count("RETR") > retrievals, 10))
took = answers(program)
results.check("answers_while_loading", took < ANSWER_BOUND, "%.1f s" % took)

# A check of the same account waits behind the fetch, and a reload waits
# for the fetch; neither holds the window.
desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0)
desktop.post(program.main, desktop.WM_RELOADSETTINGS, 0, 1)
time.sleep(2)
took = answers(program)
results.check("answers_with_a_check_and_a_reload_waiting", took < ANSWER_BOUND, "%.1f s" % took)
results.check("view_still_loading", loading_view() is not None)
desktop.screenshot("exit-during-quick-view")

tray = desktop.tray_geometry()
code, took = program.exit()
print("  exit: %.1f s idle, %.1f s while the quick view loads" % (idle_took, took))
results.check("exit_code_0", code == 0, repr(code))
results.check("exit_as_fast_as_idle", took <= idle_took + MARGIN, "%.1f s against %.1f s" % (took, idle_took))
results.check("tray_icon_removed", desktop.wait_for(lambda: desktop.tray_geometry() != tray, 10))
program.remove()
server.stop()
results.finish()
