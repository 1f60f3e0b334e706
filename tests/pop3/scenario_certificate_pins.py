#!/usr/bin/env python3
"""Servers with certificates of their own, under Wine: a home server and a
NAS whose certificates are self-signed, trusted by no root of the prefix.

Without a pin such a server is refused; with the pin of its certificate the
account logs in over SSL and STLS, and the pin helps no other account on the
same server. A pin of another certificate, an expired pinned certificate and
a NAS whose certificate was replaced are refused before any user id goes
out; a pin that is not 64 hex digits leaves the account unchecked, and
Zembrale.exe names it. Zembrale's Test shows the refused certificate
(subject, issuer, validity, SHA-256 fingerprint) and its button trusts it:
the pin lands in the file, and the next Test logs in."""
import os
import ssl
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from hosts_namespace import enter_hosts_namespace  # noqa: E402

USER = "pins"
PASSWORD = "pw-pins"
# Name, loopback address, what the server there is.
HOME = ("home.quorvane.test", "127.0.0.161")        # Dovecot, self-signed
EXPIRED = ("oldhome.quorvane.test", "127.0.0.162")  # Dovecot, expired, from an unknown CA
NAS = ("nas.quorvane.test", "127.0.0.163")          # scripted STLS server, self-signed, replaced later
OTHER = ("other.quorvane.test", "127.0.0.164")      # Dovecot, another self-signed certificate
NAMES = [HOME, EXPIRED, NAS, OTHER]
HOSTS_MARK = "QUORVANE_PIN_HOSTS"

IDOK = 1


enter_hosts_namespace(NAMES, HOSTS_MARK, __file__)

import desktop  # noqa: E402
import dovecot_session  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from program import Program  # noqa: E402
from test_ca import TestCA, pin_of as pin, self_signed  # noqa: E402
from tls_pop3 import StlsServer  # noqa: E402
from zembrale_dialog import certificate_described  # noqa: E402
from zembrale_dialog import test_certificate as test_account, trust_certificate  # noqa: E402

results = desktop.Results("certificate_pins")
work = tempfile.mkdtemp(prefix="quorvane-pins-")
os.chmod(work, 0o755)

stranger = TestCA(work, "unknown")
home_cert = self_signed(work, HOME[0])
other_cert = self_signed(work, OTHER[0])
expired_cert = stranger.server(EXPIRED[0], "20240101000000Z", "20240201000000Z")
nas_cert = self_signed(work, NAS[0])
nas_replacement = self_signed(work, NAS[0], "nas-renewed")


def logins():
    """Lines of Dovecot's log that name the user: every login, and every one refused."""
    return dovecot.log().count("user=<%s>" % USER)


def write_accounts(program, accounts):
    """A settings file of accounts of (name, security, port, pin or None)."""
    options = []
    for name, _, _, _ in accounts:
        options += ["--account", name, USER, PASSWORD]
    program.write_settings(*options)
    text = open(program.settings, errors="replace").read().replace("\r\n", "\n")
    for index, (_, security, port, certificate_pin) in enumerate(accounts):
        keys = "Security=%s\nPort=%d\n" % (security, port)
        if certificate_pin is not None:
            keys += "CertificatePin=%s\n" % certificate_pin
        text = text.replace("[Server %d]\n" % index, "[Server %d]\n%s" % (index, keys), 1)
    with open(program.settings, "w", newline="\r\n") as f:
        f.write(text)


def run_program(prefix, accounts):
    """Quorvane.exe over the accounts through its first check; its statuses."""
    program = Program(prefix, with_settings_program=False)
    write_accounts(program, accounts)
    started = time.monotonic()
    program.start()
    statuses = lambda: [program.status(i) for i in range(len(accounts))]
    desktop.wait_for(lambda: None not in statuses(), 90)
    print("%s: first check done after %.1f s" % (prefix, time.monotonic() - started))
    found = statuses()
    program.exit()
    program.remove()
    return found


def described(cert):
    return certificate_described(cert, NAS[0] if cert in (nas_cert, nas_replacement) else HOME[0])


certificates = {HOME: home_cert, EXPIRED: expired_cert, OTHER: other_cert}
dovecot = dovecot_session.DovecotSession(
    os.path.join(work, "dovecot"), HOME[1], [USER],
    dovecot_session.tls_settings(os.path.join(work, "dovecot-tls.conf"), certificates, HOME))
