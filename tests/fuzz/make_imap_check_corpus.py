#!/usr/bin/env python3
"""Writes fuzz_imap_check's seed corpus (corpus-imap_check/): the
conversations of an IMAP account of two folders (INBOX and a folder named
outside ASCII) as a Dovecot answers them: a cold check, a quick view of its
first row, a Test and a warm check; and the same with a folder that does not
exist, with a UIDVALIDITY that changed, and with literals cut at every byte;
and with CONDSTORE on, a warm check that STATUS answers, and one whose
mod-sequence moved.
A chunk is a length byte and its bytes (0: the server closes, 255: a receive
times out)."""
import os

here = os.path.dirname(os.path.abspath(__file__))


def chunks(*pieces):
    out = b""
    for piece in pieces:
        while piece:
            out += bytes([min(len(piece), 254)]) + piece[:254]
            piece = piece[254:]
    return out


def literal(data):
    return b"{%d}\r\n" % len(data) + data


def header(sender, number):
    return b"From: %s\r\nSubject: Hi\r\nMessage-ID: <%d@example.org>\r\n\r\n" % (sender, number)


def message(sender, number):
    return header(sender, number) + b"Hello.\r\n"


greeting = b"* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN] Dovecot ready.\r\n"


def logged_in(tag=b"a1"):
    return tag + b" OK [CAPABILITY IMAP4rev1 SASL-IR ID ENABLE IDLE SORT LITERAL+] Logged in\r\n"


def enabled(condstore=False):
    return b"* ENABLED" + (b" CONDSTORE" if condstore else b"") + b"\r\na2 OK Enabled.\r\n"


def examined(tag, exists, validity, uid_next, mod_seq=0):
    return ((b"* OK [HIGHESTMODSEQ %d] Highest\r\n" % mod_seq if mod_seq else b"") +
            b"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n"
            b"* %d EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY %d] UIDs valid\r\n"
            b"* OK [UIDNEXT %d] Predicted next UID\r\n%s OK [READ-ONLY] Examine completed.\r\n"
            % (exists, validity, uid_next, tag))


def searched(tag, uids):
    return b"* SEARCH" + b"".join(b" %d" % uid for uid in uids) + b"\r\n" + tag + b" OK Search completed.\r\n"


def fetched(number, uid, sender):
    return (b"* %d FETCH (UID %d RFC822.SIZE %d BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] "
            % (number, uid, len(message(sender, uid))) + literal(header(sender, uid)) + b")\r\n")


def logged_out(tag):
    return b"* BYE Logging out\r\n" + tag + b" OK Logout completed.\r\n"


def searches(inbox_validity=7, other=b"", mod_seq=0, first=3):
    return (examined(b"a%d" % first, 3, inbox_validity, 4, mod_seq) + searched(b"a%d" % (first + 1), [2, 3]) +
            (other or examined(b"a%d" % (first + 2), 1, 9, 2, mod_seq) + searched(b"a%d" % (first + 3), [1])))


def check_batch(inbox_validity=7, other=b"", mod_seq=0):
    return logged_in() + enabled(mod_seq != 0) + searches(inbox_validity, other, mod_seq)


def statuses(mod_seq):
    return b"".join(b'* STATUS "%s" (MESSAGES %d UNSEEN %d UIDVALIDITY %d UIDNEXT %d HIGHESTMODSEQ %d)\r\n'
                    b"a%d OK Status completed.\r\n" % (name, exists, unseen, validity, uid_next, mod_seq, tag)
                    for name, exists, unseen, validity, uid_next, tag in
                    ((b"INBOX", 3, 2, 7, 4, 2), (b"Entw&APw-rfe", 1, 1, 9, 2, 3)))


cold_fetches = (fetched(1, 1, b"Ann <ann@example.org>") + b"a7 OK Fetch completed.\r\n" + examined(b"a8", 3, 7, 4) +
                fetched(2, 2, b"bob@example.org") + fetched(3, 3, b"\"Cy\" <cy@example.org>") +
                b"a9 OK Fetch completed.\r\n" + logged_out(b"a10"))
view = (logged_in() + examined(b"a2", 3, 7, 4) + b"* 2 FETCH (UID 2 BODY[] " + literal(message(b"bob@example.org", 2)) +
        b")\r\na3 OK Fetch completed.\r\n" + logged_out(b"a4"))
test = (logged_in() + b'* STATUS "INBOX" (MESSAGES 3 UNSEEN 2 UIDVALIDITY 7 UIDNEXT 4)\r\n'
        b"a2 OK Status completed.\r\n" + logged_out(b"a3"))
warm = check_batch() + logged_out(b"a7")
missing = b"a5 NO Mailbox doesn't exist: Entw&APw-rfe\r\na6 BAD No mailbox selected.\r\n"
# The other folder's row is known: INBOX alone is examined again and read.
changed_fetches = (examined(b"a7", 3, 8, 4) + fetched(2, 2, b"bob@example.org") + fetched(3, 3, b"x@example.org") +
                   b"a8 OK Fetch completed.\r\n" + logged_out(b"a9"))
# With CONDSTORE: the warm check's STATUS, the folders as they were, or
# INBOX's mod-sequence moved and both folders examined and searched again.
unchanged = logged_in() + statuses(20)
moved = logged_in() + statuses(21) + searches(mod_seq=22, first=4) + logged_out(b"a8")


def every_byte(data):
    return [data[i:i + 1] for i in range(len(data))]


seeds = {
    "cold-view-test-warm": chunks(greeting, check_batch(), cold_fetches) + chunks(greeting, view) +
    chunks(greeting, test) + chunks(greeting, warm),
    "literal-boundaries": chunks(greeting, check_batch(), *every_byte(cold_fetches)) +
    chunks(greeting, *every_byte(view)) + chunks(greeting, test) + chunks(greeting, warm),
    "missing-folder": chunks(greeting, check_batch(other=missing) + logged_out(b"a6")) + chunks(greeting, view) +
    chunks(greeting, logged_in() + b"a2 NO Mailbox doesn't exist: INBOX\r\n" + logged_out(b"a3")),
    "uidvalidity-changed": chunks(greeting, check_batch(), cold_fetches) + chunks(greeting, view) +
    chunks(greeting, test) + chunks(greeting, check_batch(inbox_validity=8), changed_fetches),
    "refused-login": chunks(greeting, b"a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"
                            b"a2 BAD Not logged in.\r\na3 BAD Not logged in.\r\na4 BAD Not logged in.\r\n"),
    "status-unchanged": chunks(greeting, check_batch(mod_seq=20), cold_fetches) + chunks(greeting, view) +
    chunks(greeting, test) + chunks(greeting, unchanged),
    "status-moved": chunks(greeting, check_batch(mod_seq=20), cold_fetches) + chunks(greeting, view) +
    chunks(greeting, test) + chunks(greeting, moved),
}

folder = os.path.join(here, "corpus-imap_check")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
