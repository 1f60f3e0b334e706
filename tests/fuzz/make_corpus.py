#!/usr/bin/env python3
"""Writes the seed corpus: real exchanges of the fuzzed conversation (greeting,
USER, PASS, STAT, LIST 1, headers, whole message, headers again, QUIT), each
reply cut into chunks. A chunk is a length byte and its bytes (0: the server
closes, 255: a receive times out)."""
import os

here = os.path.dirname(os.path.abspath(__file__))
CLOSED, TIMED_OUT = b"\x00", b"\xff"

def chunks(*pieces):
    out = b""
    for piece in pieces:
        if piece in (CLOSED, TIMED_OUT):
            out += piece
            continue
        while piece:
            out += bytes([min(len(piece), 254)]) + piece[:254]
            piece = piece[254:]
    return out

headers = b"Return-Path: <ann@example.org>\r\nFrom: Ann <ann@example.org>\r\nSubject: Hi\r\nMessage-ID: <1@example.org>\r\n\r\n"
body = b"Hello.\r\n..a line with a full stop\r\nBye.\r\n"
message = headers + body
login = [b"+OK Dovecot ready.\r\n", b"+OK\r\n", b"+OK Logged in.\r\n", b"+OK 1 %d\r\n" % len(message),
         b"+OK 1 %d\r\n" % len(message)]
top = b"+OK\r\n" + headers + b".\r\n"
retr = b"+OK %d octets\r\n" % len(message) + message + b".\r\n"
seeds = {
    "check": chunks(*login, top, retr, top, b"+OK Logging out.\r\n"),
    "split": chunks(b"+OK re", b"ady\r\n", b"+OK\r\n", b"+OK\r\n", b"+OK 1 ", b"120\r\n", b"+OK 1 120\r\n",
                    top[:-6], top[-6:-3], top[-3:], retr[:40], retr[40:-4], retr[-4:-1], retr[-1:],
                    top[:20], top[20:], b"+OK\r\n"),
    "top-refused": chunks(*login, b"-ERR Unknown command: TOP\r\n", retr, retr,
                          b"-ERR Unknown command: TOP\r\n", retr, b"+OK\r\n"),
    "stalls": chunks(*login, top[:30], TIMED_OUT, retr[:50], TIMED_OUT, top, CLOSED),
    "long-lines": chunks(b"+OK " + b"g" * 600 + b"\r\n", b"+OK\r\n", b"+OK\r\n", b"+OK 1 5\r\n",
                         b"+OK 1 5\r\n", b"+OK\r\n" + b"X-Long: " + b"h" * 3000 + b"\r\n\r\n.\r\n",
                         retr, b"-ERR no\r\n", b"-ERR no\r\n"),
}
os.makedirs(os.path.join(here, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, "corpus", name), "wb") as f:
        f.write(data)
