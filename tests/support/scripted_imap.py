"""An IMAP server of the test's own, for exact bytes: it serves a small
mailbox held in memory (folders of messages with UIDs and flags) to any
user, or answers scripted bytes in place of any command, and records every
byte each client sent.

    server = ScriptedImap("127.0.0.N", folders={"INBOX": [Message(...)]})
    server.connections[0]    # bytearray of what the first client sent

What it speaks: CAPABILITY (in the greeting's response code or not; IDLE,
LOGINDISABLED, STARTTLS listed as asked), STARTTLS (with bytes put in the
clear behind its OK, or refused), LOGIN with atoms, quoted strings and
literals ({n} answered with a continuation, {n+} not), AUTHENTICATE PLAIN
(with an initial response or after "+ "), EXAMINE and SELECT, STATUS,
UID SEARCH (UNSEEN, ALL, a UID set), UID FETCH (UID, FLAGS, RFC822.SIZE,
BODY.PEEK[HEADER.FIELDS (...)], BODY.PEEK[HEADER], BODY.PEEK[] as
literals), NOOP, LOGOUT, IDLE and DONE. Anything else gets BAD; STORE,
COPY, MOVE, EXPUNGE and APPEND are refused with NO and count in `changes`.

Faults: `script` = {COMMAND: bytes} answers the command with those bytes
instead ("{tag}" stands for its tag); `faults` = {COMMAND: "bye" | "cut" |
"silent"} sends "* BYE" and closes, closes without a word, or answers
nothing from there on when that command comes ("IDLE" acts once the
continuation has gone out); `cut_after` closes the connection once that
many bytes have gone out, greeting included (in the middle of a reply or
a literal); `chunk` sends every reply in pieces of that many bytes, each
its own segment. push() sends bytes to the clients in
IDLE, deliver() adds a message and tells them EXISTS."""
import base64
import re
import socket
import ssl
import threading
import time

from loopback_server import LoopbackServer

TLS_MARK = b"[tls]"


class Message:
    def __init__(self, uid, data, flags=()):
        self.uid = uid
        self.data = data
        self.flags = list(flags)

    def header(self):
        end = self.data.find(b"\r\n\r\n")
        return self.data if end < 0 else self.data[:end + 4]

    def header_fields(self, names):
        wanted = {name.lower() for name in names}
        out, keep = b"", False
        for line in self.header()[:-2].split(b"\r\n"):
            if line[:1] in (b" ", b"\t"):
                if keep:
                    out += line + b"\r\n"
                continue
            keep = line.split(b":", 1)[0].strip().lower().decode(errors="replace") in wanted
            if keep:
                out += line + b"\r\n"
        return out + b"\r\n"


def message(uid, sender, subject, body=b"Hello.", flags=(), message_id=None):
    """A small message of the given UID."""
    message_id = message_id or "%d@scripted.test" % uid
    data = ("From: %s\r\nSubject: %s\r\nDate: Fri, 25 Dec 2026 12:00:00 +0000\r\nMessage-ID: <%s>\r\n\r\n"
            % (sender, subject, message_id)).encode() + body + b"\r\n"
    return Message(uid, data, flags)


class _Closed(Exception):
    pass


class _Connection:
    """One client's socket (plain, then maybe TLS), its reads recorded."""

    def __init__(self, server, sock, record):
        self.server = server
        self.sock = sock
        self.record = record
        self.buffer = b""
        self.lock = threading.Lock()
        self.idling = False
        self.sent = 0

    def send(self, data, first=None):
        """Sends the bytes (in the server's chunks, up to its cut); first,
        where given, is called just before, while no other send can start."""
        step = self.server.chunk or len(data) or 1
        with self.lock:
            if first is not None:
                first()
            limit = self.server.cut_after
            if limit is not None and self.sent + len(data) >= limit:
                self.sock.sendall(data[:max(0, limit - self.sent)])
                self.sent = limit
                raise _Closed()
            self.sent += len(data)
            for start in range(0, len(data), step):
                self.sock.sendall(data[start:start + step])
                if self.server.chunk:
                    time.sleep(0.005)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise _Closed()
        self.record += chunk
        self.buffer += chunk

    def line(self):
        while b"\r\n" not in self.buffer:
            if len(self.buffer) > self.server.line_limit:
                raise _Closed()
            self._fill()
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line

    def take(self, size):
        while len(self.buffer) < size:
            self._fill()
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data

    def command(self):
        """A whole command with its literals: the line's text with each
        literal in place of its {n}, as a list of parts (bytes for the
        text, ("literal", bytes) for each literal)."""
        parts = []
        while True:
            line = self.line()
            found = re.search(rb"\{(\d+)(\+?)\}$", line)
            if not found:
                parts.append(line)
                return parts
            parts.append(line[:found.start()])
            if not found.group(2):
                self.send(b"+ Ready for literal data\r\n")
            parts.append(("literal", self.take(int(found.group(1)))))


