#!/usr/bin/env python3
"""The program as a user starts and ends it, under Wine: one tray icon with
the no-mail tooltip and no visible window, a second start that adds nothing,
and Exit (WM_CLOSE) that removes the icon and ends with code 0."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402

MAIN = "Quorvane - Vyn"
results = desktop.Results("spine")

folder = tempfile.mkdtemp(prefix="quorvane-spine-")
shutil.copy(os.path.join(desktop.BIN, "Quorvane.exe"), folder)
# One account on the harness's Dovecot with an empty mailbox, so that the
# first check ends without errors and with no mail.
address = os.environ.get("QUORVANE_DOVECOT_ADDRESS", "127.0.0.2")
desktop.write_settings(os.path.join(folder, "Quorvane.INI"), "--account", address, "e2e", "pw-e2e")

program = desktop.start(os.path.join(folder, "Quorvane.exe"), folder)
main = desktop.wait_window(MAIN, MAIN)
results.check("main_window_exists", main is not None)
# The first check runs with its progress window; wait until it has gone.
desktop.wait_for(lambda: not desktop.visible_windows("Checking Mail...... Please wait a moment"), 30)
time.sleep(1)

pid = next((w.pid for w in desktop.windows() if w.handle == main), None)
own_visible = [w for w in desktop.windows() if w.pid == pid and w.visible]
results.check("no_visible_window", not own_visible, repr(own_visible))

tray = desktop.tray_geometry()
results.check("tray_icon_added", tray is not None)
tip = desktop.tray_tooltip()
results.check("tooltip_no_mail", tip == "No mail arrived.", repr(tip))
desktop.screenshot("spine-tray")

second = desktop.start(os.path.join(folder, "Quorvane.exe"), folder)
try:
    code = second.wait(timeout=30)
except Exception:
    code = None
results.check("second_start_exits_0", code == 0, repr(code))
time.sleep(1)
results.check("second_start_adds_no_icon", desktop.tray_geometry() == tray, repr(desktop.tray_geometry()))

desktop.post(main, desktop.WM_CLOSE)
try:
    code = program.wait(timeout=30)
except Exception:
    program.kill()
    code = None
results.check("exit_code_0", code == 0, repr(code))
time.sleep(1)
results.check("icon_removed", desktop.tray_geometry() is None or desktop.tray_geometry() != tray,
              repr(desktop.tray_geometry()))

shutil.rmtree(folder, ignore_errors=True)
results.finish()
