#!/usr/bin/env python3
"""IMAP accounts over TLS as the running program checks them, under Wine: a
Dovecot of this test's own with certificates from a throwaway CA that only
this test's own Wine prefix trusts, for DNS names that this test alone
resolves to its loopback addresses (its own /etc/hosts, in a private mount
namespace).

IMAP over SSL (993) and with STARTTLS (143) counts the unseen messages,
gives Status=1 and the quick view shows a message without marking it read;
an untrusted or expired certificate fails the account before any login
reaches the server; and the Test button of Zembrale.exe says each of these
in one line."""
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from hosts_namespace import enter_hosts_namespace  # noqa: E402

USER = "tlsimap"
PASSWORD = "pw-tlsimap"
# Name, loopback address, what the server there is.
GOOD = ("imap-account.quorvane.test", "127.0.0.195")            # a good certificate
UNTRUSTED = ("untrusted-account.quorvane.test", "127.0.0.196")  # from an unknown CA
EXPIRED = ("expired-account.quorvane.test", "127.0.0.197")      # expired
NAMES = [GOOD, UNTRUSTED, EXPIRED]
HOSTS_MARK = "QUORVANE_IMAP_ACCOUNTS_TLS_HOSTS"


enter_hosts_namespace(NAMES, HOSTS_MARK, __file__)

sys.path.insert(0, HERE)
import desktop  # noqa: E402
import dovecot_session  # noqa: E402
import e2e  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402
from test_ca import TestCA  # noqa: E402
import zembrale_dialog  # noqa: E402

IDCANCEL = 2
results = desktop.Results("imap_accounts_tls")
work = tempfile.mkdtemp(prefix="quorvane-imap-accounts-tls-")
os.chmod(work, 0o755)

ca = TestCA(work, "trusted")
stranger = TestCA(work, "unknown")
certificates = {
    GOOD: ca.server(GOOD[0]),
    UNTRUSTED: stranger.server(UNTRUSTED[0]),
    EXPIRED: ca.server(EXPIRED[0], "20240101000000Z", "20240201000000Z"),
}
# (name, security, port) of each account, and what it must give.
ACCOUNTS = [(GOOD[0], "SSL", "993"), (UNTRUSTED[0], "SSL", "993"), (GOOD[0], "STLS", "143"),
            (UNTRUSTED[0], "STLS", "143"), (EXPIRED[0], "SSL", "993")]
STATUSES = [1, 0, 1, 0, 0]
LOGGED_IN = "Logged in, 2 unseen of 3 messages in INBOX."
TEST_LINES = [LOGGED_IN, "The server's certificate is not trusted.", LOGGED_IN,
              "The server's certificate is not trusted.",
              "The server's certificate has expired or is not valid yet."]


def settings_options():
    options = []
    for name, security, port in ACCOUNTS:
        options += ["--account", name, USER, PASSWORD, "--protocol", "IMAP", "--security", security, "--port", port]
    return options


def log_lines(dovecot, address):
    """Dovecot's lines of the IMAP connections that reached address."""
    return [line for line in dovecot.log().splitlines() if "imap-login:" in line and "lip=%s," % address in line]


session = desktop.FreshSession(os.path.join(work, "wine"))
dovecot = dovecot_session.DovecotSession(
    os.path.join(work, "dovecot"), GOOD[1], [USER],
    dovecot_session.tls_settings(os.path.join(work, "dovecot-tls.conf"), certificates, GOOD))
try:
    code, out = desktop.run_wine([os.path.join(desktop.BUILD, "tools-bin", "trust_root.exe"),
                                  "Z:" + ca.der.replace("/", "\\")])
    results.check("test_ca_trusted_in_prefix", code == 0, out)

    mailbox = Mailbox(USER)
    mailbox.empty()
    for n in range(3):
        mailbox.deliver("sender%d@tls.test" % n, "Over TLS %d" % n, body="Text %d sent through TLS." % n)
    mailbox.doveadm("flags", "add", "-u", USER, "\\Seen", "mailbox", "INBOX", "header", "Subject", "Over TLS 0")
    flags = lambda: {uid: " ".join(f for f in text.split() if f != "\\Recent")
                     for uid, text in mailbox.flags().items()}
    before = flags()

    program = Program("imap-tls", with_settings_program=False)
    program.write_settings(*settings_options())
    program.start()
    statuses = lambda: [program.status(i) for i in range(len(ACCOUNTS))]
    desktop.wait_for(lambda: None not in statuses(), 90)
    results.check("statuses_good_1_failing_0", statuses() == STATUSES, repr(statuses()))
    tip = desktop.tray_tooltip()
    results.check("tooltip_counts_unseen_of_both_good_accounts",
                  tip == "4 mails arrived, but some errors reported", repr(tip))
    senders = ["sender%d@tls.test" % n for n in (1, 2)]
    shown = []
    for position in (0, 3):
        if not e2e.quick_view(position):
            continue
        view = desktop.wait_for(lambda: [w for w in desktop.visible_windows() if w.text in senders], 30) or []
        if view:
            text = e2e.quick_view_text(view[0].handle)
            shown.append("sent through TLS." in text)
            desktop.post(view[0].handle, desktop.WM_COMMAND, IDCANCEL, 0)
            desktop.wait_for(lambda: not [w for w in desktop.visible_windows() if w.text in senders], 10)
    results.check("quick_view_over_ssl_and_starttls", shown == [True, True], repr(shown))
    results.check("flags_untouched", flags() == before, repr((before, flags())))
    program.exit()
    program.remove()

    for name, address in (UNTRUSTED, EXPIRED):
        lines = log_lines(dovecot, address)
        results.check("no_login_reached_%s" % name.split(".")[0],
                      lines and all("user=<>" in line and "no auth attempts" in line for line in lines),
                      repr(lines))
    results.check("good_accounts_logged_in",
                  len([l for l in log_lines(dovecot, GOOD[1]) if "Login: user=<%s>" % USER in l]) >= 2,
                  repr(log_lines(dovecot, GOOD[1])))

    # The same accounts through Zembrale's Test button.
    settings = Program("imap-tls-zembrale")
    settings.write_settings(*settings_options())
    saved = open(settings.settings, "rb").read()
    desktop.start(os.path.join(settings.folder, "Zembrale.exe"), settings.folder)
    dialog = desktop.wait_window("#32770", "Quorvane Settings", 30)
    lines = [line for line, _ in zembrale_dialog.test_accounts(dialog, len(ACCOUNTS))] if dialog else []
    if dialog:
        desktop.post(dialog, desktop.WM_CLOSE)
    for (name, security, port), expected, line in zip(ACCOUNTS, TEST_LINES, lines + [None] * len(ACCOUNTS)):
        results.check("zembrale_test_%s_%s" % (name.split(".")[0], security), line == expected, repr(line))
    time.sleep(1)
    results.check("zembrale_test_writes_nothing", open(settings.settings, "rb").read() == saved)
    settings.remove()
    results.check("flags_untouched_by_tests", flags() == before, repr((before, flags())))
finally:
    dovecot.stop()
    session.stop()
    shutil.rmtree(work, ignore_errors=True)
results.finish()