def _tokens(parts):
    """The command's words: atoms, quoted strings unescaped, literals,
    and parenthesized lists as Python lists (brackets stay in atoms)."""
    out = []
    stack = [out]
    for part in parts:
        if isinstance(part, tuple):
            stack[-1].append(part[1])
            continue
        at = 0
        while at < len(part):
            char = part[at:at + 1]
            if char == b" ":
                at += 1
            elif char == b"(":
                stack[-1].append([])
                stack.append(stack[-1][-1])
                at += 1
            elif char == b")":
                if len(stack) > 1:
                    stack.pop()
                at += 1
            elif char == b'"':
                value, at = b"", at + 1
                while at < len(part) and part[at:at + 1] != b'"':
                    if part[at:at + 1] == b"\\":
                        at += 1
                    value += part[at:at + 1]
                    at += 1
                stack[-1].append(value)
                at += 1
            else:
                end = at
                depth = 0
                while end < len(part):
                    c = part[end:end + 1]
                    if c == b"[":
                        depth += 1
                    elif c == b"]":
                        depth -= 1
                    elif depth == 0 and c in b" ()":
                        break
                    end += 1
                stack[-1].append(part[at:end])
                at = end
    return out


def _uid_set(text, highest):
    """The UIDs a set such as 1:3,7,9:* names (* is the highest)."""
    found = set()
    for piece in text.decode().split(","):
        low, _, high = piece.partition(":")
        low = highest if low == "*" else int(low)
        high = low if not high else (highest if high == "*" else int(high))
        found.update(range(min(low, high), max(low, high) + 1))
    return found


def _quoted(name):
    return b'"' + name.replace("\\", "\\\\").replace('"', '\\"').encode() + b'"'


