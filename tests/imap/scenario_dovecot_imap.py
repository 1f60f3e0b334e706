#!/usr/bin/env python3
"""The Dovecot that the tests start serves IMAP beside POP3, as a mail
client meets it with Python's imaplib: on port 143 in the clear, and where
its settings give a certificate with STARTTLS there and TLS on 993. A
delivered message is unseen, one that doveadm marks read as a mail client
would is seen, a folder that doveadm creates holds its own mail, a read-only
look (EXAMINE, BODY.PEEK) leaves every flag as it was, IDLE hears of a
delivery, and doveadm kick drops the user's connection."""
import imaplib
import os
import poplib
import shutil
import socket
import ssl
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import desktop  # noqa: E402
import dovecot_session  # noqa: E402
from mailbox import Mailbox  # noqa: E402
from test_ca import TestCA  # noqa: E402

USER = "imap"
PASSWORD = "pw-imap"
PLAIN = "127.0.0.241"                            # the session as the tests start it
SECURE = ("imap.quorvane.test", "127.0.0.242")   # the same with the TLS settings
# Dovecot sends EXISTS about half a second after it sees a delivery; ten
# times the usual wait, so that a busy machine does not fail the test.
IDLE_BOUND = 10.0


class Client(imaplib.IMAP4):
    """imaplib reaching an address under a name, so that the certificate is
    checked for the name (STARTTLS takes the name from host)."""

    def __init__(self, name, address, port=143):
        self.address = address
        super().__init__(name, port, timeout=30)

    def _create_socket(self, timeout):
        return socket.create_connection((self.address, self.port), timeout)


class SecureClient(imaplib.IMAP4_SSL):
    def __init__(self, name, address, context):
        self.address = address
        super().__init__(name, 993, ssl_context=context, timeout=30)

    def _create_socket(self, timeout):
        sock = socket.create_connection((self.address, self.port), timeout)
        return self.ssl_context.wrap_socket(sock, server_hostname=self.host)


def unseen(client, folder="INBOX"):
    typ, _ = client.select(folder, readonly=True)
    if typ != "OK":
        return None
    typ, data = client.uid("SEARCH", "UNSEEN")
    return [int(uid) for uid in data[0].split()] if typ == "OK" else None


def fetched_flags(client, uid):
    typ, data = client.uid("FETCH", str(uid), "(FLAGS)")
    return data[0].decode() if typ == "OK" and data and data[0] else ""


def wait_for_exists(client, bound):
    """Reads IDLE's responses until an EXISTS or the bound; gives the
    seconds it took, or None."""
    started = time.monotonic()
    client.sock.settimeout(bound)
    buffered = b""
    try:
        while time.monotonic() - started < bound:
            chunk = client.sock.recv(4096)
            if not chunk:
                return None
            buffered += chunk
            if b" EXISTS\r\n" in buffered:
                return time.monotonic() - started
    except socket.timeout:
        return None
    return None


def idle(client):
    """Sends IDLE; gives whether the server took it (its continuation)."""
    client.send(b"I1 IDLE\r\n")
    return client.readline().startswith(b"+ ")


