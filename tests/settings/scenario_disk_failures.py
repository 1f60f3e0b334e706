#!/usr/bin/env python3
"""Zembrale.exe saving onto a full disk and into a folder without write
access, under Wine: the Windows settings tests that need them
(ZembraleTest.FullDisk, ZembraleTest.FolderWithoutWriteAccess) run on a
small tmpfs and on a read-only bind mount. Mounts need a mount namespace of
their own, so the script runs itself again under `unshare -m`, with a Wine
prefix and wineserver of its own inside it (the wineserver opens the files).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402

HERE = os.path.abspath(__file__)
TESTS = "ZembraleTest.FullDisk:ZembraleTest.FolderWithoutWriteAccess"


def windows_path(path):
    return "Z:" + path.replace("/", "\\") + "\\"


def inside(base):
    full = os.path.join(base, "full")
    source = os.path.join(base, "read-only-source")
    read_only = os.path.join(base, "read-only")
    for folder in (full, source, read_only):
        os.makedirs(folder)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", full], check=True)
    shutil.copy(os.path.join(desktop.BIN, "Zembrale.exe"), source)
    with open(os.path.join(source, "Quorvane.INI"), "w", newline="") as f:
        f.write("[Property]\r\nServer=1\r\nTimer=7\r\n[Server 0]\r\nServer=a\r\nID=ann\r\n")
    subprocess.run(["mount", "--bind", source, read_only], check=True)
    subprocess.run(["mount", "-o", "remount,bind,ro", read_only], check=True)
    env = dict(os.environ, QUORVANE_FULL_DISK=windows_path(full),
               QUORVANE_READ_ONLY_FOLDER=windows_path(read_only))
    for name in ("WINE_SESSION_SERVER_PID", "WINE_SESSION_XVFB_PID"):
        env.pop(name, None)
    if env.get("DISPLAY"):
        env["WINE_SESSION_OWN_DISPLAY"] = "1"
    script = ('source "%s/tests/support/wine-session.sh"; wine_session_start "%s/wine"; '
              'trap wine_session_stop EXIT; cd "%s"; wine test_settings.exe --gtest_filter=%s'
              % (desktop.ROOT, base, desktop.TESTS_BIN, TESTS))
    run = subprocess.run(["bash", "-c", script], env=env, capture_output=True, text=True, timeout=600)
    return run.stdout


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--inside":
        print(inside(sys.argv[2]))
        return
    results = desktop.Results("disk_failures")
    base = tempfile.mkdtemp(prefix="quorvane-disk-")
    try:
        run = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, HERE, "--inside", base],
                             capture_output=True, text=True, timeout=900)
        output = run.stdout
        for name in TESTS.split(":"):
            short = name.split(".")[1]
            ok = re.search(r"^\[       OK \] %s " % re.escape(name), output, re.M) is not None
            results.check(short, ok, output[-3000:] + run.stderr[-2000:])
    finally:
        shutil.rmtree(base, ignore_errors=True)
    results.finish()


main()
