#!/usr/bin/env python3
"""Passwords under Wine with the harness's Dovecot: a settings file of today,
with the scrambled "Password", logs in; a save in Zembrale.exe leaves only
"ProtectedPassword" and still logs in; a protected value copied from another
Wine prefix (another PC) gives the errors state without a word to the
server, and Zembrale.exe names that account when it opens; no form of the
password that anyone could read is in the file."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402

DOVECOT = os.environ["QUORVANE_DOVECOT_ADDRESS"]
USER, PASSWORD = "e2e", "pw-e2e"
SETTINGS = "Quorvane Settings"
IDOK, IDC_SAVE = 1, 1016
# The built-in key of the scrambled form.
KEY = bytes([0x5A, 0xC3, 0x17, 0x9E, 0x64])
# "secret" protected in another Wine prefix (as in tests/settings/settings_fixture.cpp).
OTHER_PC = ("0100000057696E652043727970743332206F6B000100000057696E652043727970743332206F6B00000000000200"
            "0000000003660000A80000001000000057696E652043727970743332206F6B000000000004800000A00000001000"
            "0000BB60B49BBFAE71C21A88FFCAE403BD2B08000000A0211ACE5AFB65E414000000E5E9FA1BA31ECD1AE84F75CA"
            "AA474F3A663F05F4")
results = desktop.Results("protected_passwords")


def struct_text(data):
    return data.hex().upper() + "%02X" % (sum(data) & 0xFF)


def scrambled(password):
    field = password.encode().ljust(32, b"\0")
    return struct_text(bytes(b ^ KEY[i % 5] for i, b in enumerate(field)))


def write(program, password_lines):
    with open(program.settings, "w", newline="") as f:
        f.write("[Property]\r\nServer=1\r\nTimer=60\r\n[Server 0]\r\nServer=%s\r\nID=%s\r\n%sStatus=7\r\n"
                % (DOVECOT, USER, password_lines))


def logins():
    """Lines of Dovecot's log that name the user: sessions, and logins refused."""
    log = open(os.environ["QUORVANE_DOVECOT_LOG"], errors="replace").read()
    return log.count("pop3(%s)" % USER) + log.count("user=<%s>" % USER)


def texts(window):
    return " ".join(c.text for c in desktop.children(window) if c.class_name == "Static")


def settings_program(program):
    process = desktop.start(os.path.join(program.folder, "Zembrale.exe"), program.folder)
    return process, desktop.wait_window("#32770", SETTINGS, 30)


mailbox = Mailbox(USER)
mailbox.empty()
program = Program("protected")
write(program, "Password=%s\r\n" % scrambled(PASSWORD))
program.start()
results.check("scrambled_password_logs_in", desktop.wait_for(lambda: program.status(0) == 1, 30),
              repr(program.status(0)))

# Save in Zembrale.exe: it protects the password and asks for the reload,
# whose check writes the status again.
with open(program.settings, errors="replace", newline="") as f:
    text = f.read().replace("Status=1", "Status=7")
with open(program.settings, "w", newline="") as f:
    f.write(text)
zembrale, dialog = settings_program(program)
results.check("settings_program_opens", dialog)
if dialog:
    desktop.post(dialog, desktop.WM_COMMAND, IDC_SAVE, 0)
saved = desktop.wait_for(lambda: "ProtectedPassword" in program.read_settings().get("Server 0", {}), 20)
account = program.read_settings().get("Server 0", {})
results.check("save_writes_the_protected_form_only", saved and "Password" not in account, repr(account))
results.check("saved_says_so", dialog and desktop.wait_for(lambda: "Settings saved." in texts(dialog), 10),
              repr(dialog and texts(dialog)))
results.check("protected_password_logs_in", desktop.wait_for(lambda: program.status(0) == 1, 30),
              repr(program.status(0)))
raw = open(program.settings, "rb").read().decode("latin-1")
readable = [PASSWORD, PASSWORD.encode().hex(), PASSWORD.encode().hex().upper(), scrambled(PASSWORD)[:12],
            PASSWORD.encode("utf-16-le").hex().upper()]
results.check("no_readable_password_in_the_file", not [form for form in readable if form in raw], raw)
if dialog:
    desktop.post(dialog, desktop.WM_CLOSE)
zembrale.wait(timeout=20)
code, _ = program.exit()
results.check("exit", code == 0, repr(code))

# A file copied from another PC: its protected value does not open here.
write(program, "ProtectedPassword=%s\r\n" % OTHER_PC)
before = logins()
program.start()
results.check("other_pc_value_gives_status_0", desktop.wait_for(lambda: program.status(0) == 0, 30),
              repr(program.status(0)))
tip = desktop.tray_tooltip()
results.check("tooltip_shows_the_errors", tip is not None and "error" in tip, repr(tip))
time.sleep(1)
results.check("nothing_sent_to_the_server", logins() == before, repr((before, logins())))
zembrale, dialog = settings_program(program)
box = desktop.wait_window("#32770", "Zembrale", 20)
line = ("Account 1, %s @ %s: the password cannot be read (it was protected for another Windows user or "
        "another PC, or it is damaged)." % (USER, DOVECOT))
results.check("settings_program_names_the_account", box and line in texts(box), repr(box and texts(box)))
if box:
    desktop.post(box, desktop.WM_COMMAND, IDOK, 0)
if dialog:
    desktop.post(dialog, desktop.WM_CLOSE)
zembrale.wait(timeout=20)
code, _ = program.exit()
results.check("exit_again", code == 0, repr(code))
program.remove()
results.finish()
