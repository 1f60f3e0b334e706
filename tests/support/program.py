"""Quorvane.exe as a scenario runs it: copied (with Zembrale.exe, when
wanted) into a folder of its own, started there, its settings file read as
a user reads it, and ended by its Exit command."""
import os
import re
import shutil
import tempfile
import time

import desktop

MAIN = "Quorvane - Vyn"
CMD_EXIT = 1005


def read_settings(path):
    """The settings file as {section: {key: value}}, names as written."""
    sections = {}
    current = None
    if not os.path.exists(path):
        return sections
    for line in open(path, errors="replace").read().splitlines():
        match = re.match(r"^\[(.*)\]$", line)
        if match:
            current = sections.setdefault(match.group(1), {})
        elif current is not None and "=" in line:
            key, value = line.split("=", 1)
            current[key] = value
    return sections


class Program:
    def __init__(self, prefix, with_settings_program=True):
        self.folder = tempfile.mkdtemp(prefix="quorvane-%s-" % prefix)
        programs = ["Quorvane.exe"] + (["Zembrale.exe"] if with_settings_program else [])
        for program in programs:
            shutil.copy(os.path.join(desktop.BIN, program), self.folder)
        self.settings = os.path.join(self.folder, "Quorvane.INI")
        self.process = None
        self.main = None

    @classmethod
    def started(cls, prefix, *settings):
        """The program alone in its folder, started on these settings."""
        program = cls(prefix, with_settings_program=False)
        program.write_settings(*settings)
        program.start()
        return program

    def write_settings(self, *options):
        desktop.write_settings(self.settings, *options)

    def start(self):
        self.process = desktop.start(os.path.join(self.folder, "Quorvane.exe"), self.folder)
        self.main = desktop.wait_window(MAIN, MAIN, 30)
        if desktop.wait_for(desktop.tray_geometry, 20):
            desktop.move_tray(700, 700)
        return self.main

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def read_settings(self):
        return read_settings(self.settings)

    def status(self, index):
        value = self.read_settings().get("Server %d" % index, {}).get("Status")
        return int(value) if value is not None else None

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except Exception:
            return None

    def exit(self, timeout=30):
        """Chooses Exit; gives the exit code (None when it did not end) and
        the seconds it took."""
        started = time.monotonic()
        desktop.post(self.main, desktop.WM_COMMAND, CMD_EXIT, 0)
        code = self.wait_exit(timeout)
        took = time.monotonic() - started
        self.kill()
        return code, took

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def remove(self):
        self.kill()
        shutil.rmtree(self.folder, ignore_errors=True)
