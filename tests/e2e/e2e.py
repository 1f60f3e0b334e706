"""What the end-to-end scenarios share: the program in a folder of its own,
the tray menu driven by mouse and keyboard, the settings file as a user
reads it, and the windows the program opens."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402
from program import Program, read_settings  # noqa: E402,F401

MAIN = "Quorvane - Vyn"
PROGRESS = "Checking Mail...... Please wait a moment"
ARRIVAL = "Mail arrived"
SETTINGS = "Quorvane Settings"
LOADING = "Loading the message..."
MENU_CLASS = "#32768"
DOVECOT = os.environ.get("QUORVANE_DOVECOT_ADDRESS", "127.0.0.2")

# Rows of the tray menu as the keyboard reaches them from the top (the
# separators are skipped).
MENU_ROWS = ["Run eMail Client", "Check eMail", "Quick View eMail", "Property",
             "About Quorvane", "Screen Saver", "Exit"]


def lost_keys(before, after, written=("Status", "X", "Y")):
    """Keys of before that after lacks or changed, apart from those the
    program writes."""
    lost = []
    for section, keys in before.items():
        for key, value in keys.items():
            if key in written:
                continue
            if after.get(section, {}).get(key) != value:
                lost.append((section, key, value, after.get(section, {}).get(key)))
    return lost


def visible(title, class_name=None):
    return [w for w in desktop.windows() if w.visible and w.text == title and
            (class_name is None or w.class_name == class_name)]


def menus():
    return [w for w in desktop.windows() if w.visible and w.class_name == MENU_CLASS]


def dovecot_logouts(user):
    """Sessions of user that Dovecot has logged out, so far."""
    lines = open(os.environ["QUORVANE_DOVECOT_LOG"], errors="replace").read().splitlines()
    return len([line for line in lines if "pop3(%s)" % user in line and "Logged out" in line])


def arrival_place(sections):
    """X and Y of the arrival window's section; Wine's profile functions
    drop the trailing blanks of its name "AVI      "."""
    keys = sections.get("AVI      ") or sections.get("AVI") or {}
    return keys.get("X"), keys.get("Y")


def click_at(x, y, button=1):
    desktop.xdotool("mousemove", x, y)
    time.sleep(0.2)
    desktop.xdotool("click", button)


def click_control(window):
    left, top, right, bottom = window.rect
    click_at((left + right) // 2, (top + bottom) // 2)


def open_menu(timeout=10):
    """Right-clicks the tray icon; the menu window, or None."""
    desktop.tray_click()
    found = desktop.wait_for(menus, timeout, 0.2)
    return found[0] if found else None


def close_menu():
    desktop.xdotool("key", "Escape")
    desktop.wait_for(lambda: not menus(), 5, 0.2)


def choose(row, shot=None):
    """Opens the tray menu and picks a row by the keyboard; with shot, saves
    a screenshot with the row highlighted. True when the menu opened."""
    if open_menu() is None:
        return False
    desktop.xdotool("key", *["Down"] * (MENU_ROWS.index(row) + 1))
    if shot:
        time.sleep(0.3)
        desktop.screenshot(shot)
    desktop.xdotool("key", "Return")
    desktop.wait_for(lambda: not menus(), 5, 0.2)
    return True


def quick_view(position, shot=None):
    """Opens "Quick View eMail" and picks the submenu's item at position
    (0 is the top); True when both menus opened."""
    if open_menu() is None:
        return False
    desktop.xdotool("key", *["Down"] * (MENU_ROWS.index("Quick View eMail") + 1))
    desktop.xdotool("key", "Right")
    if not desktop.wait_for(lambda: len(menus()) >= 2, 5, 0.2):
        close_menu()
        close_menu()
        return False
    if position:
        desktop.xdotool("key", *["Down"] * position)
    if shot:
        time.sleep(0.3)
        desktop.screenshot(shot)
    desktop.xdotool("key", "Return")
    desktop.wait_for(lambda: not menus(), 5, 0.2)
    return True


def quick_view_text(handle, timeout=30):
    """The text of a quick view's window once its fetch has ended."""
    def loaded():
        text = " ".join(c.text for c in desktop.children(handle) if c.class_name == "Edit")
        return text if text != LOADING else None
    return desktop.wait_for(loaded, timeout) or ""


def arrival_close_button(window):
    """Screen position of the arrival window's second button (close): its
    client area starts where the etched frame 1041 does."""
    frame = [c for c in desktop.children(window.handle) if c.control_id == 1041]
    left, top = frame[0].rect[:2] if frame else (window.rect[0] + 3, window.rect[1] + 20)
    return left + 67, top + 20


