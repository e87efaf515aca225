#!/usr/bin/env python3
"""How soon the window rests after a book opens, and what the open, untouched book costs,
with the window drawn with compositing and without (the test build's
TAMSEL_TEST_ACCELERATION=always|never stands in for the choice the program makes from the
machine), the two ways interleaved in one run so that the machine's other load falls on
both alike.

Each round starts the program, presses the book's entry on the welcome list with the
pointer and, doing nothing more to the window, reads the processor time of the program
and every process under it (/proc) every 250 ms for --seconds seconds. Reported per way:
- busy until: the end of the last quarter second in which the processes used more than
  10 % of a core (target: under 500 ms at 1x, 3 s at 10x);
- processor time in all, in the whole watch;
- the untouched book's cost once it rests: the share of one core from 3 s after the press
  to the caret's rest (the caret blinking) and after it (the caret drawn steady, 10 s
  after the opening moved it) (target: under 1 %).

    bench/window_rest.py --build build [--rounds 3] [--seconds 20] [--book large|kjv] [--times N]

Prints the figures; it reports and never fails on them. Runs itself under a D-Bus session
and Xvfb when there is no display.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

import e2e  # noqa: E402
import window_bench  # noqa: E402
import test_workspace as ws  # noqa: E402
from large_book_page import cpu_ticks  # noqa: E402
from test_session import register  # noqa: E402

STEP_S = 0.25
CARET_REST_S = 10.0


def watch(s, seconds):
    """[(seconds since the press, processor seconds used in the step before)]."""
    tick = os.sysconf("SC_CLK_TCK")
    pid = s.pid()
    entry = ws.wait_for(s, ".welcome-entry-open", 30)
    last = sum(cpu_ticks(pid).values())
    ws.tap(s, entry)
    start = time.monotonic()
    trace = []
    while time.monotonic() - start < seconds:
        time.sleep(STEP_S)
        now = sum(cpu_ticks(pid).values())
        trace.append((time.monotonic() - start, (now - last) / tick))
        last = now
    return trace


def figures(trace):
    busy = [t for t, used in trace if used > 0.10 * STEP_S]
    busy_until = busy[-1] if busy else 0.0
    total = sum(used for _, used in trace)

    def share(lo, hi):
        steps = [(t, u) for t, u in trace if lo < t <= hi]
        if not steps:
            return None
        return 100 * sum(u for _, u in steps) / (steps[-1][0] - steps[0][0] + STEP_S)

    return busy_until, total, share(3.0, CARET_REST_S), share(CARET_REST_S + 1.0, trace[-1][0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--book", choices=["large", "kjv"], default="large")
    parser.add_argument("--times", type=int, default=1)
    a = parser.parse_args()
    window_bench.rerun_under_display()
    build = os.path.abspath(a.build)
    generator = os.path.join(build, "bench", "tamsel_gen_book")
    results = {"always": [], "never": []}
    for round_ in range(a.rounds):
        # The order alternates from round to round.
        for way in (("always", "never") if round_ % 2 == 0 else ("never", "always")):
            def setup(s):
                folder = os.path.join(s.home, "books", "Large")
                scale = ["--times", str(a.times)] if a.times > 1 else []
                subprocess.run([generator, folder, f"--{a.book}", *scale], check=True, capture_output=True)
                register(s, folder, "Large")
                s.env["TAMSEL_TEST_ACCELERATION"] = way
            s = e2e.Session(build, setup=setup)
            try:
                trace = watch(s, a.seconds)
                shown = s.run("const c = document.querySelector('.cm-content'); return !!c && c.textContent.length > 0")
                got = figures(trace)
                results[way].append(got)
                busy, total, blinking, resting = got
                fmt = lambda v: f"{v:.2f} %" if v is not None else "missing"
                print(f"round {round_ + 1} compositing {way}: busy until {busy * 1000:.0f} ms, {total:.2f} s of"
                      f" processor in {a.seconds:.0f} s, caret blinking {fmt(blinking)}, caret resting"
                      f" {fmt(resting)}{'' if shown else ' (the editor showed no text)'}", flush=True)
            finally:
                s.close()
    for way, rows in results.items():
        if not rows:
            continue
        med = lambda i: statistics.median([r[i] for r in rows if r[i] is not None] or [float("nan")])
        print(f"compositing {way} ({len(rows)} rounds, medians): busy until {med(0) * 1000:.0f} ms"
              f" (target: under 500 ms at 1x), {med(1):.2f} s of processor, caret blinking {med(2):.2f} %,"
              f" caret resting {med(3):.2f} % of a core (target: under 1 %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
