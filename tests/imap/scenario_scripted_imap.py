#!/usr/bin/env python3
"""The scripted IMAP server that the Windows scenarios talk to, as a client
meets it: imaplib through a whole check (capabilities, LOGIN with a literal,
EXAMINE, UID SEARCH UNSEEN, UID FETCH of header fields as literals, LOGOUT),
STARTTLS with bytes injected behind its OK, LOGINDISABLED, IDLE that hears
of a delivery, and the faults: BYE or a cut at a chosen command, a scripted
answer, replies in one-byte pieces. Each server records every byte the
client sent."""
import imaplib
import os
import shutil
import socket
import ssl
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import desktop  # noqa: E402
from scripted_imap import TLS_MARK, ScriptedImap, message  # noqa: E402
from test_ca import TestCA  # noqa: E402

ADDRESS = "127.0.0.243"
TLS_NAME = "scripted.quorvane.test"
# Ten times what a loopback reply takes at most on a busy machine.
BOUND = 10.0

HEADERS = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)])"


def mailbox():
    return {"INBOX": [message(3, "Ann <ann@x.test>", "one", flags=["\\Seen"]),
                      message(7, "Bob <bob@x.test>", "two"),
                      message(9, "Cid <cid@x.test>", "three")],
            "Lists/Dev": [message(1, "Dev <dev@x.test>", "four")]}


class Raw:
    """A client that sends exact bytes and reads what comes."""

    def __init__(self, address=ADDRESS, port=143):
        self.sock = socket.create_connection((address, port), BOUND)
        self.data = b""

    def send(self, data):
        self.sock.sendall(data)

    def until(self, mark):
        while mark not in self.data:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.data += chunk
        return self.data

    def rest(self):
        try:
            while True:
                chunk = self.sock.recv(4096)
                if not chunk:
                    return self.data
                self.data += chunk
        except socket.timeout:
            return self.data + b"(still open)"


class SecureClient(imaplib.IMAP4_SSL):
    """imaplib with TLS from the first byte, reaching ADDRESS under the
    certificate's name."""

    def __init__(self, context):
        super().__init__(TLS_NAME, 993, ssl_context=context, timeout=BOUND)

    def _create_socket(self, timeout):
        sock = socket.create_connection((ADDRESS, self.port), timeout)
        return self.ssl_context.wrap_socket(sock, server_hostname=self.host)


def serve(**options):
    return ScriptedImap(ADDRESS, folders=options.pop("folders", None) or mailbox(), **options)


