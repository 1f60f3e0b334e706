#!/usr/bin/env python3
"""A server that stops answering in the middle of a check, under Wine: the
progress window stays up while it waits, the tray menu opens meanwhile, and
the check ends within its time-outs; after the login "Status" stays 1, a
stall at the password is an error with "Status" 0. Exit chosen from the menu
while a third check hangs on the server still ends the process with code 0
and removes the icon."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import desktop  # noqa: E402
from slow_pop3 import SlowPop3  # noqa: E402

STALLING = "127.0.0.150"
# Ten times what a check that meets one time-out usually takes, the
# program's start included: a loaded machine stretches every step.
CHECK_BOUND = 100
# Greeting, CAPA, USER, PASS and STAT are answered; the first LIST is not.
server = SlowPop3(STALLING, delay=0.05, messages=3, stall_after=4)
results = desktop.Results("e2e_stalled_server")

program = e2e.Program("stalled", with_settings_program=False)
program.write_settings("--account", STALLING, "joe", "secret")
started = time.monotonic()
program.start()
results.check("main_window_exists", program.main is not None)
results.check("progress_window_while_waiting", desktop.wait_for(lambda: e2e.visible(e2e.PROGRESS), 15))
time.sleep(1)
desktop.screenshot("e2e-5-progress-stalled")

menu = e2e.open_menu()
results.check("menu_opens_during_stall", menu is not None and e2e.visible(e2e.PROGRESS),
              "menu=%r" % menu)
time.sleep(0.3)
desktop.screenshot("e2e-5-menu-during-stall")
e2e.close_menu()
results.check("menu_closes", not e2e.menus())

ended = desktop.wait_for(lambda: not e2e.visible(e2e.PROGRESS), CHECK_BOUND, 0.5)
took = time.monotonic() - started
results.check("check_ends_within_time_outs", ended and took < CHECK_BOUND, "%.1f s" % took)
print("check with a server stalled after the login ended after %.1f s" % took)
tip = desktop.tray_tooltip()
# The login stood, but the mailbox could not be read: an error, not "no mail".
results.check("tooltip_errors_after_stall", tip is not None and tip.endswith(", but some errors reported"),
              repr(tip))
results.check("status_1_after_login", desktop.wait_for(lambda: program.status(0) == 1, 10), repr(program.status(0)))

# Greeting, CAPA and USER answered, PASS not: the login fails.
server.stall_after = 2
started = time.monotonic()
results.check("check_by_menu", e2e.choose("Check eMail"))
desktop.wait_for(lambda: e2e.visible(e2e.PROGRESS), 10)
ended = desktop.wait_for(lambda: not e2e.visible(e2e.PROGRESS), CHECK_BOUND, 0.5)
took = time.monotonic() - started
results.check("login_stall_ends_within_time_outs", ended and took < CHECK_BOUND, "%.1f s" % took)
print("check with a server stalled at PASS ended after %.1f s" % took)
tip = desktop.tray_tooltip(shot="e2e-5-tray-tooltip-errors")
results.check("tooltip_errors", tip is not None and tip.endswith(", but some errors reported"), repr(tip))
results.check("status_0_after_failed_login", desktop.wait_for(lambda: program.status(0) == 0, 10),
              repr(program.status(0)))

# A third check that hangs; Exit meanwhile.
sessions = server.sessions
results.check("check_by_menu_again", e2e.choose("Check eMail"))
results.check("third_check_waits", desktop.wait_for(lambda: server.sessions > sessions, 10) and
              desktop.wait_for(lambda: e2e.visible(e2e.PROGRESS), 10))
tray = desktop.tray_geometry()
exit_started = time.monotonic()
results.check("exit_by_menu_during_stall", e2e.choose("Exit", shot="e2e-5-menu-exit-during-stall"))
code = program.wait_exit(30)
print("Exit during a stalled check ended the process after %.1f s" % (time.monotonic() - exit_started))
results.check("exit_code_0", code == 0, repr(code))
results.check("icon_removed", desktop.wait_for(lambda: desktop.tray_geometry() != tray, 10))

server.stop()
program.remove()
results.finish()
