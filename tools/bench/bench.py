"""The check benchmark's measuring and its tables.
  bench.py measure HOST CHECK_BENCH RUNS HOME OUT.json
      every mailbox: Quorvane's check (cold, warm on the same account, then
      with one message delivered into the Maildir under HOME) through
      CHECK_BENCH and the other clients, in RUNS rounds; medians; then the
      same mailboxes over IMAP: imaplib's floor and cold work beside
      Quorvane's IMAP check where CHECK_BENCH has one
  bench.py report OUT.json [WINE.json]
      prints the table, the memory verdicts and the Wine figures
  bench.py link HOST RELAY NO_CAPA_RELAY DELAY_MS CHECK_BENCH RUNS HOME OUT.json
      the same checks and poplib's login through the relays on a link of
      DELAY_MS each way (HOST only to prepare the mailboxes); the mailbox of
      the server without CAPA checked warm through NO_CAPA_RELAY
  bench.py link-report OUT.json
      prints the link's table and its targets"""
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import imap_clients  # noqa: E402
import mailboxes  # noqa: E402

OURS_COLD = "Quorvane check, cold (all new)"
OURS_WARM = "Quorvane check, warm (none new)"
OURS_NEW = "Quorvane check, one new message"
OURS = [("cold", OURS_COLD), ("warm", OURS_WARM), ("new", OURS_NEW)]
# A warm check on every mailbox receives no more than this, whatever its size.
WARM_BYTES = 16000


IMAP = "imap"
IMAP_OURS = [("cold", "Quorvane IMAP check, cold (all new)"), ("warm", "Quorvane IMAP check, warm (none new)"),
             ("new", "Quorvane IMAP check, one new message")]
# As ratios to imaplib's bare login F of the same run.
IMAP_TARGETS = [("warm", IMAP_OURS[1][1], 1.0), ("cold", IMAP_OURS[0][1], 1.5)]


