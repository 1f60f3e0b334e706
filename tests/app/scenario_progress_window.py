#!/usr/bin/env python3
"""Checks that keep running whatever the user does, under Wine: the progress
window held by its caption (a drag under way) while its check ends, with a
"Check eMail" as the server says goodbye that starts the next check, then
released; after that twenty checks started by "Check eMail", with the tray
menu, the About box, the quick view, an error box and settings reloads
between and during them. Each check must end: the tooltip shows the count
again, WM_CHECKDONE came (it starts the mail client on the new mail that
every check finds) and no progress window is left, visible or hidden."""
import atexit
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from program import Program  # noqa: E402
from slow_pop3 import SlowPop3  # noqa: E402

PROGRESS = "Checking Mail...... Please wait a moment"
ABOUT = "About - Quorvane 1.1"
CMD_CHECK_MAIL = 1001
CMD_PROPERTY = 1002
CMD_ABOUT = 1003
CMD_QUICK_VIEW_BASE = 10000
IDOK = 1
SERVER = "127.0.0.141"
CHECKS = 20
X11_DRIVER = r"HKCU\Software\Wine\X11 Driver"
results = desktop.Results("progress_window")


class FreshMail(SlowPop3):
    """One message, a new one (its own Message-ID) in every session."""

    def __init__(self, *args, **kwargs):
        self.open_now = 0
        super().__init__(*args, **kwargs)

    def _session(self, client):
        self.open_now += 1
        try:
            super()._session(client)
        finally:
            self.open_now -= 1

    def _reply(self, line):
        if line.startswith(b"TOP") or line.startswith(b"RETR"):
            return (b"+OK\r\nReturn-Path: <fresh@test>\r\nMessage-ID: <%d@fresh>\r\n\r\nbody\r\n.\r\n"
                    % self.sessions)
        return super()._reply(line)


def progress_windows():
    """Every progress window of the program, visible or hidden."""
    return [w for w in desktop.windows() if w.text == PROGRESS]


def titled(title):
    return [w for w in desktop.windows() if w.visible and w.text == title]


def quick_views(program):
    """The quick view windows: the dialogs of the program with a caption of
    the sender or none, apart from the progress window."""
    return [w for w in desktop.windows() if w.pid == program_pid(program) and w.class_name == "#32770"
            and w.visible and w.text in ("fresh@test", "")]


def program_pid(program):
    main = [w for w in desktop.windows() if w.handle == program.main]
    return main[0].pid if main else None


def set_decorated(value):
    """Without a window manager Wine draws the frames itself, and so the
    caption that a user can drag, only when Decorated is "N"."""
    if value is None:
        desktop.run_wine(["reg", "delete", X11_DRIVER, "/v", "Decorated", "/f"])
    else:
        desktop.run_wine(["reg", "add", X11_DRIVER, "/v", "Decorated", "/d", value, "/f"])


def hold_caption(window):
    """Presses the mouse on the window's caption and starts moving it; the
    button stays down until release_caption."""
    left, top, right, _ = window.rect
    x, y = (left + right) // 2, top + 10
    desktop.xdotool("mousemove", x, y)
    time.sleep(0.3)
    desktop.xdotool("mousedown", 1)
    for step in range(1, 6):
        time.sleep(0.1)
        desktop.xdotool("mousemove", x + 8 * step, y + 6 * step)
    return x + 40, y + 30


def release_caption():
    desktop.xdotool("mouseup", 1)
    desktop.xdotool("mousemove", 1000, 700)


