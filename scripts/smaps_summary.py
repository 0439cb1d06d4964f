#!/usr/bin/env python3
"""Where a process's memory goes, from a copy of its /proc/<pid>/smaps (memory_bench writes them
with VELTO_BENCH_SMAPS=<dir>): RSS and PSS per mapped file and per kind of anonymous memory,
largest first. usage: smaps_summary.py FILE.smaps [TOP]"""
import collections
import re
import sys


def summary(path):
    totals = collections.defaultdict(lambda: [0, 0])
    name = None
    for line in open(path):
        head = re.match(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$", line)
        if head:
            perms, target = head.groups()
            if not target:
                target = "[anon " + ("rw" if "w" in perms else perms) + "]"
            name = target
            continue
        field = re.match(r"^(Rss|Pss):\s+(\d+) kB", line)
        if field and name is not None:
            totals[name][0 if field.group(1) == "Rss" else 1] += int(field.group(2))
    return totals


if __name__ == "__main__":
    totals = summary(sys.argv[1])
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    rss = sum(v[0] for v in totals.values())
    pss = sum(v[1] for v in totals.values())
    print(f"{'RSS MB':>8} {'PSS MB':>8}  mapping")
    for target, (r, p) in sorted(totals.items(), key=lambda kv: -kv[1][0])[:top]:
        print(f"{r / 1024:8.1f} {p / 1024:8.1f}  {target}")
    print(f"{rss / 1024:8.1f} {pss / 1024:8.1f}  all")
