#!/usr/bin/env python3
"""Hosts whose names do not resolve, under Wine, as an offline laptop meets
them: a resolver of this test's own on 127.0.0.208 answers every name "no
such name", in a mount namespace of this test's own whose /etc/hosts and
/etc/resolv.conf name only it (the machine's files stay as they are).

The core under Wine (unknown_host.exe, told that this script answers: a check, the Test and the quick view
of such an account send nothing and fail on the resolver's answer), a first
check of sixteen such accounts that ends within seconds, and Zembrale's Test,
whose line names the host at once."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)

RESOLVER = "127.0.0.208"
NAMESPACE_MARK = "QUORVANE_TEST_RESOLVER"
ACCOUNTS = 16


def enter_namespace():
    """Runs this script again in a mount namespace of its own, where names
    are resolved by this test's resolver alone."""
    if os.environ.get(NAMESPACE_MARK):
        return
    folder = tempfile.mkdtemp(prefix="quorvane-resolver-")
    os.chmod(folder, 0o755)
    with open(os.path.join(folder, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n")
    with open(os.path.join(folder, "resolv.conf"), "w") as f:
        f.write("nameserver %s\noptions timeout:2 attempts:1\n" % RESOLVER)
    code = subprocess.call(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            'mount --bind "$0/hosts" /etc/hosts && '
                            'mount --bind "$0/resolv.conf" /etc/resolv.conf && exec "$1" "$2"',
                            folder, sys.executable, os.path.abspath(__file__)],
                           env=dict(os.environ, **{NAMESPACE_MARK: folder}))
    shutil.rmtree(folder, ignore_errors=True)
    raise SystemExit(code)


enter_namespace()

import desktop  # noqa: E402
from program import Program  # noqa: E402
import zembrale_dialog  # noqa: E402


class NoSuchNameResolver:
    """Answers every DNS question over UDP with NXDOMAIN; counts them."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 53))
        self.sock.settimeout(0.1)
        self.answered = 0
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping:
            try:
                query, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            end = 12
            while end < len(query) and query[end] != 0:
                end += 1 + query[end]
            end += 5
            if len(query) < end or query[4:6] != b"\x00\x01":
                continue
            flags = bytes([0x80 | (query[2] & 0x79), 0x80 | 3])
            self.sock.sendto(query[:2] + flags + query[4:6] + b"\x00" * 6 + query[12:end], peer)
            self.answered += 1

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


def zembrale_test(host):
    """Zembrale.exe's Test of an account of host: its line and the seconds
    from the click to the line."""
    program = Program("unknown-host-zembrale")
    program.write_settings("--account", host, "joe", "secret")
    desktop.start(os.path.join(program.folder, "Zembrale.exe"), program.folder)
    dialog = desktop.wait_window("#32770", "Quorvane Settings", 30)
    line, seconds = None, None
    if dialog:
        (line, seconds), = zembrale_dialog.test_accounts(dialog, 1)
        desktop.post(dialog, desktop.WM_CLOSE)
    time.sleep(1)
    program.remove()
    return line, seconds


results = desktop.Results("unknown_host")
work = tempfile.mkdtemp(prefix="quorvane-unknown-host-")
session = desktop.FreshSession(os.path.join(work, "wine"))
resolver = None
try:
    resolver = NoSuchNameResolver(RESOLVER)
    os.environ["QUORVANE_TEST_RESOLVER_ANSWERS"] = "1"
    code, out = desktop.run_wine([os.path.join(desktop.TESTS_BIN, "unknown_host.exe")], timeout=300)
    results.check("core_under_wine", code == 0 and "[  PASSED  ]" in out and resolver.answered >= 3, out[-3000:])

    # Sixteen accounts cost 160 s when each waited out a QUIT into a socket
    # that never connected; now the first check ends within seconds (ten
    # times what it takes here).
    program = Program("unknown-host", with_settings_program=False)
    options = []
    for n in range(ACCOUNTS):
        options += ["--account", "mail%d.offline.quorvane.test" % n, "joe", "secret"]
    program.write_settings(*options)
    started = time.monotonic()
    program.start()
    statuses = lambda: [program.status(i) for i in range(ACCOUNTS)]
    done = desktop.wait_for(lambda: None not in statuses(), 90)
    seconds = time.monotonic() - started
    print("first check of %d accounts done after %.1f s" % (ACCOUNTS, seconds))
    results.check("sixteen_accounts_fail_at_once", done and statuses() == [0] * ACCOUNTS and seconds < 30,
                  "%r after %.1f s" % (statuses(), seconds))
    results.check("names_asked_of_the_test_resolver", resolver.answered >= ACCOUNTS + 3, repr(resolver.answered))
    program.exit()
    program.remove()

    host = "offline.quorvane.test"
    line, seconds = zembrale_test(host)
    print("Zembrale's Test: %r after %s s" % (line, seconds))
    results.check("zembrale_test_line", line == "The server's name %s was not found." % host, repr(line))
    results.check("zembrale_test_at_once", seconds is not None and seconds < 6, repr(seconds))
finally:
    if resolver:
        resolver.stop()
    session.stop()
    shutil.rmtree(work, ignore_errors=True)
results.finish()
