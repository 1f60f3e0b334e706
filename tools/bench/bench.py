"""The check benchmark's measuring and its table.
  bench.py measure HOST CHECK_BENCH RUNS OUT.json
      every mailbox: Quorvane's check (cold, then warm on the same account)
      through CHECK_BENCH and the other clients, in RUNS rounds; medians
  bench.py report OUT.json [WINE.json]
      prints the table, the memory verdicts and the Wine figures"""
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import mailboxes  # noqa: E402

OURS_COLD = "Quorvane check, cold (all new)"
OURS_WARM = "Quorvane check, warm (none new)"


def median_of(runs):
    figures = dict(runs[0])
    for key in ("wall_ms", "cpu_ms"):
        figures[key] = statistics.median(run[key] for run in runs)
    return figures


def measure(host, check_bench, runs, out):
    """Rounds of every client once, Quorvane's check first in one round and
    last in the next, so that no client always meets Dovecot just after the
    same other one; the first round is not counted."""
    results = []
    for user, count, size in mailboxes.MAILBOXES:
        # Dovecot builds its index of the mailbox, and the files come into
        # the page cache, before anything is timed.
        clients.poplib_top(host, user)
        ours = {"cold": [], "warm": []}
        theirs = {name: [] for name, _ in clients.CLIENTS}

        def check():
            lines = subprocess.run([check_bench, host, "1", user], capture_output=True,
                                   text=True, check=True).stdout.splitlines()
            return [json.loads(line) for line in lines]

        for round_number in range(runs + 1):
            counted = round_number > 0
            steps = [("ours", None)] + list(clients.CLIENTS)
            if round_number % 2:
                steps.reverse()
            for name, client in steps:
                if client is None:
                    for c in check():
                        if counted:
                            ours[c["start"]].append(c)
                else:
                    figures = client(host, user)
                    if counted:
                        theirs[name].append(figures)
        for start, name in (("cold", OURS_COLD), ("warm", OURS_WARM)):
            figures = median_of(ours[start])
            figures["read"] = min(count, clients.WINDOW)
            results.append({"user": user, "count": count, "size": size, "client": name,
                            "figures": figures, "runs": ours[start]})
        for name, _ in clients.CLIENTS:
            results.append({"user": user, "count": count, "size": size, "client": name,
                            "figures": median_of(theirs[name])})
        print("   measured %s" % user, file=sys.stderr)
    with open(out, "w") as f:
        json.dump(results, f, indent=1)


def size_text(size):
    if size >= mailboxes.MIB:
        return "%d MiB" % (size // mailboxes.MIB)
    return "%d KiB" % (size // mailboxes.KIB)


def report(out, wine=None):
    with open(out) as f:
        results = json.load(f)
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
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    line = " | ".join("%-*s" if i < 2 else "%*s" for i in range(len(header)))
    print(line % sum(zip(widths, header), ()))
    print("-+-".join("-" * w for w in widths))
    for row in rows:
        print(line % sum(zip(widths, row), ()))
    print()
    print("ours/this: the wall time of Quorvane's cold check over the client's; below 1 is")
    print("faster. trips: round trips, the greeting and every time the client waits for the")
    print("server before it speaks again. Quorvane asks CAPA; where the server lists UIDL or")
    print("PIPELINING it lists every size and unique-id in one LIST and one UIDL reply, asks")
    print("TOP n 0 only of the messages among the newest %d whose unique-id it does not" % clients.WINDOW)
    print("know, and where PIPELINING is listed sends those in batches. The \"all\" clients")
    print("read every message, so on the mailboxes of more than %d their ratio compares" % clients.WINDOW)
    print("unequal work; the \"newest %d\" rows do the same window." % clients.WINDOW)
    print("Wall and CPU time: medians of %d runs; CPU of poplib is the Python process's, of"
          % len(next(r for r in results if "runs" in r)["runs"]))
    print("curl its whole process (started per run).")
    print()
    targets(results)
    print()
    memory(results)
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
        met = [time_met, warm_ratio <= 1.5, bytes_ratio <= 1.05]
        verdicts += met
        rows.append(("%d x %s" % (count, size_text(size)), "%.1f" % f, "%.1f" % cold["wall_ms"],
                     "%.1f" % top["wall_ms"], "%s %s" % (time_text, "ok" if met[0] else "MISSED"),
                     "%.2f %s" % (warm_ratio, "ok" if met[1] else "MISSED"),
                     "%.3f %s" % (bytes_ratio, "ok" if met[2] else "MISSED")))
    header = ("mailbox", "F ms", "cold ms", "poplib TOP ms", "cold vs poplib TOP-256 (<= 0.5)",
              "warm / F (<= 1.5)", "cold B / (poplib B + listings) (<= 1.05)")
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    line = " | ".join("%-*s" if i == 0 else "%*s" for i in range(len(header)))
    print(line % sum(zip(widths, header), ()))
    print("-+-".join("-" * w for w in widths))
    for row in rows:
        print(line % sum(zip(widths, row), ()))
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


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "measure":
        measure(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "report":
        report(*sys.argv[2:])
    else:
        sys.exit(__doc__)
