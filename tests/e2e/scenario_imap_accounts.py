#!/usr/bin/env python3
"""An IMAP account and a POP3 account in one program, under Wine against the
harness's Dovecot: the IMAP account counts the unseen messages of INBOX and
Lists/Dev, the tooltip adds them to the POP3 count, and the quick-view
submenu lists the messages of both by sender. Viewing an IMAP message shows
its text and leaves it unseen on the server; a message read elsewhere
leaves the count at the next check; no check changes a flag of the IMAP
mailbox."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402

IDCANCEL = 2
results = desktop.Results("e2e_imap_accounts")

imap = Mailbox("imap")
imap.empty()
imap.create_folder("Lists/Dev")
imap_messages = {"ann@imap.test": "Ann's text over IMAP.", "bob@imap.test": "Bob's text over IMAP.",
                 "dev@lists.test": "A text on the list."}
imap.deliver("ann@imap.test", "One", imap_messages["ann@imap.test"])
imap.deliver("bob@imap.test", "Two", imap_messages["bob@imap.test"])
imap.deliver("old@imap.test", "Read", "Read long ago.")
imap.deliver("older@imap.test", "Read", "Read longer ago.")
imap.deliver("dev@lists.test", "Dev", imap_messages["dev@lists.test"], folder="Lists/Dev")
imap.doveadm("flags", "add", "-u", "imap", "\\Seen", "mailbox", "INBOX", "header", "Subject", "Read")

pop = Mailbox("e2e")
pop.empty()
pop.deliver("carol@pop.test", "Three", "Carol's text over POP3.")
pop.deliver("dan@pop.test", "Four", "Dan's text over POP3.")


def imap_flags():
    """Every flag of the IMAP user's messages but \\Recent, which belongs to
    a session rather than to the message."""
    flags = {}
    for folder in ("INBOX", "Lists/Dev"):
        for uid, text in imap.flags(folder).items():
            flags[(folder, uid)] = " ".join(f for f in text.split() if f != "\\Recent")
    return flags


def uid_of(subject):
    out = imap.doveadm("-f", "tab", "search", "-u", "imap", "mailbox", "INBOX", "header", "Subject", subject)
    return int(out.split()[-1])


before = imap_flags()
results.check("two_read_messages_to_begin", list(before.values()).count("\\Seen") == 2, repr(before))

program = e2e.Program("imap", with_settings_program=False)
program.write_settings("--account", e2e.DOVECOT, "imap", "pw-imap", "--protocol", "IMAP",
                       "--folders", "INBOX,Lists/Dev", "--account", e2e.DOVECOT, "e2e", "pw-e2e")
program.start()
results.check("main_window_exists", program.main is not None)
statuses = desktop.wait_for(lambda: (program.status(0), program.status(1)) == (1, 1), 60)
results.check("both_accounts_status_1", statuses, repr((program.status(0), program.status(1))))
tip = desktop.tray_tooltip(shot="imap-1-tooltip")
results.check("tooltip_adds_unseen_and_pop3_counts", tip == "5 mails arrived.", repr(tip))
results.check("check_changes_no_imap_flag", imap_flags() == before, repr((before, imap_flags())))

# Every row of the submenu, top to bottom: the window each opens is named
# by its sender.
senders = set(imap_messages) | {"carol@pop.test", "dan@pop.test"}
shown = []
for position in range(len(senders)):
    if not e2e.quick_view(position, shot="imap-2-menu" if position == 0 else None):
        shown.append("(no menu)")
        continue
    view = desktop.wait_for(lambda: [w for w in desktop.visible_windows() if w.text in senders], 30) or []
    if not view:
        shown.append("(no window)")
        continue
    text = e2e.quick_view_text(view[0].handle)
    shown.append(view[0].text)
    if view[0].text in imap_messages:
        results.check("quick_view_shows_%s" % view[0].text, imap_messages[view[0].text] in text, repr(text[:300]))
    desktop.post(view[0].handle, desktop.WM_COMMAND, IDCANCEL, 0)
    desktop.wait_for(lambda: not [w for w in desktop.visible_windows() if w.text in senders], 10)
results.check("menu_rows_of_both_accounts", sorted(shown) == sorted(senders), repr(shown))
after_views = imap_flags()
results.check("quick_view_leaves_imap_messages_unseen", after_views == before, repr((before, after_views)))

# The user reads Ann's message in a mail client: the next check counts one less.
imap.mark_seen(uid_of("One"))
results.check("check_by_menu", e2e.choose("Check eMail"))
tip = desktop.wait_for(lambda: (lambda t: t if t == "4 mails arrived." else None)(desktop.tray_tooltip()), 60)
results.check("message_read_elsewhere_leaves_the_count", tip == "4 mails arrived.", repr(tip))

results.check("exit_by_menu", e2e.choose("Exit"))
code = program.wait_exit()
results.check("exit_code_0", code == 0, repr(code))
program.remove()
imap.empty()
pop.empty()
results.finish()
