#!/usr/bin/env python3
"""The IMAP client through Schannel under Wine (tools-bin/imap_tls_client.exe,
one conversation a run), against a Dovecot of this test's own whose
certificates come from a throwaway CA that only this test's own Wine prefix
trusts, for DNS names that this test alone resolves to its loopback
addresses (its own /etc/hosts, in a private mount namespace).

TLS on 993 and STARTTLS on 143 log in and count the messages, leaving every
flag as it was; an expired, untrusted or misnamed certificate, by either
way, and TLS spoken to the port in the clear fail before any login reaches
the server, each with its reason."""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from hosts_namespace import enter_hosts_namespace  # noqa: E402

USER = "imap"
PASSWORD = "pw-imap"
GOOD = ("imaps.quorvane.test", "127.0.0.161")
EXPIRED = ("expired-imap.quorvane.test", "127.0.0.162")
UNTRUSTED = ("untrusted-imap.quorvane.test", "127.0.0.163")
MISNAMED = ("misnamed-imap.quorvane.test", "127.0.0.164")
NAMES = [GOOD, EXPIRED, UNTRUSTED, MISNAMED]
HOSTS_MARK = "QUORVANE_IMAP_TLS_HOSTS"
# ConversationFailure, as net/conversation_failure.h numbers it.
FAILURE_NONE, FAILURE_TLS_HANDSHAKE, FAILURE_CERT_UNTRUSTED, FAILURE_CERT_EXPIRED, FAILURE_CERT_WRONG_NAME = 0, 7, 8, 9, 11
SECURITY_STLS, SECURITY_SSL = 1, 2


enter_hosts_namespace(NAMES, HOSTS_MARK, __file__)

import desktop  # noqa: E402
import dovecot_session  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from test_ca import TestCA  # noqa: E402

results = desktop.Results("imap_tls")
work = tempfile.mkdtemp(prefix="quorvane-imap-tls-")
os.chmod(work, 0o755)

ca = TestCA(work, "trusted")
stranger = TestCA(work, "unknown")
certificates = {
    GOOD: ca.server(GOOD[0]),
    EXPIRED: ca.server(EXPIRED[0], "20240101000000Z", "20240201000000Z"),
    UNTRUSTED: stranger.server(UNTRUSTED[0]),
    MISNAMED: ca.server("someone-else.quorvane.test"),
}
settings = dovecot_session.tls_settings(os.path.join(work, "dovecot-tls.conf"), certificates, GOOD)
dovecot = dovecot_session.DovecotSession(os.path.join(work, "dovecot"), GOOD[1], [USER], extra_conf=settings)
session = desktop.FreshSession(os.path.join(work, "wine"))
client = os.path.join(desktop.BUILD, "tools-bin", "imap_tls_client.exe")


def converse(name, port, security):
    """The line of one conversation, as a dict of its fields."""
    code, out = desktop.run_wine([client, name, port, security, USER, PASSWORD], timeout=120)
    fields = dict(part.split("=", 1) for part in out.split() if "=" in part)
    return {key: int(value) for key, value in fields.items()} if code == 0 else {"exit": code, "out": out}


def logins():
    return dovecot.log().count("user=<%s>" % USER)


try:
    code, out = desktop.run_wine([os.path.join(desktop.BUILD, "tools-bin", "trust_root.exe"),
                                  "Z:" + ca.der.replace("/", "\\")])
    results.check("test_ca_trusted_in_prefix", code == 0, out)

    mailbox = Mailbox(USER)
    mailbox.empty()
    for n in range(2):
        mailbox.deliver("sender%d@imap.test" % n, "Over TLS %d" % n, body="Text %d sent through TLS." % n)
    before = mailbox.files()

    for way, port, security in (("tls", 993, SECURITY_SSL), ("starttls", 143, SECURITY_STLS)):
        line = converse(GOOD[0], port, security)
        results.check("%s_logs_in_and_counts" % way,
                      line == {"greeted": 1, "login": 1, "examine": 1, "exists": 2, "failure": FAILURE_NONE},
                      repr(line))
    results.check("flags_untouched", mailbox.files() == before, repr(mailbox.files()))

    failing = [
        ("expired_tls", EXPIRED[0], 993, SECURITY_SSL, FAILURE_CERT_EXPIRED),
        ("expired_starttls", EXPIRED[0], 143, SECURITY_STLS, FAILURE_CERT_EXPIRED),
        ("untrusted_tls", UNTRUSTED[0], 993, SECURITY_SSL, FAILURE_CERT_UNTRUSTED),
        ("untrusted_starttls", UNTRUSTED[0], 143, SECURITY_STLS, FAILURE_CERT_UNTRUSTED),
        ("misnamed_tls", MISNAMED[0], 993, SECURITY_SSL, FAILURE_CERT_WRONG_NAME),
        ("tls_to_the_clear_port", GOOD[0], 143, SECURITY_SSL, FAILURE_TLS_HANDSHAKE),
    ]
    before_logins = logins()
    for what, name, port, security, failure in failing:
        line = converse(name, port, security)
        results.check(what, line.get("greeted") == 0 and line.get("login") == 0 and line.get("failure") == failure,
                      repr(line))
    results.check("no_login_reached_the_server", logins() == before_logins, dovecot.log()[-2000:])
finally:
    dovecot.stop()
    session.stop()
    shutil.rmtree(work, ignore_errors=True)
results.finish()
