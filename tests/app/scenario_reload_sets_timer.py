#!/usr/bin/env python3
"""The poll timer after a first start, under Wine: the program starts with
no settings (so it starts the settings program), the settings are written
and the reload that a Save sends is posted, first with a Timer of 2 minutes
and at once again with a Timer of 1 minute, as a user who saves twice.
Each reload checks once, and the next check comes by the timer a minute
after the last reload's: the timer runs after a reload, at the interval the
file gives now."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from program import Program  # noqa: E402
from slow_pop3 import SlowPop3  # noqa: E402

SERVER = "127.0.0.233"
SETTINGS = "Quorvane Settings"
# The tick is due 60 s after the reload; a check starts within a few
# seconds of its tick even on a loaded machine, and a timer left at the
# first reload's 2 minutes would tick only at 120 s.
EARLIEST, LATEST = 50.0, 110.0
results = desktop.Results("reload_sets_timer")


class CountingPop3(SlowPop3):
    """Counts its sessions and when each began."""

    def __init__(self, address):
        self.began = []
        self.lock = threading.Lock()
        super().__init__(address, delay=0)

    def serve_client(self, client):
        with self.lock:
            self.began.append(time.monotonic())
        super().serve_client(client)

    def count(self):
        with self.lock:
            return len(self.began)


server = CountingPop3(SERVER)
program = Program("reload-timer")
program.start()
results.check("main_window_exists", program.main is not None)
settings = desktop.wait_window(None, SETTINGS, 30)
results.check("settings_program_opens_without_account", settings is not None)
if settings:
    desktop.post(settings, desktop.WM_CLOSE, 0, 0)
    results.check("settings_program_closes", desktop.wait_for(lambda: not desktop.find(None, SETTINGS), 10))
results.check("no_check_without_settings", server.count() == 0, repr(server.count()))

for timer, sessions in (("2", 1), ("1", 2)):
    program.write_settings("--timer", timer, "--account", SERVER, "joe", "secret")
    desktop.post(program.main, desktop.WM_RELOADSETTINGS, 0, 1)
    results.check("reload_with_timer_%s_checks" % timer,
                  desktop.wait_for(lambda: server.count() >= sessions, 30, 0.2), repr(server.count()))
reloaded = server.began[-1] if server.began else time.monotonic()
results.check("timer_check_comes",
              desktop.wait_for(lambda: server.count() >= 3, LATEST + 60, 1.0), repr(server.count()))
if server.count() >= 3:
    after = server.began[2] - reloaded
    print("  the timer's check came %.1f s after the last reload's" % after)
    results.check("timer_check_a_minute_after_the_reload", EARLIEST <= after <= LATEST, "%.1f s" % after)
code, _ = program.exit()
results.check("exit_code_0", code == 0, repr(code))
program.remove()
server.stop()
results.finish()
