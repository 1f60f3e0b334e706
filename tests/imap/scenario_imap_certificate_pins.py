#!/usr/bin/env python3
"""IMAP accounts on servers with self-signed certificates, under Wine: a
Dovecot of this test's own serving IMAP over SSL (993) and with STARTTLS
(143), for names that this test alone resolves to its loopback addresses.

Without a pin the home server is refused; with the pin of its certificate
the account logs in over SSL and STARTTLS and counts the unseen messages. A
server whose certificate is not the pinned one, and an expired pinned
certificate, are refused before any LOGIN reaches Dovecot. Zembrale's Test
of an IMAP account shows the refused certificate, its button writes the pin,
and the Test after it logs in."""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from hosts_namespace import enter_hosts_namespace  # noqa: E402

USER = "imappins"
PASSWORD = "pw-imappins"
# Name, loopback address, what the server there is.
HOME = ("imap-home.quorvane.test", "127.0.0.167")         # self-signed
REPLACED = ("imap-renewed.quorvane.test", "127.0.0.168")  # another self-signed certificate
EXPIRED = ("imap-old.quorvane.test", "127.0.0.169")       # expired, from an unknown CA
NAMES = [HOME, REPLACED, EXPIRED]
HOSTS_MARK = "QUORVANE_IMAP_PIN_HOSTS"


enter_hosts_namespace(NAMES, HOSTS_MARK, __file__)

import desktop  # noqa: E402
import dovecot_session  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402
from test_ca import TestCA, pin_of as pin, self_signed  # noqa: E402
from zembrale_dialog import certificate_described as described  # noqa: E402
from zembrale_dialog import test_certificate as test_account, trust_certificate  # noqa: E402

results = desktop.Results("imap_certificate_pins")
work = tempfile.mkdtemp(prefix="quorvane-imap-pins-")
os.chmod(work, 0o755)

home_cert = self_signed(work, HOME[0])
replaced_cert = self_signed(work, REPLACED[0])
expired_cert = TestCA(work, "unknown").server(EXPIRED[0], "20240101000000Z", "20240201000000Z")
LOGGED_IN = "Logged in, 2 unseen of 3 messages in INBOX."


def write_accounts(program, accounts):
    """A settings file of IMAP accounts of (name, security, port, pin or None)."""
    options = []
    for name, security, port, _ in accounts:
        options += ["--account", name, USER, PASSWORD, "--protocol", "IMAP", "--security", security,
                    "--port", str(port)]
    program.write_settings(*options)
    text = open(program.settings, errors="replace").read().replace("\r\n", "\n")
    for index, (_, _, _, certificate_pin) in enumerate(accounts):
        if certificate_pin is not None:
            text = text.replace("[Server %d]\n" % index,
                                "[Server %d]\nCertificatePin=%s\n" % (index, certificate_pin), 1)
    with open(program.settings, "w", newline="\r\n") as f:
        f.write(text)


def imap_lines(address):
    """Dovecot's lines of the IMAP connections that reached address."""
    return [line for line in dovecot.log().splitlines() if "imap-login:" in line and "lip=%s," % address in line]


def logins(address):
    return len([line for line in imap_lines(address) if "Login: user=<%s>" % USER in line])


def no_login(address, lines_before):
    """The connections to address since lines_before: all of them, and none that sent a login."""
    lines = imap_lines(address)[lines_before:]
    return bool(lines) and all("user=<>" in line and "no auth attempts" in line for line in lines), lines


certificates = {HOME: home_cert, REPLACED: replaced_cert, EXPIRED: expired_cert}
dovecot = dovecot_session.DovecotSession(
    os.path.join(work, "dovecot"), HOME[1], [USER],
    dovecot_session.tls_settings(os.path.join(work, "dovecot-tls.conf"), certificates, HOME))
