#!/usr/bin/env python3
"""The tray shows the icon image drawn for its size, pixel for pixel, not
the 32-pixel picture shrunk by the shell: at 96 DPI (100 %) the 16-pixel
image and at 144 DPI (150 %) the 24-pixel one; and the tray menu, which the
program draws itself, grows with the DPI. Each runs in a fresh Wine
prefix set to that DPI, with one account on the harness's Dovecot and an
empty mailbox, so that the tray settles on "No mail arrived."."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import desktop  # noqa: E402
import make_resources  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402

DOVECOT = os.environ.get("QUORVANE_DOVECOT_ADDRESS", "127.0.0.2")
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
# DPI and the small-icon size the tray asks for there.
CASES = [(96, 16), (144, 24)]


def expected_image(size):
    """The no-mail icon as the generator draws it at size: {(x, y): (r, g, b)}
    for its opaque pixels."""
    canvas = make_resources.icon_no_mail(size)
    return {(x, y): make_resources.PALETTE16[v] for y, row in enumerate(canvas.p)
            for x, v in enumerate(row) if v is not None}


def tray_pixels():
    """The tray window's pixels as rows of (r, g, b)."""
    x, y, w, h = desktop.tray_geometry()
    raw = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=60).stdout
    return [[tuple(raw[3 * (r * w + c):3 * (r * w + c) + 3]) for c in range(w)] for r in range(h)], w, h


def shown_at(image, size):
    """Where in the tray the image shows exactly, or None."""
    rows, w, h = tray_pixels()
    for top in range(h - size + 1):
        for left in range(w - size + 1):
            if all(rows[top + y][left + x] == colour for (x, y), colour in image.items()):
                return left, top
    return None


def menu_height():
    """The height of the tray menu opened by a right click, or None."""
    desktop.tray_click(3)
    menus = desktop.wait_for(lambda: [w for w in desktop.windows() if w.class_name == "#32768" and w.visible], 10)
    return menus[0].rect[3] - menus[0].rect[1] if menus else None


results = desktop.Results("tray_icon_size")
menu_heights = {}
mailbox = Mailbox("ui")
mailbox.empty()
for dpi, size in CASES:
    session = desktop.FreshSession(tempfile.mkdtemp(prefix="quorvane-tray-%d-" % dpi))
    try:
        if dpi != 96:
            desktop.run_wine(["reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD",
                              "/d", str(dpi), "/f"])
            # The system DPI is read when the prefix's processes start.
            subprocess.run(["wineserver", "-k"], capture_output=True)
            subprocess.run(["wineserver", "-w"], capture_output=True)
        program = Program.started("tray-%d" % dpi, "--account", DOVECOT, "ui", "pw-ui")
        tip = desktop.wait_for(lambda: desktop.tray_tooltip() == "No mail arrived.", 30)
        results.check("dpi_%d_settles_on_no_mail" % dpi, tip)
        desktop.screenshot("tray-icon-dpi-%d" % dpi)
        place = shown_at(expected_image(size), size)
        results.check("dpi_%d_tray_shows_the_%d_pixel_image" % (dpi, size), place is not None,
                      "tray %r" % (desktop.tray_geometry(),))
        menu_heights[dpi] = menu_height()
        desktop.screenshot("tray-menu-dpi-%d" % dpi)
        desktop.xdotool("key", "Escape")
        program.exit()
        program.remove()
    finally:
        session.stop()
# Seven drawn rows of 20 pixels at 96 DPI; the separators and the frame are
# the system's, so the whole menu grows by a little less than the DPI.
small, large = menu_heights.get(96), menu_heights.get(144)
results.check("menu_grows_with_the_dpi", bool(small) and bool(large) and large >= 1.35 * small,
              "heights %r" % (menu_heights,))
results.finish()