class Checker:
    """One check_bench process for one mailbox: each check is asked for on
    its stdin and its figures come back as a line of JSON. protocol "imap"
    checks the mailbox as an IMAP account."""

    def __init__(self, check_bench, host, user, protocol=None):
        self.process = subprocess.Popen([check_bench, host, user] + ([protocol] if protocol else []),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def check(self, start):
        self.process.stdin.write(start + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            sys.exit("check_bench ended before its %s check" % start)
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        if self.process.wait() != 0:
            sys.exit("check_bench failed")


def found(figures, count, new):
    """A check is timed only where it found what is there: a quick check
    that failed would pass for a fast one."""
    expected = (1, new, count, min(count, clients.WINDOW))
    got = (figures["status"], figures["result"], figures["messages"], figures["entries"])
    if got != expected:
        sys.exit("the %s check of %s found (status, new mail, messages, entries) %s, not %s"
                 % (figures["start"], figures["user"], got, expected))
    return figures


def cold_warm_new(check_bench, host, home, user, count, size, delivery, server, protocol=None):
    """A cold check, a warm one on the same account, and one more once a
    message came; the message goes again afterwards, so that every round
    meets the same mailbox. Dovecot takes the message's going into its index
    at the next login, which on 20,000 messages costs tens of milliseconds:
    an untimed login to SERVER pays that, not the next client timed. Over
    IMAP only opening the folder does, so that login examines INBOX too."""
    checker = Checker(check_bench, host, user, protocol)
    figures = {"cold": found(checker.check("cold"), count, 1),
               "warm": found(checker.check("warm"), count, 0)}
    name = mailboxes.deliver(home, user, count + delivery, size)
    figures["new"] = found(checker.check("new"), count + 1, 1)
    checker.close()
    mailboxes.remove(home, user, name)
    if protocol == IMAP:
        imap_clients.imaplib_cold(server, user)
    else:
        clients.poplib_floor(server, user)
    return figures


def checks_imap(check_bench):
    """Whether the benchmark program checks IMAP accounts too: it lists the
    protocols its Account speaks on "check_bench --protocols"."""
    run = subprocess.run([check_bench, "--protocols"], capture_output=True, text=True)
    return run.returncode == 0 and IMAP in run.stdout.split()


def imap_read(figures, count):
    """imaplib's cold work is counted only where it read the window."""
    if figures["read"] != min(count, clients.WINDOW):
        sys.exit("imaplib read the headers of %d messages, not %d" % (figures["read"], min(count, clients.WINDOW)))
    return figures


def measure_imap(host, check_bench, runs, home):
    """The mailboxes over IMAP, after POP3 is done with them: their flags
    cleared first, as POP3's RETR marked every message read, so that every
    message is unseen. imaplib's floor and cold work, and Quorvane's IMAP
    check where the benchmark program has one, in rounds as for POP3."""
    results = []
    ours_too = checks_imap(check_bench)
    for user, count, size in mailboxes.MAILBOXES:
        mailboxes.mark_all_unseen(user)
        imap_clients.imaplib_cold(host, user)
        ours = {start: [] for start, _ in IMAP_OURS}
        theirs = {name: [] for name, _ in imap_clients.IMAP_CLIENTS}
        for round_number in range(runs + 1):
            counted = round_number > 0
            steps = ([("ours", None)] if ours_too else []) + list(imap_clients.IMAP_CLIENTS)
            if round_number % 2:
                steps.reverse()
            for name, client in steps:
                if client is None:
                    checks = cold_warm_new(check_bench, host, home, user, count, size,
                                           round_number + 1, host, IMAP)
                    if counted:
                        for start, _ in IMAP_OURS:
                            ours[start].append(checks[start])
                else:
                    figures = client(host, user)
                    if name == imap_clients.IMAP_COLD:
                        imap_read(figures, count)
                    if counted:
                        theirs[name].append(figures)
        for start, name in IMAP_OURS if ours_too else []:
            figures = median_of(ours[start])
            figures["read"] = min(count, clients.WINDOW)
            results.append({"user": user, "count": count, "size": size, "client": name,
                            "protocol": IMAP, "figures": figures, "runs": ours[start]})
        for name, _ in imap_clients.IMAP_CLIENTS:
            results.append({"user": user, "count": count, "size": size, "client": name,
                            "protocol": IMAP, "figures": median_of(theirs[name]), "runs": theirs[name]})
        print("   measured %s over IMAP" % user, file=sys.stderr)
    return results


def median_of(runs):
    figures = dict(runs[0])
    for key in ("wall_ms", "cpu_ms"):
        figures[key] = statistics.median(run[key] for run in runs)
    return figures


def measure(host, check_bench, runs, home, out):
    """Rounds of every client once, Quorvane's checks first in one round and
    last in the next, so that no client always meets Dovecot just after the
    same other one; the first round is not counted."""
    results = []
    for user, count, size in mailboxes.MAILBOXES:
        # Dovecot builds its index of the mailbox, and the files come into
        # the page cache, before anything is timed.
        clients.poplib_top(host, user)
        ours = {start: [] for start, _ in OURS}
        theirs = {name: [] for name, _ in clients.CLIENTS}
        for round_number in range(runs + 1):
            counted = round_number > 0
            steps = [("ours", None)] + list(clients.CLIENTS)
            if round_number % 2:
                steps.reverse()
            for name, client in steps:
                if client is None:
                    checks = cold_warm_new(check_bench, host, home, user, count, size,
                                           round_number + 1, host)
                    if counted:
                        for start, _ in OURS:
                            ours[start].append(checks[start])
                else:
                    figures = client(host, user)
                    if counted:
                        theirs[name].append(figures)
        for start, name in OURS:
            figures = median_of(ours[start])
            figures["read"] = min(count, clients.WINDOW)
            results.append({"user": user, "count": count, "size": size, "client": name,
                            "figures": figures, "runs": ours[start]})
        for name, _ in clients.CLIENTS:
            results.append({"user": user, "count": count, "size": size, "client": name,
                            "figures": median_of(theirs[name])})
        print("   measured %s" % user, file=sys.stderr)
    results += measure_imap(host, check_bench, runs, home)
    with open(out, "w") as f:
        json.dump(results, f, indent=1)


def size_text(size):
    if size >= mailboxes.MIB:
        return "%d MiB" % (size // mailboxes.MIB)
    return "%d KiB" % (size // mailboxes.KIB)


def print_table(header, rows, left_columns):
    """Prints rows under header in columns as wide as their widest cell: the
    first left_columns to the left, the figures to the right."""
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    line = " | ".join("%-*s" if i < left_columns else "%*s" for i in range(len(header)))
    print(line % sum(zip(widths, header), ()))
    print("-+-".join("-" * w for w in widths))
    for row in rows:
        print(line % sum(zip(widths, row), ()))


def pop3_only(results):
    return [r for r in results if r.get("protocol") != IMAP]


def imap_only(results):
    return [r for r in results if r.get("protocol") == IMAP]


def report(out, wine=None):
    with open(out) as f:
        everything = json.load(f)
    results = pop3_only(everything)
    header = ("mailbox", "client", "read", "wall ms", "CPU ms", "received B", "cmds",
              "trips", "ours/this")
    rows = []
    for user, count, size in mailboxes.MAILBOXES:
        mine = [r for r in results if r["user"] == user]
        ours = next(r for r in mine if r["client"] == OURS_COLD)["figures"]["wall_ms"]
        for r in mine:
            f = r["figures"]
            rows.append(("%d x %s" % (count, size_text(size)), r["client"], str(f["read"]),
                         "%.1f" % f["wall_ms"], "%.1f" % f["cpu_ms"], str(f["received"]),
                         str(f["commands"]), str(f["round_trips"]),
                         "-" if r["client"] == OURS_COLD else "%.2f" % (ours / f["wall_ms"])))
    print_table(header, rows, 2)
    print()
    print("ours/this: the wall time of Quorvane's cold check over the client's; below 1 is")
    print("faster. trips: round trips, the greeting and every time the client waits for the")
    print("server before it speaks again. Quorvane asks CAPA; where the server lists UIDL or")
    print("PIPELINING it lists every size and unique-id in one LIST and one UIDL reply (of a")
    print("mailbox of more than %d messages, with LIST n and UIDL n of the newest %d alone)," % (
        clients.WINDOW * 3 // 2, clients.WINDOW))
    print("asks TOP n 0 only of the messages among the newest %d whose unique-id it does" % clients.WINDOW)
    print("not know, and where PIPELINING is listed sends those in batches, and CAPA with")
    print("the login once a check saw PIPELINING listed. The \"all\" clients")
    print("read every message, so on the mailboxes of more than %d their ratio compares" % clients.WINDOW)
    print("unequal work; the \"newest %d\" rows do the same window." % clients.WINDOW)
    print("Wall and CPU time: medians of %d runs; CPU of poplib is the Python process's, of"
          % len(next(r for r in results if "runs" in r)["runs"]))
    print("curl its whole process (started per run).")
    print()
    targets(results)
    print()
    memory(results)
    print()
    imap_report(imap_only(everything))
    if wine:
        with open(wine) as f:
            w = json.load(f)
        print()
        print("Under Wine (Quorvane.exe, one account of 5 messages, Timer 5):")
        print("  start to tray icon: %.0f ms (first start), %.0f ms (second start)"
              % (w["first_to_tray_ms"], w["second_to_tray_ms"]))
        print("  CPU time from start through the first check: %.0f ms" % w["startup_cpu_ms"])
        print("  CPU time idle in the tray for %d s: %.0f ms; checks meanwhile: %d"
              % (w["idle_seconds"], w["idle_cpu_ms"], w["checks_while_idle"]))
        if w["wineserver_idle_cpu_ms"] is not None:
            print("  the session's wineserver in that time (it serves every Wine process): %.0f ms"
                  % w["wineserver_idle_cpu_ms"])


def targets(results):
    """The ratios the check is held to, from the same run: F is the bare
    login, which every check pays."""
    print("Targets (F: the bare login; beyond F: the wall time above it):")
    rows = []
    verdicts = []
    for user, count, size in mailboxes.MAILBOXES:
        def figures(name):
            return next(r for r in results if r["user"] == user and r["client"] == name)["figures"]
        floor, cold, warm = figures(clients.FLOOR), figures(OURS_COLD), figures(OURS_WARM)
        top, listings = figures(clients.TOP_WINDOW), figures(clients.LISTINGS)
        f = floor["wall_ms"]
        theirs = top["wall_ms"] - f
        ours = cold["wall_ms"] - f
        # Where poplib needs under 3 ms beyond the floor, the check must at
        # least not be slower.
        if theirs < 3.0:
            time_ratio, time_met = cold["wall_ms"] / top["wall_ms"], cold["wall_ms"] <= top["wall_ms"]
            time_text = "%.2f of poplib (under 3 ms beyond F)" % time_ratio
        else:
            time_ratio = ours / theirs
            time_met = time_ratio <= 0.5
            time_text = "%.2f beyond F" % time_ratio
        warm_ratio = warm["wall_ms"] / f
        listing_bytes = listings["received"] - floor["received"]
        bytes_ratio = cold["received"] / (top["received"] + listing_bytes)
        met = [time_met, warm_ratio <= 1.2, bytes_ratio <= 1.05, warm["received"] <= WARM_BYTES]
        verdicts += met
        rows.append(("%d x %s" % (count, size_text(size)), "%.1f" % f, "%.1f" % cold["wall_ms"],
                     "%.1f" % top["wall_ms"], "%s %s" % (time_text, "ok" if met[0] else "MISSED"),
                     "%.2f %s" % (warm_ratio, "ok" if met[1] else "MISSED"),
                     "%.3f %s" % (bytes_ratio, "ok" if met[2] else "MISSED"),
                     "%d %s" % (warm["received"], "ok" if met[3] else "MISSED")))
    header = ("mailbox", "F ms", "cold ms", "poplib TOP ms", "cold vs poplib TOP-256 (<= 0.5)",
              "warm / F (<= 1.2)", "cold B / (poplib B + listings) (<= 1.05)",
              "warm B (<= %d)" % WARM_BYTES)
    print_table(header, rows, 1)
    print("  every target on every mailbox: %s" % ("met" if all(verdicts) else "NOT MET"))
    print()


def memory(results):
    """A check holds one entry per new message and nothing that grows with the
    size of a message; a warm check allocates nothing."""
    print("Memory of a check (operator new counted in the benchmark program):")
    verdicts = []
    entry = None
    for user, count, size in mailboxes.MAILBOXES:
        cold = next(r for r in results if r["user"] == user and r["client"] == OURS_COLD)
        warm = next(r for r in results if r["user"] == user and r["client"] == OURS_WARM)
        c, w = cold["runs"][0], warm["runs"][0]
        entry = c["entry_size"]
        new = c["entries"]
        print("  %-16s cold: %4d new entries, heap peak %7d B = %5.1f B per new entry, "
              "%d allocations, peak RSS +%d KiB; warm: heap peak %d B, %d allocations"
              % ("%d x %s" % (count, size_text(size)), new, c["heap_peak"],
                 c["heap_peak"] / max(new, 1), c["heap_allocations"], c["rss_growth_kib"],
                 w["heap_peak"], w["heap_allocations"]))
        verdicts.append(c["heap_peak"] == new * entry and c["heap_allocations"] == new)
        verdicts.append(w["heap_peak"] == 0 and w["heap_allocations"] == 0)
    print("  one entry is %d bytes (sizeof MessageEntry, this build)" % entry)
    big = next(r for r in results if r["user"] == "b5m" and r["client"] == OURS_COLD)["runs"][0]
    small = next(r for r in results if r["user"] == "b2k" and r["client"] == OURS_COLD)["runs"][0]
    same = big["heap_peak"] / big["entries"] == small["heap_peak"] / small["entries"]
    print("  5 MiB messages vs 2 KiB ones: %s B vs %s B per new entry: %s"
          % (big["heap_peak"] // big["entries"], small["heap_peak"] // small["entries"],
             "no growth with size" if same else "GROWS WITH SIZE"))
    print("  every cold check: one entry per new message, nothing else; every warm check: "
          "nothing: %s" % ("yes" if all(verdicts) else "NO"))


def imap_rows(results, floor_name):
    """The IMAP table's rows: every client of each mailbox with its ratio to
    the IMAP floor F of the same mailbox."""
    rows = []
    for user, count, size in mailboxes.MAILBOXES:
        mine = [r for r in results if r["user"] == user]
        floor = next(r for r in mine if r["client"] == floor_name)["figures"]["wall_ms"]
        for r in mine:
            f = r["figures"]
            rows.append(("%d x %s" % (count, size_text(size)), r["client"],
                         str(f.get("read", min(count, clients.WINDOW))),
                         "%.1f" % f["wall_ms"], "%.1f" % f["cpu_ms"], str(f["received"]),
                         str(f["sent"]), str(f["commands"]), str(f["round_trips"]),
                         "%.2f" % (f["wall_ms"] / floor)))
    return rows


def imap_targets(results, floor_name, where):
    """Quorvane's IMAP checks as ratios to imaplib's F of the same run."""
    if not any(r["client"] == IMAP_OURS[0][1] for r in results):
        print("Quorvane's IMAP check is not in this benchmark program: its rows and the targets")
        print("(%s) wait for it." % ", ".join("%s <= %.1f F" % (start, limit) for start, _, limit in IMAP_TARGETS))
        return
    print("IMAP targets %s (ratios to imaplib's bare login F of the same run):" % where)
    rows = []
    verdicts = []
    for user, count, size in mailboxes.MAILBOXES:
        mine = {r["client"]: r["figures"]["wall_ms"] for r in results if r["user"] == user}
        cells = []
        for _, name, limit in IMAP_TARGETS:
            ratio = mine[name] / mine[floor_name]
            verdicts.append(ratio <= limit)
            cells.append("%.2f %s" % (ratio, "ok" if ratio <= limit else "MISSED"))
        rows.append(("%d x %s" % (count, size_text(size)), "%.1f" % mine[floor_name]) + tuple(cells))
    header = ("mailbox", "F ms") + tuple("%s / F (<= %.1f)" % (start, limit) for start, _, limit in IMAP_TARGETS)
    print_table(header, rows, 1)
    print("  every IMAP target on every mailbox: %s" % ("met" if all(verdicts) else "NOT MET"))


IMAP_HEADER = ("mailbox", "client", "read", "wall ms", "CPU ms", "received B", "sent B", "cmds", "trips", "/ F")


def imap_report(results):
    if not results:
        return
    print("Over IMAP, the same mailboxes (every message unseen), Dovecot's IMAP server:")
    print_table(IMAP_HEADER, imap_rows(results, imap_clients.IMAP_FLOOR), 2)
    print()
    print("F: imaplib's bare login (greeting, LOGIN, LOGOUT; the capabilities from the greeting).")
    print("imaplib's cold work: EXAMINE INBOX, UID SEARCH UNSEEN, and for the newest %d unseen" % clients.WINDOW)
    print("one UID FETCH of %s." % imap_clients.HEADERS)
    print("One command at a time, each waiting for its completion.")
    print()
    imap_targets(results, imap_clients.IMAP_FLOOR, "on loopback")
    if any(r["client"] == IMAP_OURS[0][1] for r in results):
        print()
        imap_memory(results)


def imap_memory(results):
    """What every IMAP check holds whatever it finds (its warm peak) is the
    same on every mailbox, and a cold check holds one entry per new message
    beyond it: nothing grows with the size of a message."""
    print("Memory of an IMAP check (operator new counted in the benchmark program):")
    verdicts = []
    fixed = set()
    for user, count, size in mailboxes.MAILBOXES:
        cold = next(r for r in results if r["user"] == user and r["client"] == IMAP_OURS[0][1])["runs"][0]
        warm = next(r for r in results if r["user"] == user and r["client"] == IMAP_OURS[1][1])["runs"][0]
        entry, new = cold["entry_size"], cold["entries"]
        print("  %-16s warm: heap peak %6d B, %d allocations; cold: %4d new entries, heap peak %7d B "
              "= warm + %5.1f B per new entry, %d allocations, peak RSS +%d KiB"
              % ("%d x %s" % (count, size_text(size)), warm["heap_peak"], warm["heap_allocations"], new,
                 cold["heap_peak"], (cold["heap_peak"] - warm["heap_peak"]) / max(new, 1),
                 cold["heap_allocations"], cold["rss_growth_kib"]))
        fixed.add((warm["heap_peak"], warm["heap_allocations"]))
        verdicts.append(cold["heap_peak"] == warm["heap_peak"] + new * entry and
                        cold["heap_allocations"] == warm["heap_allocations"] + new)
    print("  one entry is %d bytes (sizeof MessageEntry, this build)" % entry)
    print("  every warm check holds the same, on 5 MiB messages as on 1 KiB ones: %s"
          % ("yes" if len(fixed) == 1 else "NO"))
    print("  every cold check: that, and one entry per new message: %s" % ("yes" if all(verdicts) else "NO"))


LINK_CLIENTS = [(clients.FLOOR, clients.poplib_floor), (clients.LISTINGS, clients.poplib_listings)]
# F straight to Dovecot in the same rounds: F through the relay less its
# five round trips should come to this, which shows the relay adds nothing
# but its delay.
DIRECT_FLOOR = "poplib bare login, straight to Dovecot"
NO_CAPA_WARM = "Quorvane check, warm (none new), no CAPA"
# At the link's limit, as ratios to F of the same run: where the server
# lists PIPELINING, and on a server without CAPA that has UIDL.
LINK_TARGETS = [("warm", OURS_WARM, 0.9), ("new", OURS_NEW, 1.0), ("cold", OURS_COLD, 1.2)]
NO_CAPA_TARGET = 1.6
IMAP_DIRECT_FLOOR = "imaplib bare login, straight to Dovecot"


def link(host, relay, no_capa_relay, delay_ms, check_bench, runs, home, out):
    """Each mailbox through the relay: Quorvane's cold, warm and one-new
    checks beside poplib's bare login F and its listings, in rounds that
    alternate their order as on loopback; then the mailbox of the server
    without CAPA, one account checked warm again and again, beside F through
    that same relay. poplib sends neither CAPA nor anything the relay
    changes, so its F is the same on both."""
    results = []

    def rounds(steps_of, record):
        for round_number in range(runs + 1):
            steps = steps_of(round_number)
            if round_number % 2:
                steps.reverse()
            for name, step in steps:
                figures = step()
                if round_number > 0:
                    record(name, figures)

    def keep(user, count, size, collected, extra=None):
        for name, runs_of in collected.items():
            entry = {"user": user, "count": count, "size": size, "client": name,
                     "figures": median_of(runs_of), "runs": runs_of}
            entry.update(extra or {})
            results.append(entry)

    for user, count, size in mailboxes.MAILBOXES:
        # Dovecot indexes the mailbox before anything is timed, on its own
        # address: one command at a time through the relay would take long.
        clients.poplib_listings(host, user)
        collected = {name: [] for name in [n for _, n in OURS] + [n for n, _ in LINK_CLIENTS] +
                     [DIRECT_FLOOR]}

        def steps_of(round_number, user=user, count=count, size=size):
            return [("ours", lambda: cold_warm_new(check_bench, relay, home, user, count, size,
                                                   round_number + 1, host))] + \
                [(name, lambda client=client: client(relay, user)) for name, client in LINK_CLIENTS] + \
                [(DIRECT_FLOOR, lambda: clients.poplib_floor(host, user))]

        def record(name, figures, collected=collected):
            if name == "ours":
                for start, ours_name in OURS:
                    collected[ours_name].append(figures[start])
            else:
                collected[name].append(figures)
        rounds(steps_of, record)
        keep(user, count, size, collected)
        print("   measured %s through the link" % user, file=sys.stderr)

    user, count, size = mailboxes.NO_CAPA_MAILBOX
    clients.poplib_listings(host, user)
    checker = Checker(check_bench, no_capa_relay, user)
    found(checker.check("cold"), count, 1)
    collected = {NO_CAPA_WARM: []}
    collected.update({name: [] for name, _ in LINK_CLIENTS + [(DIRECT_FLOOR, None)]})

    def no_capa_steps(round_number):
        return [(NO_CAPA_WARM, lambda: found(checker.check("warm"), count, 0))] + \
            [(name, lambda client=client: client(no_capa_relay, user)) for name, client in LINK_CLIENTS] + \
            [(DIRECT_FLOOR, lambda: clients.poplib_floor(host, user))]
    rounds(no_capa_steps, lambda name, figures: collected[name].append(figures))
    checker.close()
    keep(user, count, size, collected, {"no_capa": True})
    print("   measured %s through the link, without CAPA" % user, file=sys.stderr)

    # IMAP: the mailboxes unseen again, imaplib's floor and cold work and
    # Quorvane's IMAP check where the benchmark program has one.
    ours_too = checks_imap(check_bench)
    for user, count, size in mailboxes.MAILBOXES:
        mailboxes.mark_all_unseen(user)
        imap_clients.imaplib_cold(host, user)
        names = ([n for _, n in IMAP_OURS] if ours_too else []) + [n for n, _ in imap_clients.IMAP_CLIENTS]
        collected = {name: [] for name in names + [IMAP_DIRECT_FLOOR]}

        def imap_steps(round_number, user=user, count=count, size=size):
            ours = [("ours", lambda: cold_warm_new(check_bench, relay, home, user, count, size,
                                                   round_number + 1, host, IMAP))] if ours_too else []
            return ours + [(name, lambda client=client: client(relay, user))
                           for name, client in imap_clients.IMAP_CLIENTS] + \
                [(IMAP_DIRECT_FLOOR, lambda: imap_clients.imaplib_floor(host, user))]

        def imap_record(name, figures, collected=collected, count=count):
            if name == "ours":
                for start, ours_name in IMAP_OURS:
                    collected[ours_name].append(figures[start])
                return
            if name == imap_clients.IMAP_COLD:
                imap_read(figures, count)
            collected[name].append(figures)
        rounds(imap_steps, imap_record)
        keep(user, count, size, collected, {"protocol": IMAP})
        print("   measured %s through the link over IMAP" % user, file=sys.stderr)
    with open(out, "w") as f:
        json.dump({"delay_ms": delay_ms, "results": results}, f, indent=1)


def link_report(out):
    with open(out) as f:
        data = json.load(f)
    results, delay = pop3_only(data["results"]), data["delay_ms"]
    floors = {r["user"]: r["figures"]["wall_ms"] for r in results if r["client"] == clients.FLOOR}
    print("On a link of %g ms each way (RTT %g ms), through the benchmark's relay:" % (delay, 2 * delay))
    header = ("mailbox", "client", "wall ms", "CPU ms", "received B", "sent B", "cmds", "turns",
              "/ F")
    rows = []
    for r in results:
        f = r["figures"]
        mailbox = "%d x %s%s" % (r["count"], size_text(r["size"]), ", no CAPA" if r.get("no_capa") else "")
        rows.append((mailbox, r["client"], "%.1f" % f["wall_ms"], "%.1f" % f["cpu_ms"],
                     str(f["received"]), str(f["sent"]), str(f["commands"]), str(f["round_trips"]),
                     "%.2f" % (f["wall_ms"] / floors[r["user"]])))
    print_table(header, rows, 2)
    print()
    print("F: poplib's bare login (greeting, USER, PASS, STAT, QUIT) through the same relay in")
    print("the same run, one command at a time. turns: round trips, the greeting and every time")
    print("the client waits for the server before it speaks again; each costs the RTT. The")
    print("relay opens its connection to Dovecot one delay after the client's, so the greeting")
    print("is a round trip too. One new message: a message delivered after the warm check; it")
    print("goes again after the check. No CAPA: the relay passes the client's CAPA to Dovecot")
    print("as XCAPA, which it refuses, so the server speaks RFC 1939 only; UIDL is among its")
    print("commands. Wall and CPU time: medians of %d runs."
          % len(next(r for r in results if "runs" in r)["runs"]))
    print()
    print("Targets at RTT %g ms (ratios to F of the same run):" % (2 * delay))
    direct = {r["user"]: r["figures"]["wall_ms"] for r in results if r["client"] == DIRECT_FLOOR}
    header = ("mailbox", "F ms", "F - 5 RTT ms", "F on loopback ms") + \
        tuple("%s / F (<= %.1f)" % (start, limit) for start, _, limit in LINK_TARGETS)

    def relay_check(user):
        return ("%.1f" % (floors[user] - 10 * delay), "%.1f" % direct[user])
    rows = []
    verdicts = []

    def verdict(ratio, limit):
        verdicts.append(ratio <= limit)
        return "%.2f %s" % (ratio, "ok" if ratio <= limit else "MISSED")
    for user, count, size in mailboxes.MAILBOXES:
        mine = {r["client"]: r["figures"]["wall_ms"] for r in results if r["user"] == user}
        rows.append(("%d x %s" % (count, size_text(size)), "%.1f" % floors[user]) + relay_check(user) +
                    tuple(verdict(mine[name] / floors[user], limit)
                          for _, name, limit in LINK_TARGETS))
    user, count, size = mailboxes.NO_CAPA_MAILBOX
    warm = next(r for r in results if r["user"] == user and r["client"] == NO_CAPA_WARM)
    no_capa = "%s (<= %.1f)" % (verdict(warm["figures"]["wall_ms"] / floors[user], NO_CAPA_TARGET),
                                NO_CAPA_TARGET)
    rows.append(("%d x %s, no CAPA" % (count, size_text(size)), "%.1f" % floors[user]) +
                relay_check(user) + (no_capa, "-", "-"))
    print_table(header, rows, 1)
    print("  every target on every mailbox: %s" % ("met" if all(verdicts) else "NOT MET"))
    print("F - 5 RTT: F through the relay less its five round trips, which comes to F straight")
    print("to Dovecot in the same rounds where the relay adds nothing but its delay.")
    imap_link_report(imap_only(data["results"]), delay)


def imap_link_report(results, delay):
    if not results:
        return
    print()
    print("Over IMAP through the same relay (every message unseen):")
    print_table(IMAP_HEADER, imap_rows([r for r in results if r["client"] != IMAP_DIRECT_FLOOR],
                                       imap_clients.IMAP_FLOOR), 2)
    print()
    print("F: imaplib's bare login (greeting, LOGIN, LOGOUT) through the relay, 3 turns.")
    rows = []
    for user, count, size in mailboxes.MAILBOXES:
        mine = {r["client"]: r["figures"]["wall_ms"] for r in results if r["user"] == user}
        floor = mine[imap_clients.IMAP_FLOOR]
        rows.append(("%d x %s" % (count, size_text(size)), "%.1f" % floor, "%.1f" % (floor - 6 * delay),
                     "%.1f" % mine[IMAP_DIRECT_FLOOR]))
    print_table(("mailbox", "F ms", "F - 3 RTT ms", "F on loopback ms"), rows, 1)
    print()
    imap_targets(results, imap_clients.IMAP_FLOOR, "at RTT %g ms" % (2 * delay))


if __name__ == "__main__":
    if len(sys.argv) == 7 and sys.argv[1] == "measure":
        measure(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6])
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "report":
        report(*sys.argv[2:])
    elif len(sys.argv) == 10 and sys.argv[1] == "link":
        link(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), sys.argv[6],
             int(sys.argv[7]), sys.argv[8], sys.argv[9])
    elif len(sys.argv) == 3 and sys.argv[1] == "link-report":
        link_report(sys.argv[2])
    else:
        sys.exit(__doc__)