try:
    mailbox = Mailbox(USER)
    mailbox.empty()
    for n in range(3):
        mailbox.deliver("sender%d@pins.test" % n, "Pinned %d" % n)
    mailbox.doveadm("flags", "add", "-u", USER, "\\Seen", "mailbox", "INBOX", "header", "Subject", "Pinned 0")

    # One check over every kind of account.
    accounts = [(HOME[0], "SSL", 993, None),
                (HOME[0], "SSL", 993, pin(home_cert)),
                (HOME[0], "STLS", 143, pin(home_cert).lower()),
                (REPLACED[0], "SSL", 993, pin(home_cert)),
                (REPLACED[0], "STLS", 143, pin(home_cert)),
                (EXPIRED[0], "SSL", 993, pin(expired_cert))]
    program = Program("imap-pins", with_settings_program=False)
    write_accounts(program, accounts)
    program.start()
    statuses = lambda: [program.status(i) for i in range(len(accounts))]
    desktop.wait_for(lambda: None not in statuses(), 90)
    found = statuses()
    tip = desktop.tray_tooltip()
    program.exit()
    program.remove()
    results.check("self_signed_refused_without_pin", found[0] == 0, repr(found))
    results.check("pinned_ssl_and_starttls_log_in", found[1:3] == [1, 1], repr(found))
    results.check("tooltip_counts_unseen_of_the_pinned_accounts",
                  tip == "4 mails arrived, but some errors reported", repr(tip))
    results.check("another_certificate_than_the_pinned_refused", found[3:5] == [0, 0], repr(found))
    results.check("pinned_but_expired_refused", found[5] == 0, repr(found))
    # The two pinned accounts' checks, and the watching connection that each
    # may have opened by then for push; never a third account's login.
    results.check("only_the_pinned_accounts_logged_in", 2 <= logins(HOME[1]) <= 4, repr(imap_lines(HOME[1])))
    for name, address in (REPLACED, EXPIRED):
        refused, lines = no_login(address, 0)
        results.check("no_login_reached_%s" % name.split(".")[0], refused, repr(lines))

    # Zembrale's Test shows what it met, and the button trusts exactly that.
    program = Program("imap-pins-zembrale")
    write_accounts(program, [(HOME[0], "SSL", 993, None),
                             (REPLACED[0], "STLS", 143, pin(home_cert)),
                             (EXPIRED[0], "SSL", 993, pin(expired_cert))])
    desktop.start(os.path.join(program.folder, "Zembrale.exe"), program.folder)
    dialog = desktop.wait_window("#32770", "Quorvane Settings", 30)
    if dialog:
        logins_before = logins(HOME[1])
        line, certificate, offered = test_account(dialog, 0, "")
        desktop.screenshot("imap_certificate_pins_offer")
        results.check("zembrale_untrusted_line", line == "The server's certificate is not trusted.", repr(line))
        results.check("zembrale_names_the_certificate", certificate == described(home_cert, HOME[0]),
                      repr((certificate, described(home_cert, HOME[0]))))
        results.check("zembrale_offers_to_trust_it", offered)
        results.check("untrusted_test_sends_no_login", logins(HOME[1]) == logins_before, repr(imap_lines(HOME[1])))
        trust_certificate(dialog)
        stored = lambda: program.read_settings().get("Server 0", {}).get("CertificatePin")
        desktop.wait_for(lambda: stored() is not None, 20)
        results.check("trust_writes_the_pin", stored() == pin(home_cert), repr((stored(), pin(home_cert))))
        sections = program.read_settings()
        results.check("trust_writes_no_other_pin",
                      sections.get("Server 1", {}).get("CertificatePin") == pin(home_cert) and
                      sections.get("Server 2", {}).get("CertificatePin") == pin(expired_cert), repr(sections))

        replaced_before = len(imap_lines(REPLACED[1]))
        line, certificate, offered = test_account(dialog, 1, line)
        results.check("zembrale_changed_line",
                      line == "The server's certificate has changed since you trusted it.", repr(line))
        results.check("zembrale_names_the_new_certificate", certificate == described(replaced_cert, REPLACED[0]),
                      repr(certificate))
        results.check("zembrale_offers_the_new_certificate", offered)
        time.sleep(1)
        refused, lines = no_login(REPLACED[1], replaced_before)
        results.check("changed_certificate_no_login_on_the_wire", refused, repr(lines))

        line, certificate, offered = test_account(dialog, 0, line)
        results.check("trusted_certificate_logs_in", line == LOGGED_IN, repr(line))
        results.check("nothing_offered_once_logged_in", certificate == "" and not offered,
                      repr((certificate, offered)))
        line, certificate, offered = test_account(dialog, 2, line)
        results.check("zembrale_expired_pinned_line",
                      line == "The server's certificate has expired or is not valid yet.", repr(line))
        results.check("expired_is_not_offered", certificate == "" and not offered, repr((certificate, offered)))
        desktop.post(dialog, desktop.WM_CLOSE)
    else:
        results.check("zembrale_opened", False)
    time.sleep(1)
    program.remove()
finally:
    dovecot.stop()
    subprocess.run(["rm", "-rf", work])
results.finish()
