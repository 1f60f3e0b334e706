#!/usr/bin/env python3
"""Adds up the suites of one test run and prints "N passed, N failed".

Each manifest row is: name, exit code, gtest JSON path (or "-" for a program
that printed its own "N passed, N failed" line into NAME.log beside it).
A suite that crashed or timed out without reporting counts as one failure."""
import json
import os
import re
import sys

manifest = sys.argv[1]
results = os.path.dirname(manifest)
passed = failed = skipped = 0

for row in open(manifest):
    name, code, path = row.rstrip("\n").split("\t")
    code = int(code)
    p = f = s = 0
    if path != "-":
        try:
            report = json.load(open(path))
            for suite in report.get("testsuites", []):
                for case in suite.get("testsuite", []):
                    if case.get("failures"):
                        f += 1
                    elif case.get("result") == "SKIPPED" or case.get("status") == "NOTRUN":
                        s += 1
                    else:
                        p += 1
        except (OSError, ValueError):
            pass
    else:
        log = open(os.path.join(results, name + ".log"), errors="replace").read()
        found = re.findall(r"^(?:\w+: )?(\d+) passed, (\d+) failed", log, re.M)
        if found:
            p, f = int(found[-1][0]), int(found[-1][1])
    if code != 0 and f == 0:
        f = 1
    status = "ok" if f == 0 else "FAILED"
    print(f"  {name:40s} {p:4d} passed {f:3d} failed {s:3d} skipped  {status}")
    passed += p
    failed += f
    skipped += s

print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
sys.exit(0 if failed == 0 else 1)
