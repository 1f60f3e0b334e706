#!/usr/bin/env python3
"""Two accounts on the harness's Dovecot, the first with a wrong password,
under Wine: "Status" 0 and 1 in the file, the second account's mail still
announced in the "Mail arrived" window at the place the user's file names,
its messages in the quick-view submenu under the second account's band. The
user's own keys and sections in the file outlive the run, and the mailbox
keeps every message and flag but the one read in the quick view.

(Account 0 ok and account 1 refused, the tooltip with errors and the
statuses 1 and 0 are proved in tests/app/scenario_check_cycle.py.)"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402

IDCANCEL = 2
results = desktop.Results("e2e_two_accounts")
mailbox = Mailbox("e2e")
mailbox.empty()
mailbox.deliver("first@example.org", "One", "The first one.")
mailbox.deliver("second@example.org", "Two", "The second one.")
delivered = mailbox.files()

program = e2e.Program("accounts", with_settings_program=False)
program.write_settings("--notify", "1", "--account", e2e.DOVECOT, "e2e", "wrong-password",
                       "--account", e2e.DOVECOT, "e2e", "pw-e2e")
# What a user adds by hand: a key of their own, a section of their own, and
# the place where the arrival window was left last time.
with open(program.settings, "a", newline="") as f:
    f.write("[Notes]\r\nOwner=Jo Example\r\n[AVI      ]\r\nX=300\r\nY=200\r\n")
with open(program.settings, errors="replace") as f:
    text = f.read().replace("[Property]\n", "[Property]\nSignature=-- Jo\n", 1)
with open(program.settings, "w") as f:
    f.write(text)
before = program.read_settings()

program.start()
results.check("main_window_exists", program.main is not None)
statuses = desktop.wait_for(lambda: (program.status(0), program.status(1)) == (0, 1), 20)
results.check("statuses_0_and_1", statuses, repr((program.status(0), program.status(1))))
arrival = desktop.wait_for(lambda: e2e.visible(e2e.ARRIVAL), 15)
results.check("second_accounts_mail_announced", arrival)
results.check("arrival_window_at_saved_place", arrival and arrival[0].rect[:2] == (300, 200),
              repr(arrival and arrival[0].rect))
tip = desktop.tray_tooltip(shot="e2e-4-tray-tooltip-errors")
results.check("tooltip_two_mails_with_errors", tip == "2 mails arrived, but some errors reported", repr(tip))

# The submenu lists the last message first; its pick is account 1's
# message 1, fetched with account 1's password.
results.check("quick_view_menu_opens", e2e.quick_view(0, shot="e2e-4-menu-quick-view"))
view = desktop.wait_for(lambda: e2e.visible("second@example.org"), 20)
results.check("quick_view_of_second_account", view, repr([w.text for w in desktop.visible_windows()]))
if view:
    text = e2e.quick_view_text(view[0].handle)
    desktop.screenshot("e2e-4-quick-view")
    results.check("quick_view_shows_message", "The second one." in text, repr(text[:200]))
    desktop.post(view[0].handle, desktop.WM_COMMAND, IDCANCEL, 0)

# Closing the window with its button writes its place back.
if arrival:
    e2e.click_at(*e2e.arrival_close_button(arrival[0]))
results.check("arrival_window_closed_by_button", desktop.wait_for(lambda: not e2e.visible(e2e.ARRIVAL), 10))
place = desktop.wait_for(lambda: e2e.arrival_place(program.read_settings()) == ("300", "200"), 5)
results.check("place_written_back", place, repr(e2e.arrival_place(program.read_settings())))

tray = desktop.tray_geometry()
results.check("exit_by_menu", e2e.choose("Exit"))
code = program.wait_exit()
results.check("exit_code_0", code == 0, repr(code))
results.check("icon_removed", desktop.wait_for(lambda: desktop.tray_geometry() != tray, 10))

after = program.read_settings()
lost = e2e.lost_keys(before, after)
results.check("users_keys_kept", not lost and after.get("Notes") == {"Owner": "Jo Example"} and
              after["Property"].get("Signature") == "-- Jo", repr((lost, after)))
files = mailbox.files()
changed = [(a, b) for a, b in zip(delivered, files) if a != b]
results.check("mailbox_keeps_messages_and_flags_but_the_viewed_one",
              len(files) == 2 and len(changed) == 1 and changed[0][0][0] == delivered[1][0] and
              "S" in changed[0][1][1], repr((delivered, files)))

program.remove()
mailbox.empty()
results.finish()
