#!/usr/bin/env python3
"""A user's first day with Quorvane, under Wine against the harness's
Dovecot: the first start with no settings opens the settings program, the
account the user adds and saves is checked at once and its three messages
raise the "Mail arrived" window; the quick view shows a message under its
sender; the window closes by itself once the mailbox is empty; a new
message is announced at the next "Check eMail", a check with nothing new
raises nothing; Exit from the tray menu ends with code 0. The mailbox keeps
every message and flag but the one read in the quick view, and the settings
file every key the program does not write."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402

IDC_NOTIFY, IDC_HOST, IDC_USER_ID, IDC_PASSWORD, IDC_ADD, IDC_SAVE, IDC_STATUS = 1007, 1010, 1011, 1012, 1013, 1016, 1017
IDCANCEL = 2
results = desktop.Results("e2e_first_start")
mailbox = Mailbox("e2e")
mailbox.empty()
senders = ["ann@example.org", "ben@example.net", "cleo@example.com"]
for n, sender in enumerate(senders):
    mailbox.deliver(sender, "First day %d" % n, "Text of message %d from %s." % (n, sender))
delivered = mailbox.files()

program = e2e.Program("first")

# --- 1. First start: no settings file, so the settings program opens.
program.start()
results.check("main_window_exists", program.main is not None)
settings = desktop.wait_window(None, e2e.SETTINGS, 30)
results.check("settings_program_opens_without_account", settings is not None)
results.check("no_settings_file_before_save", not os.path.exists(program.settings))

# A second start meanwhile ends with 0 and opens no second settings program.
second = desktop.start(os.path.join(program.folder, "Quorvane.exe"), program.folder)
try:
    code = second.wait(timeout=30)
except Exception:
    second.kill()
    code = None
time.sleep(1)
results.check("second_start_exits_0_and_adds_nothing",
              code == 0 and len(e2e.visible(e2e.SETTINGS)) == 1 and len(e2e.visible(e2e.MAIN)) == 0 and
              len([w for w in desktop.windows() if w.text == e2e.MAIN]) == 1,
              "code=%r settings=%d" % (code, len(e2e.visible(e2e.SETTINGS))))

# The user fills in the account, adds it, ticks the arrival window, saves.
controls = {c.control_id: c for c in desktop.children(settings)} if settings else {}
for control, text in ((IDC_HOST, e2e.DOVECOT), (IDC_USER_ID, "e2e"), (IDC_PASSWORD, "pw-e2e")):
    desktop.probe("settext", controls[control].handle, text)
e2e.click_control(controls[IDC_ADD])
status_text = lambda: {c.control_id: c.text for c in desktop.children(settings)}.get(IDC_STATUS, "")
results.check("account_added", desktop.wait_for(lambda: "added" in status_text(), 5), repr(status_text()))
e2e.click_control(controls[IDC_NOTIFY])
desktop.screenshot("e2e-1-settings-program")
logouts = e2e.dovecot_logouts("e2e")
e2e.click_control(controls[IDC_SAVE])
# The save sends the reload, which starts a check with the progress window.
progress_seen = desktop.wait_for(lambda: e2e.visible(e2e.PROGRESS), 5, 0.1)
if progress_seen:
    desktop.screenshot("e2e-1-progress")
results.check("settings_saved", desktop.wait_for(lambda: status_text() == "Settings saved.", 10), repr(status_text()))
results.check("reload_reaches_program_and_checks",
              desktop.wait_for(lambda: e2e.dovecot_logouts("e2e") > logouts, 15),
              "logouts %d -> %d" % (logouts, e2e.dovecot_logouts("e2e")))
results.check("status_1_written", desktop.wait_for(lambda: program.status(0) == 1, 15), repr(program.status(0)))
arrival = desktop.wait_for(lambda: e2e.visible(e2e.ARRIVAL), 15)
results.check("arrival_window_for_three_messages", arrival)
saved = program.read_settings()
time.sleep(0.5)
desktop.screenshot("e2e-1-arrival-window")
tip = desktop.tray_tooltip(shot="e2e-1-tray-tooltip")
results.check("tooltip_three_mails", tip == "3 mails arrived.", repr(tip))
results.check("position_not_written_before_close", e2e.arrival_place(saved) == (None, None), repr(saved))

# The settings program's Close button ends it.
settings_controls = {c.control_id: c for c in desktop.children(settings)}
e2e.click_control(settings_controls[IDCANCEL])
results.check("settings_program_closes", desktop.wait_for(lambda: not e2e.visible(e2e.SETTINGS), 10))

# --- 3. Quick view: the submenu lists the newest message first; its pick
# shows that message's text under its sender's address.
results.check("quick_view_menu_opens", e2e.quick_view(0, shot="e2e-3-menu-quick-view"))
view = desktop.wait_for(lambda: e2e.visible(senders[2]), 20)
results.check("quick_view_titled_with_sender", view, repr([w.text for w in desktop.visible_windows()]))
if view:
    text = e2e.quick_view_text(view[0].handle)
    desktop.screenshot("e2e-3-quick-view")
    results.check("quick_view_shows_message", "Text of message 2 from cleo@example.com." in text and
                  text.startswith("Return-Path: <cleo@example.com>"), repr(text[:200]))
    desktop.post(view[0].handle, desktop.WM_COMMAND, IDCANCEL, 0)
    results.check("quick_view_closes", desktop.wait_for(lambda: not e2e.visible(senders[2]), 10))
after_view = mailbox.files()
changed = [(a, b) for a, b in zip(delivered, after_view) if a != b]
results.check("only_the_viewed_message_marked_seen",
              len(after_view) == 3 and len(changed) == 1 and "S" in changed[0][1][1],
              repr(after_view))

# --- 2. The mailbox emptied: the next check counts nothing and the arrival
# window closes at its next 30-second tick, leaving its place in the file.
mailbox.empty()
logouts = e2e.dovecot_logouts("e2e")
results.check("check_by_menu", e2e.choose("Check eMail", shot="e2e-2-menu-check"))
desktop.wait_for(lambda: e2e.dovecot_logouts("e2e") > logouts, 15)
desktop.wait_for(lambda: not e2e.visible(e2e.PROGRESS), 15)
tip = desktop.tray_tooltip()
results.check("tooltip_no_mail_after_emptying", tip == "No mail arrived.", repr(tip))
rect = arrival[0].rect if arrival else None
still_open = bool(e2e.visible(e2e.ARRIVAL))
started = time.monotonic()
closed = desktop.wait_for(lambda: not e2e.visible(e2e.ARRIVAL), 40, 0.5)
results.check("arrival_window_closes_at_tick", arrival and closed,
              "open after check=%r, closed after %.1f s" % (still_open, time.monotonic() - started))
place = desktop.wait_for(lambda: e2e.arrival_place(program.read_settings())[0] is not None, 5) and \
    e2e.arrival_place(program.read_settings())
results.check("position_written", rect is not None and place == (str(rect[0]), str(rect[1])),
              "file=%r window=%r" % (place, rect))

# A message put into the mailbox is announced at the next check.
mailbox.deliver("dora@example.org", "Later", "Arrived later.")
later = mailbox.files()
results.check("check_by_menu_again", e2e.choose("Check eMail"))
arrival = desktop.wait_for(lambda: e2e.visible(e2e.ARRIVAL), 20)
results.check("new_message_announced", arrival)
tip = desktop.tray_tooltip()
results.check("tooltip_one_mail", tip == "1 mail arrived.", repr(tip))

# The user closes the window with its second button; a check that finds
# nothing new opens none.
if arrival:
    e2e.click_at(*e2e.arrival_close_button(arrival[0]))
results.check("arrival_window_closed_by_button", desktop.wait_for(lambda: not e2e.visible(e2e.ARRIVAL), 10))
logouts = e2e.dovecot_logouts("e2e")
e2e.choose("Check eMail")
checked = desktop.wait_for(lambda: e2e.dovecot_logouts("e2e") > logouts, 15)
time.sleep(2)
results.check("nothing_new_raises_nothing", checked and not e2e.visible(e2e.ARRIVAL),
              "checked=%r" % checked)

# --- 6 and 7. Exit from the tray menu; what the run left behind.
tray = desktop.tray_geometry()
results.check("exit_by_menu", e2e.choose("Exit", shot="e2e-6-menu-exit"))
code = program.wait_exit()
results.check("exit_code_0", code == 0, repr(code))
results.check("icon_removed", desktop.wait_for(lambda: desktop.tray_geometry() != tray, 10))
results.check("mailbox_keeps_messages_and_flags", mailbox.files() == later, repr((later, mailbox.files())))
lost = e2e.lost_keys(saved, program.read_settings())
results.check("settings_keys_kept", not lost, repr(lost))

program.remove()
mailbox.empty()
results.finish()
