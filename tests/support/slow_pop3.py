"""A POP3 server that answers every command correctly but slowly, or stops
answering after a number of replies (CAPA, USER, PASS, ... after the
greeting): for checks that take their time."""
import time

from loopback_server import LoopbackServer


class SlowPop3(LoopbackServer):
    def __init__(self, address, delay=1.0, messages=0, stall_after=None):
        self.delay = delay
        self.messages = messages
        self.stall_after = stall_after
        self.sessions = 0
        super().__init__(address, 110)

    def serve_client(self, client):
        self.sessions += 1
        self._session(client)

    def _reply(self, line):
        if line.startswith(b"CAPA"):
            return b"+OK\r\nTOP\r\nUSER\r\n.\r\n"
        if line.startswith(b"STAT"):
            return b"+OK %d %d\r\n" % (self.messages, self.messages * 100)
        if line.startswith(b"LIST"):
            number = int(line.split()[1])
            return b"+OK %d 100\r\n" % number
        if line.startswith(b"TOP") or line.startswith(b"RETR"):
            number = int(line.split()[1])
            return (b"+OK\r\nReturn-Path: <slow@test>\r\nMessage-ID: <%d@slow>\r\n\r\nbody\r\n.\r\n" % number)
        return b"+OK\r\n"

    def _session(self, client):
        with client:
            try:
                client.sendall(b"+OK slow server ready\r\n")
                replies = 0
                data = b""
                while self.running:
                    chunk = client.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                    while b"\r\n" in data:
                        line, data = data.split(b"\r\n", 1)
                        if self.stall_after is not None and replies >= self.stall_after:
                            while self.running:
                                time.sleep(0.2)
                            return
                        time.sleep(self.delay)
                        client.sendall(self._reply(line))
                        replies += 1
                        if line.startswith(b"QUIT"):
                            return
            except OSError:
                return
