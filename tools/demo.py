#!/usr/bin/env python3
"""The demo that tools/run.sh starts: Quorvane.exe watching a local mailbox."""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import desktop  # noqa: E402

MAIN = "Quorvane - Vyn"
ARRIVAL = "Mail arrived"
folder = os.environ["QUORVANE_DEMO_FOLDER"]
address = os.environ["QUORVANE_DOVECOT_ADDRESS"]
maildir = os.path.join(os.environ["QUORVANE_DOVECOT_HOME"], "demo", "Maildir")
interactive = os.environ.get("WINE_SESSION_OWN_DISPLAY") == "1"
counter = [0]


def deliver(sender, subject, body):
    counter[0] += 1
    name = "%d.demo%d.quorvane" % (int(time.time()), counter[0])
    text = ("Return-Path: <%s>\r\nFrom: %s\r\nTo: demo@localhost\r\nSubject: %s\r\n"
            "Message-ID: <demo-%d@quorvane.invalid>\r\n\r\n%s\r\n") % (sender, sender, subject, counter[0], body)
    path = os.path.join(maildir, "new", name)
    with open(path, "w", newline="") as f:
        f.write(text)
    os.chown(path, 65534, 65534)
    print("   delivered: %s (%s)" % (subject, sender))


def step(name):
    path = desktop.screenshot(name)
    print("   screenshot: %s" % path)


def tooltip():
    tip = desktop.tray_tooltip()
    print("   tray tooltip: %s" % tip)
    return tip


for program in ("Quorvane.exe", "Zembrale.exe"):
    shutil.copy(os.path.join(desktop.BIN, program), folder)
deliver("alice@example.org", "Lunch on Friday?", "Shall we meet at noon?")
deliver("bob@example.org", "Build report", "All green.")
deliver("carol@example.org", "Photos", "Here they are.")
settings = os.path.join(folder, "Quorvane.INI")
desktop.write_settings(settings, "--notify", "1", "--timer", "1", "--account", address, "demo", "pw-demo")
print("== settings written through the settings program's writer: %s" % settings)

print("== starting Quorvane.exe (mailbox %s, user demo)" % address)
program = desktop.start(os.path.join(folder, "Quorvane.exe"), folder)
main = desktop.wait_window(MAIN, MAIN, 60)
if not main:
    sys.exit("Quorvane.exe did not start")

if not interactive:
    desktop.wait_for(desktop.tray_geometry, 20)
    desktop.move_tray(700, 700)

if interactive:
    print("== running on your display: right-click the tray icon for its menu; Exit ends the demo")
    try:
        program.wait(timeout=20)
    except Exception:
        deliver("dave@example.org", "One more thing", "This one arrived while you watched.")
        print("   it is announced at the next check (every minute, or 'Check eMail' in the menu)")
        program.wait()
    sys.exit(0)

print("== first check")
desktop.wait_for(lambda: desktop.find(None, ARRIVAL), 60)
time.sleep(1)
tooltip()
step("1-first-check")

print("== closing the \"Mail arrived\" window")
desktop.post(desktop.find(None, ARRIVAL), desktop.WM_COMMAND, 1, 0)
time.sleep(1)

print("== a new message arrives; checking at once ('Check eMail')")
deliver("dave@example.org", "One more thing", "This one arrived while you watched.")
desktop.post(main, desktop.WM_COMMAND, 1001, 0)
desktop.wait_for(lambda: desktop.find(None, ARRIVAL), 60)
time.sleep(1)
tooltip()
step("2-new-message")

print("== Exit")
desktop.post(main, desktop.WM_COMMAND, 1005, 0)
code = program.wait(timeout=60)
print("== Quorvane.exe ended with exit code %d" % code)
print("== screenshots in %s" % desktop.SCREENSHOTS)
sys.exit(0 if code == 0 else 1)
