"""What a user sees and does on the Wine desktop of a test run: windows,
the tray icon's tooltip, screenshots, programs started and ended.

The test runner (tools/test.sh) exports DISPLAY and WINEPREFIX; scripts that
use this module run inside that session."""
import atexit
import os
import subprocess
import tempfile
import time

ROOT = os.environ.get("QUORVANE_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# QUORVANE_BUILD names another Windows build tree (default build/win).
BUILD = os.environ.get("QUORVANE_BUILD") or os.path.join(ROOT, "build", "win")
BIN = os.path.join(BUILD, "bin")
TESTS_BIN = os.path.join(BUILD, "tests-bin")
PROBE = os.path.join(TESTS_BIN, "window_probe.exe")
SCREENSHOTS = os.environ.get("QUORVANE_SCREENSHOTS") or os.path.join(ROOT, "out", "screenshots")

WM_CLOSE = 0x10
WM_COMMAND = 0x111
WM_RELOADSETTINGS = 0x400 + 6


class Window:
    def __init__(self, line):
        fields = line.split("\t")
        self.handle = fields[0]
        self.pid = int(fields[1])
        self.visible = fields[2] == "1"
        self.control_id = int(fields[3])
        self.class_name = fields[4]
        self.text = fields[5]
        self.rect = tuple(int(v) for v in fields[6].split(","))

    def __repr__(self):
        return f"<{self.class_name} {self.text!r} {'visible' if self.visible else 'hidden'}>"


def run_wine(args, timeout=180):
    """Runs a Windows console program; gives (exit code, its output).

    The output goes through a file, not a pipe: a Wine service started on
    the way inherits the pipe and would hold it open long after."""
    with tempfile.TemporaryFile() as output:
        code = subprocess.run(["wine"] + [str(a) for a in args], stdout=output,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=timeout).returncode
        output.seek(0)
        return code, output.read().decode(errors="replace")


def probe(*args, check=True):
    code, out = run_wine([PROBE] + list(args))
    if check and code != 0:
        raise RuntimeError(f"window_probe {' '.join(map(str, args))}: exit {code}")
    return out


def windows():
    return [Window(line) for line in probe("windows").splitlines() if line.count("\t") == 6]


def children(handle):
    return [Window(line) for line in probe("children", handle).splitlines() if line.count("\t") == 6]


def find(class_name, title):
    out = probe("find", class_name or "-", title or "-", check=False).strip()
    return out or None


def wait_for(predicate, timeout, interval=0.3):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(interval)


def wait_window(class_name, title, timeout=20):
    return wait_for(lambda: find(class_name, title), timeout)


def visible_windows(text=None):
    return [w for w in windows() if w.visible and (text is None or w.text == text)]


def send(handle, message, wparam=0, lparam=0):
    return probe("send", handle, message, wparam, lparam).strip()


def post(handle, message, wparam=0, lparam=0):
    probe("post", handle, message, wparam, lparam)


def xdotool(*args):
    # A call that hangs (the X server held by another client) gives nothing
    # after a minute rather than holding the scenario.
    try:
        return subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True,
                              timeout=60).stdout
    except subprocess.TimeoutExpired:
        return ""


def tray_geometry():
    """The X window in which Wine shows tray icons: (x, y, width, height) or None."""
    ids = xdotool("search", "--onlyvisible", "--name", "Wine System Tray").split()
    if not ids:
        return None
    shell = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", ids[0]).split())
    return int(shell["X"]), int(shell["Y"]), int(shell["WIDTH"]), int(shell["HEIGHT"])


def tray_geometry_when_shown(timeout=30):
    """tray_geometry, waited for: a loaded X server may show the tray's
    window a moment after the program's icon came, or lose a search."""
    return wait_for(tray_geometry, timeout)