results = desktop.Results("scripted_imap")
work = tempfile.mkdtemp(prefix="quorvane-scripted-imap-")
server = None
try:
    # A whole check through imaplib.
    server = serve(password="pw \"odd\"")
    client = imaplib.IMAP4(ADDRESS, 143, timeout=BOUND)
    results.check("greeting_capabilities", "IDLE" in client.capabilities and "STARTTLS" not in client.capabilities,
                  repr(client.capabilities))
    results.check("login_with_quoted_escapes", client.login("ann", 'pw "odd"')[0] == "OK")
    results.check("examine", client.select("INBOX", readonly=True) == ("OK", [b"3"]))
    typ, data = client.uid("SEARCH", "UNSEEN")
    results.check("search_unseen", data == [b"7 9"], repr(data))
    typ, data = client.uid("FETCH", "7,9", HEADERS)
    expected = (b"From: Bob <bob@x.test>\r\nSubject: two\r\nDate: Fri, 25 Dec 2026 12:00:00 +0000\r\n"
                b"Message-ID: <7@x.test>\r\n\r\n")
    results.check("fetch_header_fields_literal", typ == "OK" and data[0][1] == expected.replace(b"7@x", b"7@scripted"),
                  repr(data))
    results.check("fetch_names_uid_and_size", data[0][0].startswith(b"2 (UID 7 RFC822.SIZE "), repr(data[0][0]))
    typ, data = client.status("Lists/Dev", "(MESSAGES UNSEEN UIDVALIDITY)")
    results.check("status", data == [b'"Lists/Dev" (MESSAGES 1 UNSEEN 1 UIDVALIDITY 1)'], repr(data))
    results.check("missing_folder", client.select("Nowhere", readonly=True)[0] == "NO")
    client.select("INBOX", readonly=True)
    results.check("store_refused_and_counted", client.uid("STORE", "7", "+FLAGS", "(\\Seen)")[0] == "NO" and
                  server.changes == 1 and "\\Seen" not in server.folders["INBOX"][1].flags)
    client.logout()
    record = server.received()
    results.check("records_every_byte", b'LOGIN ann "pw \\"odd\\""\r\n' in record
                  and b"EXAMINE INBOX\r\n" in record and record.endswith(b" LOGOUT\r\n"), repr(record))
    raw = Raw()
    raw.until(b"\r\n")
    raw.send(b"a1 LOGIN {3}\r\n")
    raw.until(b"+ ")
    raw.send(b"ann {8+}\r\npw \"odd\"\r\n")
    results.check("login_with_literals", b"\r\na1 OK" in raw.until(b"\r\na1 "), repr(raw.data))
    results.check("one_continuation_for_the_synchronizing_literal", raw.data.count(b"\r\n+ ") == 1, repr(raw.data))
    server.stop()

    # LOGINDISABLED: a LOGIN in the clear is refused, AUTHENTICATE PLAIN works inside TLS only by choice.
    server = serve(logindisabled=True)
    raw = Raw()
    greeting = raw.until(b"\r\n")
    raw.send(b"a1 LOGIN ann pw\r\n")
    results.check("logindisabled_listed_and_login_refused",
                  b"LOGINDISABLED" in greeting and b"a1 NO [PRIVACYREQUIRED]" in raw.until(b"a1 "), repr(raw.data))
    raw.send(b"a2 AUTHENTICATE PLAIN AGFubgBwdw==\r\n")
    results.check("authenticate_plain_with_initial_response", b"a2 OK" in raw.until(b"a2 "), repr(raw.data))
    server.stop()

    # STARTTLS with bytes in the clear behind the OK.
    ca = TestCA(work, "scripted")
    cert, key = ca.server(TLS_NAME)
    server = serve(starttls=True, cert=cert, key=key, inject=b"* OK [ALERT] put here by someone on the way\r\n")
    context = ssl.create_default_context(cafile=ca.cert)
    raw = Raw()
    raw.until(b"\r\n")
    raw.send(b"s1 STARTTLS\r\n")
    plain = raw.until(b"on the way\r\n")
    results.check("starttls_ok_with_injected_bytes",
                  plain.endswith(b"s1 OK Begin TLS negotiation now\r\n* OK [ALERT] put here by someone on the way\r\n"),
                  repr(plain))
    tls = context.wrap_socket(raw.sock, server_hostname=TLS_NAME)
    tls.sendall(b"s2 CAPABILITY\r\n")
    answer = b""
    while b"s2 " not in answer:
        answer += tls.recv(4096)
    results.check("capability_inside_tls_drops_starttls", b"STARTTLS" not in answer and b"IDLE" in answer, repr(answer))
    tls.close()
    results.check("records_tls_mark", server.received().startswith(b"s1 STARTTLS\r\n" + TLS_MARK), repr(server.received()))
    server.stop()

    # IDLE hears of a delivery; DONE ends it.
    server = serve()
    raw = Raw()
    raw.until(b"\r\n")
    raw.send(b"a1 LOGIN ann pw\r\na2 EXAMINE INBOX\r\na3 IDLE\r\n")
    raw.until(b"+ idling\r\n")
    told = server.deliver(message(12, "Dan <dan@x.test>", "five"))
    results.check("idle_hears_delivery", told == 1 and raw.until(b"* 4 EXISTS\r\n").endswith(b"* 4 EXISTS\r\n"),
                  repr(raw.data))
    raw.send(b"DONE\r\n")
    results.check("done_ends_idle", raw.until(b"a3 OK Idle completed.\r\n").endswith(b"a3 OK Idle completed.\r\n")
                  and server.idling() == 0, repr(raw.data))
    server.stop()

    # Faults at chosen points.
    for fault, ending in (("bye", b"\r\n* BYE Scripted server going away\r\n"), ("cut", b"] Logged in\r\n")):
        server = serve(faults={"EXAMINE": fault})
        raw = Raw()
        raw.until(b"\r\n")
        raw.send(b"a1 LOGIN ann pw\r\na2 EXAMINE INBOX\r\n")
        rest = raw.rest()
        results.check("%s_at_examine" % fault, rest.endswith(ending) and b"a2 " not in rest, repr(rest))
        server.stop()
    server = serve(faults={"IDLE": "bye"})
    raw = Raw()
    raw.until(b"\r\n")
    raw.send(b"a1 LOGIN ann pw\r\na2 IDLE\r\n")
    rest = raw.rest()
    results.check("bye_mid_idle", rest.endswith(b"+ idling\r\n* BYE Scripted server going away\r\n"), repr(rest))
    server.stop()

    # A cut in the middle of a reply.
    server = serve()
    greeting_size = len(Raw().until(b"\r\n"))
    server.stop()
    server = serve(cut_after=greeting_size + 20)
    raw = Raw()
    raw.until(b"\r\n")
    raw.send(b"a1 LOGIN ann pw\r\n")
    rest = raw.rest()
    results.check("cut_after_bytes", len(rest) == greeting_size + 20 and not rest.endswith(b"(still open)"), repr(rest))
    server.stop()

    # A scripted answer, in one-byte pieces.
    server = serve(script={"LOGIN": b"* OK [ALERT] Account locked\r\n{tag} NO [ALERT] go away\r\n"}, chunk=1)
    raw = Raw()
    raw.until(b"\r\n")
    raw.send(b"x9 LOGIN ann pw\r\n")
    results.check("scripted_answer_chunked",
                  raw.until(b"go away\r\n").endswith(b"* OK [ALERT] Account locked\r\nx9 NO [ALERT] go away\r\n"),
                  repr(raw.data))
    server.stop()

    # Without IDLE, and with TLS from the first byte.
    server = ScriptedImap(ADDRESS, 993, folders=mailbox(), idle=False, cert=cert, key=key, implicit_tls=True)
    client = SecureClient(context)
    results.check("implicit_tls_without_idle", "IDLE" not in client.capabilities, repr(client.capabilities))
    results.check("implicit_tls_login", client.login("ann", "pw")[0] == "OK")
    client.logout()
finally:
    if server is not None:
        server.stop()
    shutil.rmtree(work, ignore_errors=True)
results.finish()
