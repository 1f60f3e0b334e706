#!/usr/bin/env python3
"""Quorvane-Setup.exe as an administrator deploys it, silently, in a new Wine
prefix of its own (what it writes into the registry and the user's folders
reaches no other test): the programs in the user's programs folder, the
Start-menu shortcut, the uninstall entry and the Run value; Quorvane started
by the Run value's command line from another current folder (System32)
shows its tray icon and reads the settings file beside it; installing over
the running Quorvane ends it (exit code 0), keeps the settings file and
leaves one copy running; an upgrade keeps a start with Windows turned off;
the uninstaller ends Quorvane and removes everything but the settings file.
Then as a user clicks through it: the installer's pages up to "Start
Quorvane" on the last, which starts it; the uninstaller's question whether
to keep the settings file, answered No, which removes the folder whole."""
import glob
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import desktop  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import read_settings  # noqa: E402

SETUP = os.path.join(desktop.BUILD, "Quorvane-Setup.exe")
STAGE = os.path.join(desktop.BUILD, "packaging", "stage")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
PROGRAMS = ["Quorvane.exe", "Uninstall.exe", "Zembrale.exe"]
BM_CLICK = 0xF5
IDNO = 7


def project_version():
    text = open(os.path.join(desktop.ROOT, "CMakeLists.txt")).read()
    match = re.search(r"project\(Quorvane VERSION ([0-9.]+)", text)
    return match.group(1) if match else None


def reg_query(key):
    """The values of a registry key as {name: data}, or None when it is absent."""
    code, out = desktop.run_wine(["reg", "query", key])
    if code != 0:
        return None
    values = {}
    for line in out.splitlines():
        match = re.match(r"^    (.*?)    (REG_\w+)    (.*)$", line.rstrip("\r"))
        if match:
            values[match.group(1)] = match.group(3)
    return values


def unix_path(windows_path):
    drive, _, rest = windows_path.partition(":")
    return os.path.join(os.environ["WINEPREFIX"], "dosdevices", drive.lower() + ":", *rest.strip("\\").split("\\"))


def install(*options):
    code, _ = desktop.run_wine([SETUP, "/S"] + list(options), timeout=240)
    return code


def main_windows():
    return [w for w in desktop.windows() if w.class_name == e2e.MAIN and w.text == e2e.MAIN]


def wizard_button(title, text, control_id=1, timeout=60):
    """The visible window titled title whose control control_id reads text:
    (window, that control), or (None, None)."""
    def look():
        for window in desktop.windows():
            if window.visible and window.text.strip() == title:
                for child in desktop.children(window.handle):
                    if child.control_id == control_id and child.text == text and child.visible:
                        return window, child
        return None
    return desktop.wait_for(look, timeout, 0.5) or (None, None)


def click(control):
    if control is not None:
        desktop.post(control.handle, BM_CLICK)


def one_copy_settles():
    """After a start, exactly one main window, and still one a moment later."""
    first = desktop.wait_for(main_windows, 30)
    time.sleep(3)
    return len(first or []) == 1 and len(main_windows()) == 1, main_windows()


