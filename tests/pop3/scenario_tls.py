#!/usr/bin/env python3
"""Mailboxes over TLS as the running program checks them, under Wine: a
Dovecot of this test's own with certificates from a throwaway CA that only
this test's own Wine prefix (and X server) trusts, for DNS names that this test alone resolves
to its loopback addresses (its own /etc/hosts, in a private mount namespace).

POP3S and STLS give the count, Status=1 and leave the flags alone, and the
quick view shows a message through TLS; an untrusted, expired, misnamed or
client-only certificate, a server of TLS 1.0 only and a refused STLS fail the
account before any user id goes out, and after a refusal nothing at all;
and the Test button of Zembrale.exe says each of these in one line."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from hosts_namespace import enter_hosts_namespace  # noqa: E402

USER = "tls"
PASSWORD = "pw-tls"
# Name, loopback address, what the server there is.
GOOD = ("pop3s.quorvane.test", "127.0.0.141")        # Dovecot, a good certificate
EXPIRED = ("expired.quorvane.test", "127.0.0.142")   # Dovecot, expired
UNTRUSTED = ("untrusted.quorvane.test", "127.0.0.143")  # Dovecot, from an unknown CA
MISNAMED = ("misnamed.quorvane.test", "127.0.0.144")  # Dovecot, a certificate for another name
CLIENT_ONLY = ("clientonly.quorvane.test", "127.0.0.145")  # Dovecot, for client authentication only
OLD_TLS = ("oldtls.quorvane.test", "127.0.0.146")    # TLS 1.0 at most
REFUSES = ("refuses.quorvane.test", "127.0.0.147")   # lists STLS in CAPA, refuses it
REFUSES_QUIETLY = ("quietrefusal.quorvane.test", "127.0.0.148")  # lists no STLS, refuses it
UNLISTED = ("unlisted.quorvane.test", "127.0.0.149")  # refuses CAPA, accepts STLS
NAMES = [GOOD, EXPIRED, UNTRUSTED, MISNAMED, CLIENT_ONLY, OLD_TLS, REFUSES, REFUSES_QUIETLY, UNLISTED]
HOSTS_MARK = "QUORVANE_TLS_HOSTS"


enter_hosts_namespace(NAMES, HOSTS_MARK, __file__)

sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import desktop  # noqa: E402
import dovecot_session  # noqa: E402
import e2e  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402
from test_ca import TestCA  # noqa: E402
from tls_pop3 import OldTlsServer, StlsServer  # noqa: E402
import zembrale_dialog  # noqa: E402

results = desktop.Results("tls")
work = tempfile.mkdtemp(prefix="quorvane-tls-")
os.chmod(work, 0o755)

ca = TestCA(work, "trusted")
stranger = TestCA(work, "unknown")
certificates = {
    GOOD: ca.server(GOOD[0]),
    EXPIRED: ca.server(EXPIRED[0], "20240101000000Z", "20240201000000Z"),
    UNTRUSTED: stranger.server(UNTRUSTED[0]),
    MISNAMED: ca.server("someone-else.quorvane.test"),
    CLIENT_ONLY: ca.server(CLIENT_ONLY[0], usage="clientAuth"),
}


def dovecot_tls_settings():
    """POP3 on 110 with STLS and 995 with TLS (IMAP on 143 and 993) on each
    Dovecot address, the certificate chosen by the address the client
    reached."""
    return dovecot_session.tls_settings(os.path.join(work, "dovecot-tls.conf"), certificates, GOOD)


def start_dovecot():
    script = 'source "$0/dovecot-session.sh" && dovecot_session_start "$1" "$2" "$3" && echo "$DOVECOT_SESSION_PID"'
    out = subprocess.run(["bash", "-c", script, SUPPORT, os.path.join(work, "dovecot"), GOOD[1], USER],
                         env=dict(os.environ, DOVECOT_SESSION_EXTRA_CONF=dovecot_tls_settings()),
                         capture_output=True, text=True)
    if out.returncode != 0:
        print(out.stdout, out.stderr)
        raise SystemExit("Dovecot did not start")
    os.environ["QUORVANE_DOVECOT_HOME"] = os.path.join(work, "dovecot", "home")
    return int(out.stdout.split()[-1])


def dovecot_log():
    return open(os.path.join(work, "dovecot", "dovecot.log"), errors="replace").read()


def set_keys(path, keys):
    """Adds keys to sections of a settings file: {section: {key: value}}."""
    text = open(path, errors="replace").read().replace("\r\n", "\n")
    for section, values in keys.items():
        extra = "".join("%s=%s\n" % item for item in values.items())
        text = text.replace("[%s]\n" % section, "[%s]\n%s" % (section, extra), 1)
    with open(path, "w", newline="\r\n") as f:
        f.write(text)


def run_program(prefix, accounts):
    """Quorvane.exe over accounts of (name, security, port) through its
    first check; gives the program, its tooltip and its statuses."""
    program = Program(prefix, with_settings_program=False)
    options = []
    for name, _, _ in accounts:
        options += ["--account", name, USER, PASSWORD]
    program.write_settings(*options)
    set_keys(program.settings, {"Server %d" % i: {"Security": security, "Port": port}
                                for i, (_, security, port) in enumerate(accounts)})
    started = time.monotonic()
    program.start()
    # The statuses are saved just after the icon's last update.
    statuses = lambda: [program.status(i) for i in range(len(accounts))]
    desktop.wait_for(lambda: None not in statuses(), 90)
    print("%s: first check done after %.1f s" % (prefix, time.monotonic() - started))
    return program, desktop.tray_tooltip(), statuses()


def zembrale_lines(accounts):
    """Zembrale.exe on a file of accounts of (name, security, port): the
    line its Test button gives for each, and whether the file stayed as it
    was."""
    program = Program("tls-zembrale")
    options = []
    for name, _, _ in accounts:
        options += ["--account", name, USER, PASSWORD]
    program.write_settings(*options)
    set_keys(program.settings, {"Server %d" % i: {"Security": security, "Port": port}
                                for i, (_, security, port) in enumerate(accounts)})
    before = open(program.settings, "rb").read()
    desktop.start(os.path.join(program.folder, "Zembrale.exe"), program.folder)
    dialog = desktop.wait_window("#32770", "Quorvane Settings", 30)
    lines = []
    if dialog:
        lines = [line for line, _ in zembrale_dialog.test_accounts(dialog, len(accounts))]
        desktop.post(dialog, desktop.WM_CLOSE)
    time.sleep(1)
    unchanged = open(program.settings, "rb").read() == before
    program.remove()
    return lines, unchanged


def quick_view(position, senders):
    """Picks the message at position of the tray menu's quick-view submenu
    (newest account first); the text its window shows."""
    if not e2e.quick_view(position):
        return "(no menu)"
    view = desktop.wait_for(lambda: [w for w in desktop.windows() if w.visible and w.text in senders], 30) or []
    if not view:
        return "(no window: %r)" % [w.text for w in desktop.visible_windows()]
    text = " ".join(e2e.quick_view_text(w.handle) for w in view)
    for w in view:
        desktop.post(w.handle, desktop.WM_CLOSE)
    return text


session = desktop.FreshSession(os.path.join(work, "wine"))
dovecot_pid = start_dovecot()
servers = []
try:
    code, out = desktop.run_wine([os.path.join(desktop.BUILD, "tools-bin", "trust_root.exe"),
                                  "Z:" + ca.der.replace("/", "\\")])
    results.check("test_ca_trusted_in_prefix", code == 0, out)

    old_cert, old_key = ca.server(OLD_TLS[0])
    old = OldTlsServer(OLD_TLS[1], 995, old_cert, old_key)
    refuses = StlsServer(REFUSES[1], announce=True)
    refuses_quietly = StlsServer(REFUSES_QUIETLY[1], announce=False)
    unlisted_cert, unlisted_key = ca.server(UNLISTED[0])
    unlisted = StlsServer(UNLISTED[1], announce=None, accept=True, cert=unlisted_cert, key=unlisted_key,
                          inject=b"-ERR put here by someone on the way\r\n")
    servers = [old, refuses, refuses_quietly, unlisted]

    mailbox = Mailbox(USER)
    mailbox.empty()
    for n in range(3):
        mailbox.deliver("sender%d@tls.test" % n, "Over TLS %d" % n, body="Text %d sent through TLS." % n)
    before = mailbox.files()

    # POP3S and STLS on Dovecot, and STLS on a server that does not list it.
    program, tip, statuses = run_program("tls-good", [(GOOD[0], "SSL", 995), (GOOD[0], "STLS", 110),
                                                      (UNLISTED[0], "STLS", 110)])
    results.check("pop3s_and_stls_count_in_tooltip", tip == "8 mails arrived.", repr(tip))
    results.check("pop3s_and_stls_status_1", statuses == [1, 1, 1], repr(statuses))
    results.check("flags_untouched", mailbox.files() == before, repr(mailbox.files()))
    unlisted_record = bytes(unlisted.connections[0]) if unlisted.connections else b""
    results.check("stls_unlisted_logs_in_inside_tls",
                  unlisted.logins == 1 and b"USER" not in unlisted_record.split(b"[tls]")[0] and
                  b"[tls]CAPA\r\n[tls]USER tls\r\n" in unlisted_record, repr(unlisted_record))
    text = quick_view(7, ["sender%d@tls.test" % n for n in range(3)])
    results.check("quick_view_over_pop3s", "sent through TLS." in text, repr(text[:200]))
    text = quick_view(0, ["bob@stls.test"])
    results.check("quick_view_over_stls", "Subject: two" in text and "Hi." in text, repr(text[:200]))
    program.exit()
    program.remove()

    # Every way the protection can fail, in one check.
    logins_before = dovecot_log().count("user=<%s>" % USER)
    failing = [(EXPIRED[0], "SSL", 995), (UNTRUSTED[0], "SSL", 995), (MISNAMED[0], "SSL", 995),
               (CLIENT_ONLY[0], "SSL", 995), (EXPIRED[0], "STLS", 110), (OLD_TLS[0], "SSL", 995),
               (REFUSES[0], "STLS", 110), (REFUSES_QUIETLY[0], "STLS", 110)]
    program, tip, statuses = run_program("tls-bad", failing)
    results.check("failures_show_errors", tip == "No mail arrived, but some errors reported", repr(tip))
    results.check("failures_status_0", statuses == [0] * len(failing), repr(statuses))
    results.check("no_login_attempt_at_dovecot", dovecot_log().count("user=<%s>" % USER) == logins_before,
                  dovecot_log()[-2000:])
    old_record = b"".join(old.connections)
    results.check("tls10_server_refused", old.connections and old.handshakes == 0 and
                  b"USER" not in old_record and b"PASS" not in old_record, repr(old_record[:200]))
    for name, server in (("announced", refuses), ("unannounced", refuses_quietly)):
        record = bytes(server.connections[0]) if server.connections else b""
        results.check("stls_refused_%s_nothing_after" % name, record.endswith(b"STLS\r\n") and
                      b"USER" not in record, repr(record))
    program.exit()
    program.remove()

    # The same accounts through Zembrale's Test button; consecutive lines
    # differ, so that each new one is seen to come.
    tests = [((GOOD[0], "SSL", 995), "Logged in, 3 messages."),
             ((EXPIRED[0], "SSL", 995), "The server's certificate has expired or is not valid yet."),
             ((GOOD[0], "STLS", 110), "Logged in, 3 messages."),
             ((UNTRUSTED[0], "SSL", 995), "The server's certificate is not trusted."),
             ((MISNAMED[0], "SSL", 995), "The server's certificate is not made out to %s." % MISNAMED[0]),
             ((CLIENT_ONLY[0], "SSL", 995), "The server's certificate is not meant for a server."),
             ((OLD_TLS[0], "SSL", 995), "The server made no secure connection with TLS 1.2 or newer."),
             ((REFUSES[0], "STLS", 110), "The server refused STLS: it offers no TLS on this port."),
             ((EXPIRED[0], "STLS", 110), "The server's certificate has expired or is not valid yet."),
             ((GOOD[0], "SSL", 110), "The server made no secure connection with TLS 1.2 or newer.")]
    lines, unchanged = zembrale_lines([account for account, _ in tests])
    for (account, expected), line in zip(tests, lines + [None] * len(tests)):
        results.check("zembrale_test_%s_%s_%s" % (account[0].split(".")[0], account[1], account[2]),
                      line == expected, repr(line))
    results.check("zembrale_test_writes_nothing", unchanged)
finally:
    for server in servers:
        server.stop()
    subprocess.run(["kill", str(dovecot_pid)])
    session.stop()
    shutil.rmtree(work, ignore_errors=True)
results.finish()