class Client:
    """The mail client that WM_CHECKDONE starts on new mail: a program that
    leaves a file beside itself each time it runs."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "client.exe")
        shutil.copy(os.path.join(desktop.TESTS_BIN, "ui_fake_client.exe"), self.path)
        self.trace = self.path + ".ran"

    def windows_path(self):
        return "Z:" + self.path.replace("/", "\\")

    def reset(self):
        if os.path.exists(self.trace):
            os.remove(self.trace)

    def ran(self):
        return os.path.exists(self.trace)


set_decorated("N")
# The prefix serves the scenarios after this one: frames as they were, even
# when this one ends half-way.
atexit.register(set_decorated, None)
server = FreshMail(SERVER, delay=0.4, messages=1)
program = Program("progress", with_settings_program=False)
client = Client(program.folder)
program.write_settings("--is-mail", "1", "--mail", client.windows_path(), "--account", SERVER, "joe", "secret")
program.start()

# The first check, with its progress window, ends while the user holds the
# window by its caption.
shown = desktop.wait_for(lambda: [w for w in progress_windows() if w.visible], 20)
results.check("progress_window_shown", bool(shown))
if shown:
    hold_caption(shown[0])
    desktop.screenshot("progress-window-held")
    # "Check eMail" as the server says goodbye: the check waits for nothing
    # of the window that is held, so the request starts the next check at
    # once, or waits for this one's end and starts it then.
    desktop.wait_for(lambda: server.sessions == 1 and server.open_now == 0, 30, 0.05)
    desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0)
    ended = desktop.wait_for(lambda: client.ran(), 30)
    another = desktop.wait_for(lambda: server.sessions == 2, 30, 0.1)
    time.sleep(1)
    release_caption()
    results.check("check_ends_while_held", ended)
    results.check("request_as_held_check_ends_starts_the_next", another, "sessions %d" % server.sessions)
    desktop.wait_for(lambda: server.open_now == 0, 30)
left = desktop.wait_for(lambda: not progress_windows(), 10)
results.check("no_progress_window_after_release", left, repr(progress_windows()))
desktop.screenshot("progress-window-released")


def start_check(round_number):
    """ "Check eMail" by the tray menu every fifth time, else by its command."""
    if round_number % 5 == 0 and desktop.tray_geometry():
        desktop.tray_click(3)
        if desktop.wait_for(lambda: [w for w in desktop.windows() if w.class_name == "#32768" and w.visible], 5):
            desktop.xdotool("key", "Down", "Down", "Return")
            return
        desktop.xdotool("key", "Escape")
    desktop.post(program.main, desktop.WM_COMMAND, CMD_CHECK_MAIL, 0)


seen = {"menu": 0, "about box": 0, "quick view": 0, "error box": 0, "reload": 0}


def close_each(windows, what, message, wparam=0):
    for window in windows or []:
        desktop.post(window.handle, message, wparam, 0)
        seen[what] += 1


def during_check(round_number):
    """What the user does while the check runs, in turn."""
    kind = round_number % 5
    if kind == 0:
        desktop.tray_click(3)
        if desktop.wait_for(lambda: [w for w in desktop.windows() if w.class_name == "#32768" and w.visible], 5):
            seen["menu"] += 1
        desktop.xdotool("key", "Escape")
    elif kind == 1:
        desktop.post(program.main, desktop.WM_COMMAND, CMD_ABOUT, 0)
        close_each(desktop.wait_for(lambda: titled(ABOUT), 5), "about box", desktop.WM_COMMAND, IDOK)
    elif kind == 2:
        # The row of the last menu names a message that a later check has
        # replaced: the box that says it is gone, or the window that says
        # it is unavailable while the check holds the account.
        desktop.post(program.main, desktop.WM_COMMAND, CMD_QUICK_VIEW_BASE, 0)
        shown = desktop.wait_for(lambda: quick_views(program) + titled("Error"), 8) or []
        close_each([w for w in shown if w.text != "Error"], "quick view", desktop.WM_CLOSE)
        close_each([w for w in shown if w.text == "Error"], "quick view", desktop.WM_COMMAND, IDOK)
    elif kind == 3:
        # No settings program beside this one: the error box.
        desktop.post(program.main, desktop.WM_COMMAND, CMD_PROPERTY, 0)
        close_each(desktop.wait_for(lambda: titled("Error"), 5), "error box", desktop.WM_COMMAND, IDOK)
    else:
        # Waits for the running check, then starts one of its own.
        answer = desktop.probe("send", program.main, desktop.WM_RELOADSETTINGS, 0, 1, check=False)
        seen["reload"] += answer.strip() == "1"


ended_checks = 0
failed_in_a_row = 0
for round_number in range(CHECKS):
    # A program that has stopped checking would only cost each round its
    # time-outs.
    if not program.alive() or failed_in_a_row == 3:
        break
    client.reset()
    sessions = server.sessions
    start_check(round_number)
    started = desktop.wait_for(lambda: server.sessions > sessions, 10, 0.1)
    during_check(round_number)
    done = started and desktop.wait_for(client.ran, 30, 0.2)
    gone = desktop.wait_for(lambda: not progress_windows(), 10)
    tip = desktop.tray_tooltip() if done and gone else None
    if done and gone and tip == "1 mail arrived.":
        ended_checks += 1
        failed_in_a_row = 0
    else:
        failed_in_a_row += 1
        print("  round %d: started %r, WM_CHECKDONE %r, progress windows %r, tooltip %r"
              % (round_number, bool(started), bool(done), progress_windows(), tip))
    # A reload's own check ends like any other before the next round.
    desktop.wait_for(lambda: server.open_now == 0 and not progress_windows(), 30)
results.check("every_check_ends", ended_checks == CHECKS, "%d of %d" % (ended_checks, CHECKS))
results.check("each_interruption_happened", all(count >= CHECKS // 5 for count in seen.values()), repr(seen))
desktop.screenshot("progress-window-after-checks")

code, _ = program.exit()
results.check("exit_code_0", code == 0, repr(code))
program.remove()
server.stop()
results.finish()