results = desktop.Results("e2e_installer")
version = project_version()
results.check("installer_built", os.path.isfile(SETUP), SETUP)
work = os.path.join("/tmp", "quorvane-installer-%d" % os.getpid())
session = desktop.FreshSession(work)
try:
    # -- a silent install into the new prefix
    results.check("silent_install_exits_0", install() == 0)
    entry = reg_query(UNINSTALL_KEY) or {}
    location = entry.get("InstallLocation", "")
    folder = unix_path(location) if location else ""
    results.check("installed_in_user_programs_folder",
                  re.match(r"^C:\\users\\[^\\]+\\AppData\\Local\\Programs\\Quorvane$", location, re.I), location)
    files = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    results.check("folder_holds_both_programs_and_uninstaller", files == PROGRAMS, repr(files))
    results.check("programs_are_the_built_ones", all(
        open(os.path.join(folder, p), "rb").read() == open(os.path.join(STAGE, p), "rb").read()
        for p in ("Quorvane.exe", "Zembrale.exe")) if files == PROGRAMS else False)
    shortcuts = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Roaming",
                                       "Microsoft", "Windows", "Start Menu", "Programs", "Quorvane.lnk"))
    results.check("start_menu_shortcut", len(shortcuts) == 1 and
                  (location + "\\Quorvane.exe").encode().lower() in open(shortcuts[0], "rb").read().lower(),
                  repr(shortcuts))
    expected_entry = {"DisplayName": "Quorvane", "DisplayVersion": version,
                      "UninstallString": '"%s\\Uninstall.exe"' % location,
                      "QuietUninstallString": '"%s\\Uninstall.exe" /S' % location}
    results.check("uninstall_entry", {k: entry.get(k) for k in expected_entry} == expected_entry, repr(entry))
    run_value = (reg_query(RUN_KEY) or {}).get("Quorvane")
    results.check("run_value_is_quoted_full_path", run_value == '"%s\\Quorvane.exe"' % location, repr(run_value))

    # -- Quorvane started by the Run value's command line, current folder System32
    mailbox = Mailbox("e2e")
    mailbox.empty()
    mailbox.deliver("first@example.org", "One")
    mailbox.deliver("second@example.org", "Two")
    settings = os.path.join(folder, "Quorvane.INI")
    desktop.write_settings(settings, "--account", e2e.DOVECOT, "e2e", "pw-e2e")
    command = run_value or '""'
    system32 = unix_path(r"C:\windows\system32")
    first = subprocess.Popen(["wine", command.strip('"')], cwd=system32, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = desktop.wait_window(e2e.MAIN, e2e.MAIN, 30)
    results.check("run_command_starts_quorvane", started is not None)
    results.check("tray_icon_shown", desktop.wait_for(desktop.tray_geometry, 20) is not None)
    desktop.move_tray(700, 700)
    status = desktop.wait_for(lambda: read_settings(settings).get("Server 0", {}).get("Status") == "1", 30)
    results.check("reads_settings_beside_program", status, repr(read_settings(settings)))
    tip = desktop.wait_for(lambda: desktop.tray_tooltip(shot="e2e-installer-run-value") == "2 mails arrived.", 20)
    results.check("tooltip_counts_the_mail", tip)
    before = read_settings(settings)

    # -- an upgrade over the running Quorvane, asked to start it
    results.check("install_over_running_exits_0", install("/START") == 0)
    try:
        code = first.wait(timeout=30)
    except subprocess.TimeoutExpired:
        code = None
    results.check("running_copy_ended_with_code_0", code == 0, repr(code))
    one, now = one_copy_settles()
    results.check("one_copy_running_after_upgrade", one and now[0].handle != started, repr(now))
    results.check("upgrade_keeps_settings_file", not e2e.lost_keys(before, read_settings(settings)),
                  repr(e2e.lost_keys(before, read_settings(settings))))

    # -- start with Windows turned off stays off through an upgrade; the
    # copy that ran is started again
    desktop.run_wine(["reg", "delete", RUN_KEY, "/v", "Quorvane", "/f"])
    results.check("second_upgrade_exits_0", install() == 0)
    results.check("upgrade_keeps_start_with_windows_off", "Quorvane" not in (reg_query(RUN_KEY) or {}))
    one, now = one_copy_settles()
    results.check("running_copy_started_again_after_silent_upgrade", one, repr(now))
    desktop.run_wine(["reg", "add", RUN_KEY, "/v", "Quorvane", "/d", '"%s\\Quorvane.exe"' % location, "/f"])
    results.check("run_value_set_again", (reg_query(RUN_KEY) or {}).get("Quorvane") == run_value)

    # -- the silent uninstall, Quorvane running; it goes on from a copy of
    # itself, so wait for its work to show
    settings_text = open(settings, "rb").read()
    desktop.run_wine([location + "\\Uninstall.exe", "/S"])
    gone = desktop.wait_for(lambda: not os.path.exists(os.path.join(folder, "Uninstall.exe")), 60)
    results.check("uninstaller_runs", gone)
    results.check("uninstall_ends_quorvane", desktop.wait_for(lambda: not main_windows(), 20))
    left = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    results.check("only_settings_file_left", left == ["Quorvane.INI"], repr(left))
    results.check("settings_file_unchanged", os.path.exists(settings) and open(settings, "rb").read() == settings_text)
    results.check("shortcut_removed", not any(os.path.exists(s) for s in shortcuts))
    results.check("uninstall_entry_removed", reg_query(UNINSTALL_KEY) is None)
    results.check("run_value_removed", "Quorvane" not in (reg_query(RUN_KEY) or {}))

    # -- the installer as a user clicks through it
    setup = subprocess.Popen(["wine", SETUP], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    window, next_button = wizard_button("Quorvane Setup", "&Next >")
    folder_box = [c for c in desktop.children(window.handle) if c.class_name == "Edit" and c.visible] \
        if window else []
    results.check("folder_page_offers_user_programs_folder",
                  [c.text for c in folder_box] == [location], repr(folder_box))
    click(next_button)
    window, install_button = wizard_button("Quorvane Setup", "&Install")
    results.check("components_page_then_install", install_button is not None)
    desktop.screenshot("e2e-installer-components-page")
    click(install_button)
    window, finish_button = wizard_button("Quorvane Setup", "&Finish")
    start_box = [c for c in desktop.children(window.handle) if c.text == "Start Quorvane" and c.visible] \
        if window else []
    results.check("last_page_offers_start_quorvane", len(start_box) == 1, repr(start_box))
    desktop.screenshot("e2e-installer-last-page")
    click(finish_button)
    try:
        setup_code = setup.wait(timeout=30)
    except subprocess.TimeoutExpired:
        setup_code = None
    results.check("interactive_install_exits_0", setup_code == 0, repr(setup_code))
    one, now = one_copy_settles()
    results.check("last_page_starts_quorvane", one, repr(now))
    results.check("interactive_install_sets_run_value", (reg_query(RUN_KEY) or {}).get("Quorvane") == run_value)

    # -- the uninstaller as a user clicks through it, not keeping the settings
    # (nor the copy that a save cut short leaves beside them)
    desktop.write_settings(settings, "--account", e2e.DOVECOT, "e2e", "pw-e2e")
    open(settings + ".new", "w").close()
    subprocess.Popen(["wine", location + "\\Uninstall.exe"], stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window, uninstall_button = wizard_button("Quorvane Uninstall", "&Uninstall")
    click(uninstall_button)
    question, no_button = wizard_button("Quorvane Uninstall", "&No", IDNO)
    asked = question and [c.text for c in desktop.children(question.handle) if "Keep your settings" in c.text]
    results.check("uninstaller_asks_to_keep_settings", asked, repr(question))
    desktop.screenshot("e2e-installer-keep-settings-question")
    click(no_button)
    window, close_button = wizard_button("Quorvane Uninstall", "&Close")
    click(close_button)
    results.check("folder_removed_with_settings", desktop.wait_for(lambda: not os.path.exists(folder), 30),
                  repr(os.listdir(folder) if os.path.isdir(folder) else None))
    results.check("interactive_uninstall_ends_quorvane", not main_windows())
finally:
    session.stop()
    # Leave the mailbox empty, as the scenarios that follow expect it.
    Mailbox("e2e").empty()
results.finish()