class ScriptedImap(LoopbackServer):
    def __init__(self, address, port=143, folders=None, uidvalidity=1, capabilities=("IMAP4rev1", "LITERAL+"),
                 idle=True, logindisabled=False, starttls=False, greeting_capability=True, password=None,
                 cert=None, key=None, implicit_tls=False, refuse_starttls=False, inject=b"", script=None,
                 faults=None, chunk=0, cut_after=None, line_limit=1 << 20):
        self.folders = folders if folders is not None else {"INBOX": []}
        self.uidvalidity = uidvalidity if isinstance(uidvalidity, dict) else {}
        self.default_uidvalidity = uidvalidity if not isinstance(uidvalidity, dict) else 1
        self.capabilities = list(capabilities)
        self.idle = idle
        self.logindisabled = logindisabled
        self.starttls = starttls
        self.greeting_capability = greeting_capability
        self.password = password
        self.context = None
        if cert:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(cert, key)
        self.implicit_tls = implicit_tls
        self.refuse_starttls = refuse_starttls
        self.inject = inject
        self.script = dict(script or {})
        self.faults = dict(faults or {})
        self.chunk = chunk
        self.cut_after = cut_after
        self.line_limit = line_limit
        self.connections = []
        self.logins = 0
        self.changes = 0
        self._clients = []
        self._lock = threading.Lock()
        super().__init__(address, port)

    # What the tests call.

    def push(self, data):
        """Sends the bytes to every client in IDLE; gives how many got them."""
        with self._lock:
            clients = [c for c in self._clients if c.idling]
        for client in clients:
            try:
                client.send(data)
            except OSError:
                pass
        return len(clients)

    def deliver(self, msg, folder="INBOX"):
        with self._lock:
            self.folders.setdefault(folder, []).append(msg)
            count = len(self.folders[folder])
        return self.push(b"* %d EXISTS\r\n" % count)

    def idling(self):
        with self._lock:
            return sum(1 for c in self._clients if c.idling)

    def open_connections(self):
        """How many clients are connected now."""
        with self._lock:
            return len(self._clients)

    def received(self, index=-1):
        """What the connection of that index sent, as bytes."""
        return bytes(self.connections[index]) if self.connections else b""

    # The session.

    def _capability_line(self, tls):
        words = list(self.capabilities)
        if self.idle:
            words.append("IDLE")
        if self.starttls and not tls:
            words.append("STARTTLS")
        if self.logindisabled and not tls:
            words.append("LOGINDISABLED")
        words.append("AUTH=PLAIN")
        return " ".join(words).encode()

    def serve_client(self, client):
        record = bytearray()
        self.connections.append(record)
        client.settimeout(60)
        # So that each piece of a chunked reply goes in a segment of its own.
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection = _Connection(self, client, record)
        with self._lock:
            self._clients.append(connection)
        try:
            if self.implicit_tls:
                connection.sock = self.context.wrap_socket(client, server_side=True)
                record += TLS_MARK
            self._session(connection, self.implicit_tls)
        except (_Closed, OSError, ssl.SSLError, ValueError):
            pass
        finally:
            with self._lock:
                self._clients.remove(connection)
            try:
                connection.sock.close()
            except OSError:
                pass

    def _session(self, conn, tls):
        greeting = b"* OK "
        if self.greeting_capability:
            greeting += b"[CAPABILITY " + self._capability_line(tls) + b"] "
        conn.send(greeting + b"Scripted IMAP ready.\r\n")
        state = {"tls": tls, "folder": None}
        while True:
            parts = conn.command()
            words = _tokens(parts)
            if len(words) < 2 or not isinstance(words[0], bytes) or not isinstance(words[1], bytes):
                conn.send(b"* BAD Command line is not understood\r\n")
                continue
            tag = words[0]
            name = words[1].upper().decode(errors="replace")
            args = words[2:]
            if name == "UID" and args and isinstance(args[0], bytes):
                name = "UID " + args[0].upper().decode(errors="replace")
                args = args[1:]
            if self._fault(conn, name):
                return
            if name in self.script:
                conn.send(self.script[name].replace(b"{tag}", tag))
                continue
            handler = self._handlers.get(name)
            if handler is None:
                conn.send(tag + b" BAD Unknown command\r\n")
                continue
            if handler(self, conn, tag, args, state) is False:
                return

    def _fault(self, conn, name):
        """Acts on the fault set for the command; gives whether the
        conversation is over."""
        fault = self.faults.get(name)
        if fault is None or name == "IDLE":
            return False
        return self._act(conn, fault)

    @staticmethod
    def _act(conn, fault):
        if fault == "bye":
            conn.send(b"* BYE Scripted server going away\r\n")
        elif fault == "silent":
            while True:
                conn._fill()
        return True

    def _capability(self, conn, tag, args, state):
        conn.send(b"* CAPABILITY " + self._capability_line(state["tls"]) + b"\r\n" + tag + b" OK Capability done\r\n")

    def _noop(self, conn, tag, args, state):
        conn.send(tag + b" OK NOOP done\r\n")

    def _logout(self, conn, tag, args, state):
        conn.send(b"* BYE Logging out\r\n" + tag + b" OK Logout done\r\n")
        return False

    def _starttls(self, conn, tag, args, state):
        if state["tls"] or self.refuse_starttls or self.context is None:
            conn.send(tag + b" BAD STARTTLS is not offered here\r\n")
            return None
        conn.send(tag + b" OK Begin TLS negotiation now\r\n" + self.inject)
        conn.sock = self.context.wrap_socket(conn.sock, server_side=True)
        conn.buffer = b""
        conn.record += TLS_MARK
        state["tls"] = True
        return None

    def _check_password(self, password):
        return self.password is None or password == self.password.encode()

    def _login(self, conn, tag, args, state):
        if self.logindisabled and not state["tls"]:
            conn.send(tag + b" NO [PRIVACYREQUIRED] Plaintext authentication disallowed\r\n")
        elif len(args) == 2 and self._check_password(args[1]):
            self.logins += 1
            conn.send(tag + b" OK [CAPABILITY " + self._capability_line(state["tls"]) + b"] Logged in\r\n")
        else:
            conn.send(tag + b" NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")

    def _authenticate(self, conn, tag, args, state):
        if not args or args[0].upper() != b"PLAIN":
            conn.send(tag + b" NO Unsupported mechanism\r\n")
            return
        if len(args) > 1:
            response = args[1]
        else:
            conn.send(b"+ \r\n")
            response = conn.line()
        try:
            fields = base64.b64decode(response, validate=True).split(b"\0")
        except ValueError:
            fields = []
        if len(fields) == 3 and self._check_password(fields[2]):
            self.logins += 1
            conn.send(tag + b" OK Logged in\r\n")
        else:
            conn.send(tag + b" NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")

    def _folder(self, name):
        text = name.decode(errors="replace") if isinstance(name, bytes) else ""
        return "INBOX" if text.upper() == "INBOX" else text

    def _messages(self, folder):
        with self._lock:
            return list(self.folders.get(folder, []))

    def _uidvalidity(self, folder):
        return self.uidvalidity.get(folder, self.default_uidvalidity)

    def _uidnext(self, messages):
        return max([m.uid for m in messages] + [0]) + 1

    def _examine(self, conn, tag, args, state):
        folder = self._folder(args[0]) if args else ""
        if folder not in self.folders:
            state["folder"] = None
            conn.send(tag + b" NO [NONEXISTENT] Mailbox doesn't exist: " + folder.encode() + b"\r\n")
            return
        state["folder"] = folder
        messages = self._messages(folder)
        unseen = [i + 1 for i, m in enumerate(messages) if "\\Seen" not in m.flags]
        out = (b"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
               b"* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n"
               b"* %d EXISTS\r\n* 0 RECENT\r\n" % len(messages))
        if unseen:
            out += b"* OK [UNSEEN %d] First unseen.\r\n" % unseen[0]
        out += (b"* OK [UIDVALIDITY %d] UIDs valid\r\n* OK [UIDNEXT %d] Predicted next UID\r\n"
                % (self._uidvalidity(folder), self._uidnext(messages)))
        out += tag + b" OK [READ-ONLY] Examine completed\r\n"
        conn.send(out)

    def _status(self, conn, tag, args, state):
        folder = self._folder(args[0]) if args else ""
        if folder not in self.folders:
            conn.send(tag + b" NO [NONEXISTENT] Mailbox doesn't exist: " + folder.encode() + b"\r\n")
            return
        messages = self._messages(folder)
        values = {b"MESSAGES": len(messages), b"UNSEEN": sum(1 for m in messages if "\\Seen" not in m.flags),
                  b"UIDVALIDITY": self._uidvalidity(folder), b"UIDNEXT": self._uidnext(messages), b"RECENT": 0}
        items = args[1] if len(args) > 1 and isinstance(args[1], list) else []
        answer = b" ".join(b"%s %d" % (item.upper(), values.get(item.upper(), 0)) for item in items)
        conn.send(b"* STATUS " + _quoted(folder) + b" (" + answer + b")\r\n" + tag + b" OK Status completed\r\n")

    def _selected(self, conn, tag, state):
        if state["folder"] is None:
            conn.send(tag + b" BAD No mailbox selected\r\n")
            return None
        return self._messages(state["folder"])

    def _uid_search(self, conn, tag, args, state):
        messages = self._selected(conn, tag, state)
        if messages is None:
            return
        chosen = messages
        highest = self._uidnext(messages) - 1
        words = [a.upper() for a in args if isinstance(a, bytes)]
        at = 0
        while at < len(words):
            word = words[at]
            if word == b"UNSEEN":
                chosen = [m for m in chosen if "\\Seen" not in m.flags]
            elif word == b"UID" and at + 1 < len(words):
                wanted = _uid_set(words[at + 1], highest)
                chosen = [m for m in chosen if m.uid in wanted]
                at += 1
            elif word != b"ALL":
                conn.send(tag + b" BAD Search criterion not served here\r\n")
                return
            at += 1
        conn.send(b"* SEARCH" + b"".join(b" %d" % m.uid for m in chosen) + b"\r\n" + tag + b" OK Search completed\r\n")

    def _uid_fetch(self, conn, tag, args, state):
        messages = self._selected(conn, tag, state)
        if messages is None:
            return
        if not args or not isinstance(args[0], bytes):
            conn.send(tag + b" BAD Missing set\r\n")
            return
        wanted = _uid_set(args[0], self._uidnext(messages) - 1)
        items = args[1] if len(args) > 1 and isinstance(args[1], list) else args[1:]
        out = b""
        for number, msg in enumerate(messages, 1):
            if msg.uid not in wanted:
                continue
            fields = [b"UID %d" % msg.uid]
            for item in items:
                upper = item.upper() if isinstance(item, bytes) else b""
                if upper == b"FLAGS":
                    fields.append(b"FLAGS (" + " ".join(msg.flags).encode() + b")")
                elif upper == b"RFC822.SIZE":
                    fields.append(b"RFC822.SIZE %d" % len(msg.data))
                elif upper.startswith(b"BODY.PEEK[HEADER.FIELDS (") and upper.endswith(b")]"):
                    names = upper[len(b"BODY.PEEK[HEADER.FIELDS ("):-2].decode(errors="replace").split()
                    data = msg.header_fields(names)
                    fields.append(b"BODY" + item[len(b"BODY.PEEK"):] + b" {%d}\r\n" % len(data) + data)
                elif upper == b"BODY.PEEK[HEADER]":
                    fields.append(b"BODY[HEADER] {%d}\r\n" % len(msg.header()) + msg.header())
                elif upper == b"BODY.PEEK[]":
                    fields.append(b"BODY[] {%d}\r\n" % len(msg.data) + msg.data)
            out += b"* %d FETCH (" % number + b" ".join(dict.fromkeys(fields)) + b")\r\n"
        conn.send(out + tag + b" OK Fetch completed\r\n")

    def _refused_change(self, conn, tag, args, state):
        self.changes += 1
        conn.send(tag + b" NO [CANNOT] Mailbox is read-only\r\n")

    def _idle(self, conn, tag, args, state):
        if not self.idle:
            conn.send(tag + b" BAD Unknown command\r\n")
            return None
        fault = self.faults.get("IDLE")
        if fault is not None:
            conn.send(b"+ idling\r\n")
            return not self._act(conn, fault)
        # What push() sends from the moment the client can see the
        # continuation comes right behind it.
        conn.send(b"+ idling\r\n", first=lambda: setattr(conn, "idling", True))
        try:
            line = conn.line()
        finally:
            conn.idling = False
        if line.upper() == b"DONE":
            conn.send(tag + b" OK Idle completed.\r\n")
        else:
            conn.send(tag + b" BAD Expected DONE.\r\n")
        return None

    _handlers = {
        "CAPABILITY": _capability,
        "NOOP": _noop,
        "LOGOUT": _logout,
        "STARTTLS": _starttls,
        "LOGIN": _login,
        "AUTHENTICATE": _authenticate,
        "EXAMINE": _examine,
        "SELECT": _examine,
        "STATUS": _status,
        "UID SEARCH": _uid_search,
        "UID FETCH": _uid_fetch,
        "STORE": _refused_change,
        "UID STORE": _refused_change,
        "COPY": _refused_change,
        "UID COPY": _refused_change,
        "MOVE": _refused_change,
        "UID MOVE": _refused_change,
        "EXPUNGE": _refused_change,
        "UID EXPUNGE": _refused_change,
        "APPEND": _refused_change,
        "IDLE": _idle,
    }

    def stop(self):
        """Closes the listener and every connection, and waits for them, so
        that the next server may bind the same address and port."""
        try:
            # Wakes the thread that waits in accept().
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        super().stop()
        with self._lock:
            clients = list(self._clients)
        for client in clients:
            try:
                client.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for _ in range(100):
            with self._lock:
                if not self._clients:
                    return
            time.sleep(0.05)
