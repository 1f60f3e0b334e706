"""A relay between the program and a server of the test's, on a loopback
address of its own, that keeps what both sides sent: per connection, the
chunks in the order they came, each as (side, bytes) with side "client" or
"server"."""
import socket
import threading

from loopback_server import LoopbackServer


class RecordingRelay(LoopbackServer):
    """Listens on address and port and passes each connection on to the
    same port of upstream; rewrite, where given, changes each chunk the
    server sends."""

    def __init__(self, address, port, upstream, rewrite=None):
        self.connections = []
        self.upstream = upstream
        self.port = port
        self.rewrite = rewrite
        super().__init__(address, port)

    def serve_client(self, client):
        upstream = socket.create_connection((self.upstream, self.port))
        record = []
        lock = threading.Lock()
        self.connections.append(record)

        def pump(source, sink, side):
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    break
                if side == "server" and self.rewrite:
                    data = self.rewrite(data)
                with lock:
                    record.append((side, data))
                try:
                    sink.sendall(data)
                except OSError:
                    break
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        threading.Thread(target=pump, args=(upstream, client, "server"), daemon=True).start()
        pump(client, upstream, "client")

    def sent(self, connection, side):
        """All that side sent on the connection."""
        return b"".join(data for s, data in list(self.connections[connection]) if s == side)

    def client_lines(self, connection):
        return self.sent(connection, "client").split(b"\r\n")
