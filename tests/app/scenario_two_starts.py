#!/usr/bin/env python3
"""Two copies started at the same moment, as the Run value at logon and a
click in the Start menu do, under Wine, several times over: each time
exactly one stays, with one main window and one tray icon, and the other
ends with code 0 having added nothing."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from program import MAIN, Program  # noqa: E402
from slow_pop3 import SlowPop3  # noqa: E402

SERVER = "127.0.0.234"
ROUNDS = 8
results = desktop.Results("two_starts")
server = SlowPop3(SERVER, delay=0)


def main_windows():
    return [w for w in desktop.windows() if w.text == MAIN and w.class_name == MAIN]


def icons():
    """Wine's tray shows each icon as a child window of its own."""
    trays = [w for w in desktop.windows() if w.text == "Wine System Tray"]
    return sum(1 for tray in trays for c in desktop.children(tray.handle) if c.class_name == "__winex11_tray_icon")


program = Program("two-starts", with_settings_program=False)
program.write_settings("--account", SERVER, "joe", "secret")
exe = os.path.join(program.folder, "Quorvane.exe")
for round_ in range(ROUNDS):
    copies = [subprocess.Popen(["wine", exe], cwd=program.folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(2)]
    ended = desktop.wait_for(lambda: any(c.poll() is not None for c in copies), 20, 0.1)
    # A second window or icon would have come as fast as the first.
    desktop.wait_for(main_windows, 30)
    desktop.wait_for(icons, 20)
    time.sleep(2)
    codes = [c.poll() for c in copies]
    windows = main_windows()
    tray_icons = icons()
    results.check("round_%d_one_copy_stays_the_other_ends_0" % round_,
                  ended and sorted(codes, key=lambda c: c is None) == [0, None],
                  repr(codes))
    results.check("round_%d_one_main_window_one_icon" % round_,
                  len(windows) == 1 and tray_icons == 1,
                  "windows=%d icons=%d" % (len(windows), tray_icons))
    for window in windows:
        desktop.post(window.handle, desktop.WM_CLOSE, 0, 0)
    for copy in copies:
        try:
            copy.wait(timeout=30)
        except subprocess.TimeoutExpired:
            copy.kill()
            copy.wait()
    desktop.wait_for(lambda: not main_windows() and icons() == 0, 15)

program.remove()
server.stop()
results.finish()