results = desktop.Results("dovecot_imap")
work = tempfile.mkdtemp(prefix="quorvane-imap-")
os.chmod(work, 0o755)
sessions = []
try:
    plain = dovecot_session.DovecotSession(os.path.join(work, "plain"), PLAIN, [USER])
    sessions.append(plain)
    mailbox = Mailbox(USER)

    client = Client(PLAIN, PLAIN)
    results.check("greeting_lists_idle_and_no_starttls_without_certificate",
                  "IDLE" in client.capabilities and "STARTTLS" not in client.capabilities,
                  repr(client.capabilities))
    results.check("login_on_143", client.login(USER, PASSWORD)[0] == "OK")
    results.check("empty_inbox", unseen(client) == [], repr(unseen(client)))

    mailbox.deliver("ann@imap.test", "one")
    results.check("delivered_message_unseen", unseen(client) == [1], repr(unseen(client)))
    results.check("delivered_message_not_seen", "FLAGS (" in fetched_flags(client, 1) and
                  "\\Seen" not in fetched_flags(client, 1), fetched_flags(client, 1))
    results.check("doveadm_sees_it_unseen", mailbox.status()["unseen"] == 1, repr(mailbox.status()))

    before = mailbox.flags()
    typ, data = client.uid("FETCH", "1", "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)])")
    results.check("header_fetch_answers", typ == "OK" and b"Subject: one" in data[0][1], repr(data))
    client.uid("FETCH", "1", "(BODY.PEEK[])")
    results.check("examine_and_peek_leave_flags_byte_for_byte", mailbox.flags() == before,
                  "%r -> %r" % (before, mailbox.flags()))

    mailbox.mark_seen(1)
    results.check("marked_read_is_seen", unseen(client) == [] and "\\Seen" in fetched_flags(client, 1),
                  "%r %s" % (unseen(client), fetched_flags(client, 1)))
    results.check("doveadm_flags_show_seen", mailbox.flags()[1].split()[0] == "\\Seen", repr(mailbox.flags()))
    mailbox.mark_unseen(1)
    results.check("marked_unread_is_unseen_again", unseen(client) == [1], repr(unseen(client)))

    mailbox.create_folder("Lists/Dev")
    mailbox.deliver("bob@imap.test", "two", folder="Lists/Dev")
    mailbox.deliver("cid@imap.test", "three", folder="Lists/Dev")
    typ, data = client.status("Lists/Dev", "(MESSAGES UNSEEN)")
    results.check("folder_holds_its_own_mail", typ == "OK" and b"MESSAGES 2 UNSEEN 2" in data[0], repr(data))
    results.check("folder_unseen", unseen(client, "Lists/Dev") == [1, 2], repr(unseen(client, "Lists/Dev")))
    results.check("missing_folder_refused", unseen(client, "Lists/Nowhere") is None)
    client.logout()

    pop = poplib.POP3(PLAIN, 110, timeout=30)
    pop.user(USER)
    pop.pass_(PASSWORD)
    results.check("pop3_beside_it_counts_inbox", pop.stat()[0] == 1, repr(pop.stat()))
    pop.quit()

    # A watching connection hears of a delivery, and of a kick.
    watcher = Client(PLAIN, PLAIN)
    watcher.login(USER, PASSWORD)
    watcher.select("INBOX", readonly=True)
    results.check("idle_accepted", idle(watcher))
    time.sleep(0.5)
    mailbox.deliver("dan@imap.test", "four")
    took = wait_for_exists(watcher, IDLE_BOUND)
    print("EXISTS %s s after the delivery" % ("never" if took is None else "%.3f" % took))
    results.check("idle_sends_exists_after_delivery", took is not None)
    started = time.monotonic()
    results.check("kick_finds_the_connection", mailbox.kick())
    watcher.sock.settimeout(IDLE_BOUND)
    rest = b""
    try:
        while True:
            chunk = watcher.sock.recv(4096)
            if not chunk:
                break
            rest += chunk
    except socket.timeout:
        rest += b"(still open)"
    print("kick: %r after %.3f s" % (rest, time.monotonic() - started))
    results.check("kick_sends_bye_and_closes", rest.startswith(b"* BYE") and not rest.endswith(b"(still open)"),
                  repr(rest))
    watcher.sock.close()

    # The TLS settings the TLS tests use: STARTTLS on 143, TLS on 993.
    ca = TestCA(work, "imap")
    certificates = {SECURE: ca.server(SECURE[0])}
    settings = dovecot_session.tls_settings(os.path.join(work, "tls.conf"), certificates, SECURE)
    secure = dovecot_session.DovecotSession(os.path.join(work, "secure"), SECURE[1], [USER], settings)
    sessions.append(secure)
    mailbox = Mailbox(USER)
    mailbox.deliver("eve@imap.test", "five")
    context = ssl.create_default_context(cafile=ca.cert)

    client = Client(SECURE[0], SECURE[1])
    offered = "STARTTLS" in client.capabilities
    results.check("starttls_offered_with_certificate", offered, repr(client.capabilities))
    if offered:
        client.starttls(context)
        results.check("login_inside_starttls", client.login(USER, PASSWORD)[0] == "OK")
        results.check("starttls_unseen", unseen(client) == [1], repr(unseen(client)))
        client.logout()

    client = SecureClient(SECURE[0], SECURE[1], context)
    results.check("login_on_993", client.login(USER, PASSWORD)[0] == "OK")
    results.check("tls_unseen", unseen(client) == [1], repr(unseen(client)))
    client.logout()

    # poplib checks the name it connected to, here an address.
    by_address = ssl.create_default_context(cafile=ca.cert)
    by_address.check_hostname = False
    pop = poplib.POP3_SSL(SECURE[1], 995, context=by_address, timeout=30)
    pop.user(USER)
    pop.pass_(PASSWORD)
    results.check("pop3s_beside_it", pop.stat()[0] == 1, repr(pop.stat()))
    pop.quit()
finally:
    for session in sessions:
        session.stop()
    shutil.rmtree(work, ignore_errors=True)
results.finish()
