#!/usr/bin/env python3
"""Writes fuzz_imap's seed corpus (corpus-imap/): exchanges of the fuzzed
conversation (greeting, LOGIN, EXAMINE and UID SEARCH UNSEEN in one batch,
the headers, STATUS, a whole message, LOGOUT) as Dovecot answers them, each
response cut into chunks, some at every boundary of a literal. A chunk is a
length byte and its bytes (0: the server closes, 255: a receive times out)."""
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


def literal(data):
    return b"{%d}\r\n" % len(data) + data


header = b"From: Ann <ann@example.org>\r\nSubject: Hi\r\nMessage-ID: <1@example.org>\r\n\r\n"
message = header + b"Hello.\r\n"
greeting = b"* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN] Dovecot ready.\r\n"
login = b"a1 OK [CAPABILITY IMAP4rev1 SASL-IR ID ENABLE IDLE SORT LITERAL+] Logged in\r\n"
examine = (b"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n"
           b"* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1798234535] UIDs valid\r\n"
           b"* OK [UIDNEXT 4] Predicted next UID\r\na2 OK [READ-ONLY] Examine completed.\r\n")
search = b"* SEARCH 2 3\r\na3 OK Search completed.\r\n"
fetch = (b"* 2 FETCH (UID 2 RFC822.SIZE %d BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] " % len(message)
         + literal(header) + b")\r\n* 3 FETCH (UID 3 RFC822.SIZE 9 BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] "
         + literal(b"\r\n") + b")\r\na4 OK Fetch completed.\r\n")
status = b'* STATUS "Lists/Dev" (MESSAGES 5 UNSEEN 1 UIDVALIDITY 7 UIDNEXT 6)\r\na5 OK Status completed.\r\n'
body = b"* 2 FETCH (UID 2 BODY[] " + literal(message) + b")\r\na6 OK Fetch completed.\r\n"
logout = b"* BYE Logging out\r\na7 OK Logout completed.\r\n"
check = [greeting, login + examine + search, fetch, status, body, logout]


def every_byte(data):
    return [data[i:i + 1] for i in range(len(data))]


seeds = {
    "check": chunks(*check),
    "literal-boundaries": chunks(greeting, login + examine + search, *every_byte(fetch), status,
                                 *every_byte(body), logout),
    "continuation": chunks(b"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n", b"+ Ready for literal data\r\n",
                           login + examine + search, fetch, status, body, logout),
    "authenticate": chunks(b"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] ready\r\n", b"+ \r\n",
                           login + examine + search, fetch, status, b"a6 OK Fetch completed.\r\n", logout),
    "capability": chunks(b"* OK ready\r\n", b"* CAPABILITY IMAP4rev1 LITERAL+\r\na1 OK\r\n",
                         (login + examine + search).replace(b"a3", b"a4").replace(b"a2", b"a3").replace(b"a1", b"a2")),
    "huge-literal": chunks(greeting, login + examine + search,
                           b"* 2 FETCH (UID 2 BODY[HEADER.FIELDS (FROM)] {4294967296}\r\nFrom: x\r\n"),
    "bye": chunks(greeting, login + b"* 1 EXISTS\r\n* BYE shutting down\r\n", CLOSED),
    "stalls": chunks(greeting, login[:20], TIMED_OUT, examine, CLOSED),
    "refusals": chunks(greeting, b"a1 NO [ALERT] locked\r\na2 BAD no mailbox\r\na3 BAD no mailbox\r\n",
                       b"a4 BAD\r\n", b"a5 NO [NONEXISTENT] no such folder\r\n", b"a6 BAD\r\n", b"a7 OK\r\n"),
}
os.makedirs(os.path.join(here, "corpus-imap"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, "corpus-imap", name), "wb") as f:
        f.write(data)
