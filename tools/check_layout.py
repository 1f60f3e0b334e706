#!/usr/bin/env python3
"""Checks that each room of the program includes headers of its own room and
of the rooms below it alone; prints one line per room and "N passed, N failed".

The floors, from the ground up; rooms on one floor do not include each other."""
import os
import re
import sys

FLOORS = [
    ["resources"],
    ["base"],
    ["net"],
    ["oauth"],
    ["pop3", "imap"],
    ["mail"],
    ["settings"],
    ["ui"],
    ["app", "zembrale"],
]
FLOOR = {room: level for level, rooms in enumerate(FLOORS) for room in rooms}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/', re.MULTILINE)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    passed = failed = 0
    for room in sorted(r for r in FLOOR if os.path.isdir(os.path.join(root, r))):
        wrong = []
        for folder, _, files in os.walk(os.path.join(root, room)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".rc")):
                    continue
                path = os.path.join(folder, name)
                with open(path, errors="replace") as source:
                    for included in INCLUDE.findall(source.read()):
                        if included == room or included not in FLOOR:
                            continue
                        if FLOOR[included] >= FLOOR[room]:
                            wrong.append("%s includes %s/" % (os.path.relpath(path, root), included))
        if wrong:
            failed += 1
            print("FAIL %s: %s" % (room, "; ".join(wrong)))
        else:
            passed += 1
            print("ok   %s" % room)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
