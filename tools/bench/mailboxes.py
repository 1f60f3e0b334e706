"""The benchmark's mailboxes: Maildir files written straight into new/,
owned by the mail user, with their sizes in their names so that Dovecot
need not read 100 MiB to answer LIST."""
import glob
import os
import subprocess
import time

MAIL_UID = 65534
MAIL_GID = 65534
KIB = 1024
MIB = 1024 * KIB

# user, messages, bytes each
MAILBOXES = [
    ("b5m", 20, 5 * MIB),
    ("b50k", 500, 50 * KIB),
    ("b2k", 2000, 2 * KIB),
    ("b256", 256, 10 * KIB),
    ("b1000", 1000, 10 * KIB),
    # Mail left on the server for years.
    ("b20000", 20000, 1 * KIB),
]
# The mailbox checked on the link through a server that refuses CAPA.
NO_CAPA_MAILBOX = ("b100", 100, 10 * KIB)
# The mailbox of Quorvane.exe under Wine.
WINE_MAILBOX = ("bwine", 5, 2 * KIB)

LINE = ("The quick brown fox jumps over the lazy dog, again and again and again.\n")


def header(user, number):
    return ("Return-Path: <sender%d@bench.invalid>\n"
            "Delivered-To: %s@bench.invalid\n"
            "Received: from relay.bench.invalid (relay.bench.invalid [192.0.2.1])\n"
            "\tby mx.bench.invalid with ESMTP id %08X\n"
            "\tfor <%s@bench.invalid>; Mon, 1 Jan 2024 12:00:00 +0000\n"
            "From: Sender %d <sender%d@bench.invalid>\n"
            "To: %s@bench.invalid\n"
            "Subject: Benchmark message %d\n"
            "Date: Mon, 1 Jan 2024 12:00:00 +0000\n"
            "Message-ID: <bench-%s-%d@bench.invalid>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=us-ascii\n"
            "\n") % (number, user, number, user, number, number, user, number, user, number)


def body(size):
    lines = size // len(LINE) + 1
    return (LINE * lines)[:size]


def _write(new, user, number, size, filler, started):
    head = header(user, number).encode()
    data = head + filler[:max(0, size - len(head) - 1)] + b"\n"
    # Dovecot orders new/ by the time, then the number after M.
    virtual = len(data) + data.count(b"\n")
    name = "%d.M%06dP%d.bench" % (started, number, os.getpid())
    path = os.path.join(new, "%s,S=%d,W=%d" % (name, len(data), virtual))
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, data)
    os.fchown(fd, MAIL_UID, MAIL_GID)
    os.close(fd)
    return name


def fill(home, user, count, size):
    new = os.path.join(home, user, "Maildir", "new")
    filler = body(size).encode()
    started = int(time.time())
    for number in range(1, count + 1):
        _write(new, user, number, size, filler, started)


def deliver(home, user, number, size):
    """One more message, the newest; gives the name that remove takes."""
    new = os.path.join(home, user, "Maildir", "new")
    return _write(new, user, number, size, body(size).encode(), int(time.time()))


def remove(home, user, name):
    """Takes a delivered message away again, in new/ or, once Dovecot saw
    it, in cur/ under its name with flags."""
    maildir = os.path.join(home, user, "Maildir")
    for path in glob.glob(os.path.join(maildir, "new", name + ",*")) + \
            glob.glob(os.path.join(maildir, "cur", name + ",*")):
        os.remove(path)


def mark_all_unseen(user):
    """Clears \\Seen of every message, as POP3's RETR set it, through doveadm
    with the session's config."""
    subprocess.run(["doveadm", "-c", os.environ["QUORVANE_DOVECOT_CONF"], "flags", "remove", "-u", user,
                    "\\Seen", "mailbox", "INBOX", "all"], check=True)


def fill_all(home):
    for user, count, size in MAILBOXES + [NO_CAPA_MAILBOX, WINE_MAILBOX]:
        fill(home, user, count, size)


def users():
    return [user for user, _, _ in MAILBOXES + [NO_CAPA_MAILBOX]]