nas = None
try:
    nas = StlsServer(NAS[1], announce=True, accept=True, cert=nas_cert[0], key=nas_cert[1])
    mailbox = Mailbox(USER)
    mailbox.empty()
    for n in range(3):
        mailbox.deliver("sender%d@pins.test" % n, "Pinned %d" % n)

    # One check over every kind of account.
    accounts = [(HOME[0], "SSL", 995, None),
                (HOME[0], "SSL", 995, pin(home_cert)),
                (HOME[0], "STLS", 110, pin(home_cert).lower()),
                (NAS[0], "STLS", 110, pin(nas_cert)),
                (EXPIRED[0], "SSL", 995, pin(expired_cert)),
                (OTHER[0], "SSL", 995, pin(home_cert)),
                (HOME[0], "SSL", 995, pin(home_cert)[:63]),
                (HOME[0], "SSL", 995, pin(home_cert)[:63] + "G")]
    statuses = run_program("pins", accounts)
    results.check("self_signed_refused_without_pin", statuses[0] == 0, repr(statuses))
    results.check("pin_for_one_account_helps_no_other", statuses[0] == 0 and statuses[1] == 1, repr(statuses))
    results.check("pinned_ssl_and_stls_log_in", statuses[1:4] == [1, 1, 1], repr(statuses))
    results.check("pinned_but_expired_refused", statuses[4] == 0, repr(statuses))
    results.check("another_certificate_than_the_pinned_refused", statuses[5] == 0, repr(statuses))
    results.check("malformed_pins_leave_the_account_unchecked", statuses[6:] == [0, 0], repr(statuses))
    results.check("only_the_pinned_accounts_logged_in_at_dovecot", logins() == 2, repr(logins()))
    record = bytes(nas.connections[0]) if nas.connections else b""
    results.check("nas_login_inside_tls", nas.logins == 1 and b"[tls]USER pins\r\n" in record and
                  b"USER" not in record.split(b"[tls]")[0], repr(record))

    # The NAS renews its certificate: the pin no longer fits.
    renewed = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    renewed.load_cert_chain(*nas_replacement)
    nas.context = renewed
    connections_before = len(nas.connections)
    statuses = run_program("pins-renewed", [(NAS[0], "STLS", 110, pin(nas_cert))])
    record = b"".join(nas.connections[connections_before:])
    results.check("replaced_certificate_refused", statuses == [0], repr(statuses))
    results.check("replaced_certificate_no_user_on_the_wire",
                  record.endswith(b"STLS\r\n") and b"[tls]" not in record and b"USER" not in record, repr(record))
    results.check("replaced_certificate_no_login", nas.logins == 1, repr(nas.logins))

    # Zembrale: a malformed pin is named; the Test shows what it met, and
    # the button trusts exactly that certificate.
    program = Program("pins-zembrale")
    write_accounts(program, [(HOME[0], "SSL", 995, None),
                             (NAS[0], "STLS", 110, pin(nas_cert)),
                             (EXPIRED[0], "SSL", 995, pin(expired_cert)),
                             (HOME[0], "STLS", 110, "not-a-pin")])
    desktop.start(os.path.join(program.folder, "Zembrale.exe"), program.folder)
    dialog = desktop.wait_window("#32770", "Quorvane Settings", 30)
    box = desktop.wait_window("#32770", "Zembrale", 20)
    box_text = " ".join(c.text for c in desktop.children(box) if c.class_name == "Static") if box else ""
    results.check("zembrale_names_the_malformed_pin",
                  "Account 4, pins @ home.quorvane.test: its CertificatePin is not 64 hex digits" in box_text,
                  repr(box_text))
    if box:
        desktop.post(box, desktop.WM_COMMAND, IDOK, 0)
        desktop.wait_for(lambda: not desktop.find("#32770", "Zembrale"), 20)
    if dialog:
        line, certificate, offered = test_account(dialog, 0, "")
        desktop.screenshot("certificate_pins_offer")
        results.check("zembrale_untrusted_line", line == "The server's certificate is not trusted.", repr(line))
        results.check("zembrale_names_the_certificate", certificate == described(home_cert),
                      repr((certificate, described(home_cert))))
        results.check("zembrale_offers_to_trust_it", offered)
        trust_certificate(dialog)
        stored = lambda: program.read_settings().get("Server 0", {}).get("CertificatePin")
        desktop.wait_for(lambda: stored() is not None, 20)
        results.check("trust_writes_the_pin", stored() == pin(home_cert), repr((stored(), pin(home_cert))))
        sections = program.read_settings()
        results.check("trust_writes_no_other_pin", sections.get("Server 1", {}).get("CertificatePin") == pin(nas_cert)
                      and sections.get("Server 3", {}).get("CertificatePin") == "not-a-pin", repr(sections))

        line, certificate, offered = test_account(dialog, 1, line)
        results.check("zembrale_changed_line",
                      line == "The server's certificate has changed since you trusted it.", repr(line))
        results.check("zembrale_names_the_new_certificate", certificate == described(nas_replacement),
                      repr(certificate))
        results.check("zembrale_offers_the_new_certificate", offered)
        line, certificate, offered = test_account(dialog, 0, line)
        results.check("trusted_certificate_logs_in", line == "Logged in, 3 messages.", repr(line))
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
    if nas is not None:
        nas.stop()
    dovecot.stop()
    subprocess.run(["rm", "-rf", work])
results.finish()