def tray_tooltip(icon_index=0, timeout=30, shot=None):
    """Hovers over a tray icon and returns the tooltip text that appears;
    with shot, saves a screenshot under that name while the tip shows."""
    geometry = tray_geometry_when_shown(timeout)
    if geometry is None:
        return None
    x, y, _, height = geometry
    xdotool("mousemove", x + icon_index * height + height // 2 + 1, y + height // 2)
    time.sleep(0.2)
    xdotool("mousemove", x + icon_index * height + height // 2, y + height // 2)

    def shown():
        tips = [w for w in windows() if w.class_name == "tooltips_class32" and w.visible and w.text]
        return tips[0].text if tips else None

    text = wait_for(shown, timeout)
    if shot:
        screenshot(shot)
    xdotool("mousemove", 1000, 700)
    return text


def tray_click(button=3, icon_index=0):
    geometry = tray_geometry_when_shown()
    if geometry is None:
        raise RuntimeError("no tray window shown within 30 s")
    x, y, _, height = geometry
    xdotool("mousemove", x + icon_index * height + height // 2, y + height // 2)
    time.sleep(0.3)
    xdotool("click", button)


def screenshot(name):
    os.makedirs(SCREENSHOTS, exist_ok=True)
    path = os.path.join(SCREENSHOTS, name + ".png")
    subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=60)
    return path


_started = []


def start(exe, cwd):
    """Starts a Windows program as a user would, with its folder as current directory."""
    program = subprocess.Popen(["wine", exe], cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _started.append(program)
    return program


@atexit.register
def _end_left_programs():
    # A scenario that failed half-way must not leave its program running:
    # the next one's copy would find it and exit at once.
    for program in _started:
        if program.poll() is None:
            program.kill()
            program.wait()


class Results:
    """Collects checks and prints them as "N passed, N failed"."""

    def __init__(self, name):
        self.name = name
        self.passed = 0
        self.failed = 0

    def check(self, what, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"[       OK ] {self.name}.{what}")
        else:
            self.failed += 1
            print(f"[  FAILED  ] {self.name}.{what} {detail}")
        return ok

    def finish(self):
        print(f"{self.name}: {self.passed} passed, {self.failed} failed")
        raise SystemExit(0 if self.failed == 0 else 1)


def write_settings(path, *options):
    """Writes a settings file through the settings program's own writer."""
    tool = os.path.join(BUILD, "tools-bin", "write_settings.exe")
    code, out = run_wine([tool, "Z:" + os.path.abspath(path).replace("/", "\\")] + list(options), timeout=120)
    if code != 0:
        raise RuntimeError("write_settings: exit %d: %s" % (code, out))


def move_tray(x, y):
    """Moves Wine's tray window, which sits where new windows open (0, 0)."""
    ids = xdotool("search", "--onlyvisible", "--name", "Wine System Tray").split()
    if ids:
        xdotool("windowmove", ids[0], x, y)
        wait_for(lambda: (tray_geometry() or (0, 0))[:2] != (0, 0), 5)


_FRESH_SESSION = r"""
unset WINE_SESSION_XVFB_PID WINE_SESSION_SERVER_PID WINE_SESSION_OWN_DISPLAY
source "$1/tests/support/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start "$2"
echo "DISPLAY=$DISPLAY"
echo "WINEPREFIX=$WINEPREFIX"
read -r _
"""


class FreshSession:
    """A new Wine prefix under work and an X server of its own, for a script
    whose registry and user folders must reach no other test; this process's
    DISPLAY and WINEPREFIX point at it until stop(), which ends both."""

    def __init__(self, work):
        self.work = work
        self.session = subprocess.Popen(["bash", "-c", _FRESH_SESSION, "session", ROOT, work],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        for _ in range(2):
            key, _, value = self.session.stdout.readline().strip().partition("=")
            os.environ[key] = value
        os.environ.update(WINEDEBUG="-all", WINEARCH="win32",
                          WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")

    def stop(self):
        self.session.stdin.close()
        self.session.wait(timeout=60)
        subprocess.run(["rm", "-rf", self.work])

