"""POP3 servers for the TLS tests that Dovecot cannot play: one that speaks
only TLS 1.0, and one whose STLS is scripted (refused, or accepted with
bytes put in the clear behind its +OK). Each records every raw byte the
client sent, per connection."""
import ssl
import time

from loopback_server import LoopbackServer

MAILBOX = [b"Return-Path: <ann@stls.test>\r\nMessage-ID: <1@stls.test>\r\nSubject: one\r\n\r\nHello.\r\n",
           b"Return-Path: <bob@stls.test>\r\nMessage-ID: <2@stls.test>\r\nSubject: two\r\n\r\nHi.\r\n"]


class _Server(LoopbackServer):
    def __init__(self, address, port):
        self.connections = []
        super().__init__(address, port)

    def serve_client(self, client):
        record = bytearray()
        self.connections.append(record)
        self._guarded(client, record)

    def _guarded(self, client, record):
        client.settimeout(15)
        try:
            self.session(client, record)
        except (OSError, ssl.SSLError):
            pass
        finally:
            client.close()

    @staticmethod
    def _drain(client, record):
        """Records whatever else comes until the client closes."""
        while True:
            chunk = client.recv(4096)
            if not chunk:
                return
            record += chunk


class OldTlsServer(_Server):
    """TLS 1.0 at most, from the first byte. The handshake runs through
    memory, so that every byte the client sends is recorded raw, also after
    the handshake has failed."""

    def __init__(self, address, port, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1
        self.context.maximum_version = ssl.TLSVersion.TLSv1
        self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
        self.context.load_cert_chain(cert, key)
        self.handshakes = 0
        super().__init__(address, port)

    def session(self, client, record):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.context.wrap_bio(incoming, outgoing, server_side=True)
        while True:
            try:
                tls.do_handshake()
                self.handshakes += 1
                break
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLError:
                client.sendall(outgoing.read())
                break
            client.sendall(outgoing.read())
            chunk = client.recv(4096)
            if not chunk:
                return
            record += chunk
            incoming.write(chunk)
        self._drain(client, record)


class StlsServer(_Server):
    """Greets on port 110 and answers CAPA (listing STLS or not, or refusing
    CAPA) and STLS: refused, or accepted with `inject` sent in the same
    segment behind the +OK line. Inside TLS it serves MAILBOX to any user."""

    def __init__(self, address, announce=True, accept=False, cert=None, key=None, inject=b""):
        self.announce = announce
        self.accept_stls = accept
        self.inject = inject
        self.context = None
        if accept:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(cert, key)
        self.logins = 0
        super().__init__(address, 110)

    def _capa(self):
        if self.announce is None:
            return b"-ERR no capabilities\r\n"
        return b"+OK\r\nTOP\r\nUSER\r\n" + (b"STLS\r\n" if self.announce else b"") + b".\r\n"

    def session(self, client, record):
        client.sendall(b"+OK scripted server ready\r\n")
        reader = client.makefile("rb")
        while True:
            line = reader.readline()
            if not line:
                return
            record += line
            word = line.split()[0].upper() if line.split() else b""
            if word == b"CAPA":
                client.sendall(self._capa())
            elif word == b"STLS" and not self.accept_stls:
                client.sendall(b"-ERR STLS is not offered here\r\n")
                # What the client sends after the refusal, raw, until it closes.
                while True:
                    data = reader.read1(4096)
                    if not data:
                        return
                    record += data
            elif word == b"STLS":
                client.sendall(b"+OK begin TLS\r\n" + self.inject)
                self._inside(self.context.wrap_socket(client, server_side=True), record)
                return
            elif word == b"QUIT":
                client.sendall(b"+OK bye\r\n")
                return
            else:
                client.sendall(b"-ERR say STLS first\r\n")

    def _inside(self, tls, record):
        reader = tls.makefile("rb")
        while True:
            line = reader.readline()
            if not line:
                return
            record += b"[tls]" + line
            words = line.split()
            word = words[0].upper() if words else b""
            number = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
            if word == b"USER":
                tls.sendall(b"+OK\r\n")
            elif word == b"PASS":
                self.logins += 1
                tls.sendall(b"+OK logged in\r\n")
            elif word == b"STAT":
                tls.sendall(b"+OK %d %d\r\n" % (len(MAILBOX), sum(map(len, MAILBOX))))
            elif word == b"LIST" and 1 <= number <= len(MAILBOX):
                tls.sendall(b"+OK %d %d\r\n" % (number, len(MAILBOX[number - 1])))
            elif word in (b"TOP", b"RETR") and 1 <= number <= len(MAILBOX):
                tls.sendall(b"+OK\r\n" + MAILBOX[number - 1] + b".\r\n")
            elif word == b"QUIT":
                tls.sendall(b"+OK bye\r\n")
                time.sleep(0.2)
                return
            else:
                tls.sendall(b"-ERR\r\n")
