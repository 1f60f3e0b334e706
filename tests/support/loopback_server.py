"""The listening half of the test's own servers: accepts on one loopback
address and port, and serves each client on a thread of its own until
stop()."""
import socket
import threading


class LoopbackServer:
    def __init__(self, address, port):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        self.listener.listen(8)
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve_client, args=(client,), daemon=True).start()

    def serve_client(self, client):
        raise NotImplementedError

    def stop(self):
        self.running = False
        self.listener.close()
