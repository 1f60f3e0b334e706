#!/usr/bin/env python3
"""Saves of an unchanged settings file, as the running program meets them
under Wine: the check after each reload announces nothing that was already
announced (the mail client is not started again) and sends no TOP, and mail
that arrives after them is announced once."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402

PROGRESS = "Checking Mail...... Please wait a moment"
CMD_CHECK_MAIL = 1001
DOVECOT = os.environ["QUORVANE_DOVECOT_ADDRESS"]
RELOADS = 3
results = desktop.Results("reload")


def logouts():
    """Dovecot's lines of the sessions of e2e that it has logged out."""
    lines = open(os.environ["QUORVANE_DOVECOT_LOG"], errors="replace").read().splitlines()
    return [line for line in lines if "pop3(e2e)" in line and "Logged out" in line]


def after_check(request):
    """Makes the request, waits for the check that follows it to end and
    gives its logout line (None when none came)."""
    before = len(logouts())
    request()
    if not desktop.wait_for(lambda: len(logouts()) > before, 30):
        return None
    desktop.wait_for(lambda: not [w for w in desktop.windows() if w.visible and w.text == PROGRESS], 15)
    return logouts()[before]


def announced(expected):
    """Whether the mail client was started since the last call. It starts on
    the main window's WM_CHECKDONE, just after the check: one that is
    expected is waited for long, the time an unexpected one would take to
    show up less so."""
    started = desktop.wait_for(lambda: os.path.exists(ran), 30 if expected else 6)
    if started:
        os.remove(ran)
    return bool(started)


mailbox = Mailbox("e2e")
mailbox.empty()
for n in range(3):
    mailbox.deliver("sender%d@example.org" % n, "Message %d" % n)

program = Program("reload", with_settings_program=False)
client = os.path.join(program.folder, "client.exe")
shutil.copy(os.path.join(desktop.TESTS_BIN, "ui_fake_client.exe"), client)
ran = client + ".ran"
program.write_settings("--is-mail", "1", "--mail", "Z:" + client.replace("/", "\\"),
                       "--account", DOVECOT, "e2e", "pw-e2e")

line = after_check(program.start)
results.check("start_announces", announced(True), repr(line))
results.check("start_reads_three_headers", line is not None and "top=3/" in line, repr(line))

line = after_check(lambda: desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0))
results.check("check_announces_nothing", line is not None and not announced(False), repr(line))

for n in range(RELOADS):
    line = after_check(lambda: desktop.send(program.main, desktop.WM_RELOADSETTINGS, 0, 1))
    results.check("reload_%d_announces_nothing" % (n + 1), line is not None and not announced(False), repr(line))
    results.check("reload_%d_sends_no_top" % (n + 1), line is not None and "top=0/" in line, repr(line))

mailbox.deliver("later@example.org", "Later")
line = after_check(lambda: desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0))
results.check("later_mail_announced", announced(True), repr(line))
results.check("later_mail_read_alone", line is not None and "top=1/" in line, repr(line))
line = after_check(lambda: desktop.send(program.main, desktop.WM_RELOADSETTINGS, 0, 1))
results.check("reload_after_later_mail_announces_nothing", line is not None and not announced(False), repr(line))

code, _ = program.exit()
program.remove()
results.check("exit_code_0", code == 0, repr(code))
mailbox.empty()
results.finish()
