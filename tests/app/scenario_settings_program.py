#!/usr/bin/env python3
"""Zembrale.exe as Quorvane.exe starts it, under Wine, with another folder as
the current one (as the Run key or a shortcut gives it): the settings
program beside Quorvane.exe opens, one put in the current folder never runs,
and with none beside it the error box says it is missing."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from program import MAIN, Program  # noqa: E402

SETTINGS = "Quorvane Settings"
CMD_PROPERTY = 1002
IDOK = 1
MISSING = "I cannot execute [Zembrale.exe] application. [Zembrale.exe] is missing, or corrupted"
results = desktop.Results("settings_program")


def visible(title):
    return [w for w in desktop.windows() if w.visible and w.text == title]


# The current folder holds a Zembrale.exe of its own: a program that leaves
# a file beside itself when it runs.
other = tempfile.mkdtemp(prefix="quorvane-other-")
planted = os.path.join(other, "Zembrale.exe")
shutil.copy(os.path.join(desktop.TESTS_BIN, "ui_fake_client.exe"), planted)

# No account yet: Quorvane starts its settings program at once.
program = Program("zembrale", with_settings_program=True)
program.process = desktop.start(os.path.join(program.folder, "Quorvane.exe"), other)
program.main = desktop.wait_window(MAIN, MAIN, 30)
results.check("started", program.main is not None)
opened = desktop.wait_for(lambda: visible(SETTINGS), 30)
results.check("settings_program_beside_it_opens", bool(opened))
results.check("planted_one_does_not_run", not os.path.exists(planted + ".ran"))
desktop.screenshot("settings-program-from-other-folder")
for window in opened or []:
    desktop.post(window.handle, desktop.WM_CLOSE)
desktop.wait_for(lambda: not visible(SETTINGS), 15)

# None beside it: the error box, and still not the planted one.
os.remove(os.path.join(program.folder, "Zembrale.exe"))
desktop.post(program.main, desktop.WM_COMMAND, CMD_PROPERTY, 0)
boxes = desktop.wait_for(lambda: visible("Error"), 15)
texts = [c.text for box in boxes or [] for c in desktop.children(box.handle) if c.class_name == "Static" and c.text]
results.check("missing_box_text", texts == [MISSING], repr(texts))
results.check("planted_one_still_does_not_run", not os.path.exists(planted + ".ran"))
for box in boxes or []:
    desktop.post(box.handle, desktop.WM_COMMAND, IDOK)

code, _ = program.exit()
results.check("exit_code_0", code == 0, repr(code))
program.remove()
shutil.rmtree(other, ignore_errors=True)
results.finish()
