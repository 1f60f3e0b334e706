"""IMAP as Python's imaplib speaks it, beside Dovecot's IMAP server: the
floor F of IMAP (a bare LOGIN and LOGOUT) and the work of a cold check
(EXAMINE, UID SEARCH UNSEEN, the headers of the newest 256 unseen in one
UID FETCH), with what each received and sent counted on the client's side.
imaplib sends one command at a time and waits for its completion, so its
round trips are its commands and the greeting; it takes the capabilities
from the greeting, as a check does, where it would ask CAPABILITY."""
import imaplib

from clients import WINDOW, _measure

PORT = 143
HEADERS = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)])"


class CountingReader:
    """imaplib reads every response through readline and read of its
    socket file."""

    def __init__(self, file):
        self.file = file
        self.received = 0

    def readline(self, limit=-1):
        line = self.file.readline(limit)
        self.received += len(line)
        return line

    def read(self, size=-1):
        data = self.file.read(size)
        self.received += len(data)
        return data

    def close(self):
        self.file.close()


class CountingIMAP4(imaplib.IMAP4):
    def __init__(self, host):
        self.commands = 0
        self.sent = 0
        self.reader = None
        super().__init__(host, PORT)

    def open(self, host="", port=PORT, timeout=None):
        super().open(host, port, timeout)
        self.reader = CountingReader(self.file)
        self.file = self.reader

    def _get_capabilities(self):
        """Takes the capabilities from the greeting's response code where
        the server gives them there (Dovecot does), as a check does, rather
        than asking CAPABILITY."""
        code = self.welcome.split(b"[CAPABILITY ", 1)
        if len(code) == 2 and b"]" in code[1]:
            self.capabilities = tuple(code[1].split(b"]", 1)[0].decode("ascii").upper().split())
            return
        super()._get_capabilities()

    def send(self, data):
        self.sent += len(data)
        super().send(data)

    def _command(self, name, *args):
        self.commands += 1
        return super()._command(name, *args)


def uid_ranges(uids):
    """A UID set for sorted UIDs: runs as first:last."""
    pieces = []
    for uid in uids:
        if pieces and pieces[-1][1] == uid - 1:
            pieces[-1][1] = uid
        else:
            pieces.append([uid, uid])
    return ",".join(str(a) if a == b else "%d:%d" % (a, b) for a, b in pieces)


def _imaplib(host, user, work=None):
    def run():
        client = CountingIMAP4(host)
        typ, _ = client.login(user, "pw-" + user)
        if typ != "OK":
            raise RuntimeError("imaplib: LOGIN of %s refused" % user)
        read = work(client) if work else 0
        client.logout()
        return {"received": client.reader.received, "sent": client.sent,
                "commands": client.commands, "round_trips": client.commands + 1, "read": read}
    return _measure(run)


def imaplib_floor(host, user):
    """The bare login that every IMAP check pays: greeting, LOGIN, LOGOUT."""
    return _imaplib(host, user)


def _cold_check(client):
    typ, _ = client.select("INBOX", readonly=True)
    if typ != "OK":
        raise RuntimeError("imaplib: EXAMINE refused")
    typ, data = client.uid("SEARCH", "UNSEEN")
    newest = sorted(int(uid) for uid in data[0].split())[-WINDOW:]
    if not newest:
        return 0
    typ, data = client.uid("FETCH", uid_ranges(newest), HEADERS)
    # Each message comes as a (head, literal) pair, then its closing ")".
    return sum(1 for item in data if isinstance(item, tuple))


def imaplib_cold(host, user):
    """The same work as a cold check: EXAMINE INBOX, UID SEARCH UNSEEN, and
    the headers of the newest 256 unseen in one UID FETCH."""
    return _imaplib(host, user, _cold_check)


IMAP_FLOOR = "imaplib bare login (IMAP floor F)"
IMAP_COLD = "imaplib EXAMINE + SEARCH + headers, newest 256"

IMAP_CLIENTS = [
    (IMAP_FLOOR, imaplib_floor),
    (IMAP_COLD, imaplib_cold),
]
