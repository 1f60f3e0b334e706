"""The clients a user could pick instead of Quorvane, each doing the least
work that tells new mail apart, with what each received and sent counted
on the client's side."""
import poplib
import resource
import subprocess
import tempfile
import time

WINDOW = 256


class CountingReader:
    """poplib reads every reply through readline of its socket file."""

    def __init__(self, file):
        self.file = file
        self.received = 0

    def readline(self, limit=-1):
        line = self.file.readline(limit)
        self.received += len(line)
        return line

    def close(self):
        self.file.close()


class CountingPOP3(poplib.POP3):
    def __init__(self, host):
        self.commands = 0
        self.sent = 0
        super().__init__(host)
        self.reader = CountingReader(self.file)
        # The greeting came through the plain file before the reader
        # replaced it.
        self.reader.received = len(self.welcome) + 2
        self.file = self.reader

    def _putline(self, line):
        self.commands += 1
        self.sent += len(line) + 2
        super()._putline(line)


def _cpu_ms(who):
    usage = resource.getrusage(who)
    return (usage.ru_utime + usage.ru_stime) * 1000.0


def _measure(work, who=resource.RUSAGE_SELF):
    cpu = _cpu_ms(who)
    wall = time.perf_counter()
    figures = work()
    figures["wall_ms"] = (time.perf_counter() - wall) * 1000.0
    figures["cpu_ms"] = _cpu_ms(who) - cpu
    return figures


def _numbers(count, window):
    first = count - WINDOW + 1 if window and count > WINDOW else 1
    return range(first, count + 1)


def _poplib(host, user, per_message, window=False, extra=None):
    def work():
        client = CountingPOP3(host)
        client.user(user)
        client.pass_("pw-" + user)
        count = client.stat()[0]
        if extra:
            extra(client)
        numbers = _numbers(count, window) if per_message else range(0)
        for number in numbers:
            per_message(client, number)
        client.quit()
        # One command at a time, each waiting for its reply, after the
        # greeting.
        return {"received": client.reader.received, "sent": client.sent,
                "commands": client.commands, "round_trips": client.commands + 1,
                "read": len(numbers)}
    return _measure(work)


def poplib_floor(host, user):
    """The bare login that every check pays: greeting, USER, PASS, STAT,
    QUIT. No check that logs in can take less."""
    return _poplib(host, user, None)


def poplib_listings(host, user):
    """The bare login with LIST and UIDL for the whole mailbox: what the
    listings of a check cost on top of the floor."""
    def listings(client):
        client.list()
        client.uidl()
    return _poplib(host, user, None, extra=listings)


def poplib_top(host, user):
    return _poplib(host, user, lambda c, n: c.top(n, 0))


def poplib_top_window(host, user):
    return _poplib(host, user, lambda c, n: c.top(n, 0), window=True)


def poplib_list_top_window(host, user):
    """The very commands of Quorvane's check, one LIST n and one TOP n 0 per
    message of the newest 256."""
    def both(client, number):
        client.list(number)
        client.top(number, 0)
    return _poplib(host, user, both, window=True)


def poplib_retr(host, user):
    return _poplib(host, user, lambda c, n: c.retr(n))


def curl_listing(host, user):
    """curl pop3://user:password@host/ sends LIST and prints the listing.
    Its trace gives the status lines each way; the listing itself is the
    output, and its end mark ".\\r\\n" is received but not written."""
    def work():
        with tempfile.NamedTemporaryFile("r") as trace:
            run = subprocess.run(
                ["curl", "-s", "--trace", trace.name,
                 "pop3://%s:pw-%s@%s/" % (user, user, host)],
                capture_output=True, check=True)
            lines = trace.read().splitlines()
        received = len(run.stdout) + 3
        sent = commands = 0
        for line in lines:
            fields = line.split()
            if len(fields) >= 5 and fields[0] == "<=" and fields[1] == "Recv":
                received += int(fields[3])
            elif len(fields) >= 5 and fields[0] == "=>" and fields[1] == "Send":
                sent += int(fields[3])
                commands += 1 if fields[2] == "header," else 0
        return {"received": received, "sent": sent, "commands": commands,
                "round_trips": commands + 1, "read": 0}
    return _measure(work, resource.RUSAGE_CHILDREN)


FLOOR = "poplib bare login (floor F)"
LISTINGS = "poplib LIST + UIDL, whole mailbox"
TOP_WINDOW = "poplib TOP n 0, newest 256"

CLIENTS = [
    (FLOOR, poplib_floor),
    (LISTINGS, poplib_listings),
    (TOP_WINDOW, poplib_top_window),
    ("poplib LIST n + TOP n 0, newest 256", poplib_list_top_window),
    ("poplib TOP n 0, all", poplib_top),
    ("poplib RETR n, all", poplib_retr),
    ("curl listing", curl_listing),
]
