#!/usr/bin/env python3
"""The inspector's snapshot diff in the real window: a chapter of 5,000 lines and two
snapshots of it whose middle 500 lines are the current 500 in another order (a 500 x 500
table, every cell built).
Each change of the selected snapshot (ArrowDown / ArrowUp in the history list) diffs the
snapshot against the current text; the page leaves each diff's time as a "lineDiff" user
timing entry (target: median under 20 ms).

    bench/inspector_page.py --build build

Prints the figures; it reports and never fails on them. Runs itself under a D-Bus session
and Xvfb when there is no display.
"""
import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import e2e  # noqa: E402
import window_bench  # noqa: E402
import test_workspace as ws  # noqa: E402
from test_session import chapter, make_project, register, write  # noqa: E402

LINES, MIDDLE, ROUNDS = 5000, 500, 30
FILE = "chapters/001-long.md"


def base_lines():
    return [f"Line {i} of the long chapter, where the river bends." for i in range(LINES)]


def text_with_middle(order):
    """The chapter with its middle 500 lines as they are now ("current"), reversed, or
    moved on by one: every line of a snapshot's middle has an equal in the current middle,
    so the whole 500 x 500 table is built."""
    lines = base_lines()
    start = (LINES - MIDDLE) // 2
    middle = [f"Current version of line {i}, rewritten." for i in range(start, start + MIDDLE)]
    if order == "reversed":
        middle.reverse()
    elif order == "rotated":
        middle = middle[1:] + middle[:1]
    lines[start:start + MIDDLE] = middle
    return "\n".join(lines) + "\n"


def write_book(s):
    folder = os.path.join(s.home, "books", "Long")
    make_project(folder, "Long", [chapter("Long", FILE)], {FILE: text_with_middle("current")})
    snaps = os.path.join(folder, ".tamsel", "snapshots")
    for stamp, tag in (("20240101-100000", "reversed"), ("20240102-100000", "rotated")):
        body = text_with_middle(tag)
        write(os.path.join(snaps, f"001-long.{stamp}.md"), body)
        write(os.path.join(snaps, f"001-long.{stamp}.json"),
              json.dumps({"words": len(body.split()), "bytes": len(body.encode())}, separators=(",", ":")))
    register(s, folder, "Long")
    return folder


def last_diff_time(s):
    return s.run("const e = performance.getEntriesByName('lineDiff'); return e.length ? [e.length, e[e.length - 1].duration, e[e.length - 1].startTime] : null;")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    a = parser.parse_args()
    window_bench.rerun_under_display()
    holder = {}
    s = e2e.Session(os.path.abspath(a.build), setup=lambda s: holder.update(path=write_book(s)))
    try:
        folder = holder["path"]
        ws.tap(s, ws.wait_for(s, f".welcome-entry-open[title='{folder}']", 15))
        ws.wait_for(s, ".cm-content", 20)
        ws.tap(s, ws.wait_text(s, ".inspector-tab", "History"))
        ws.wait_for(s, ".history-row", 10)
        e2e.wait_until(lambda: last_diff_time(s), 10)
        ws.tap(s, ws.wait_for(s, ".history-list"))
        times = []
        seen = last_diff_time(s)[2]
        for i in range(ROUNDS):
            ws.keys(s, "\ue015" if i % 2 == 0 else "\ue013")  # ArrowDown, ArrowUp
            entry = e2e.wait_until(lambda: (lambda e: e if e and e[2] != seen else None)(last_diff_time(s)), 10, 0.01)
            if not entry:
                break
            seen = entry[2]
            times.append(entry[1])
            time.sleep(0.05)
        if times:
            print(f"lineDiff, {LINES} lines with a {MIDDLE} x {MIDDLE} middle: median {statistics.median(times):.2f} ms,"
                  f" max {max(times):.2f} ms over {len(times)} diffs (target: under 20 ms)")
        else:
            print("lineDiff: no diff measured")
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
