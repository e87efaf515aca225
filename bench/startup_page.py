#!/usr/bin/env python3
"""The start of the program: from the exec of `tamsel` to the welcome screen drawn with the
list of recent books (target: median under 1.5 s), median of 7 starts, with its steps:

- exec -> main: until the program's main() runs, its libraries loaded (a preloaded clock,
  build/bench/libtamsel_start_clock.so, notes the last main() of a file named tamsel);
- -> navigation: the page's time origin, as its engine process starts loading it;
- -> first paint: the page's first contentful paint;
- -> list answered: the welcome list enters the page (the bridge's answer, drawn by React);
- -> list drawn: the next frame after that, the welcome screen complete.

Then, a second after, opening the book from the list: from the pointer press to the frame in
which the editor shows its first chapter.

    bench/startup_page.py --build build [--before ../main-build] [--runs 7]

With --before, the starts of the two builds alternate, and both are reported. The program is
started through WebKitWebDriver, as the end-to-end tests start it. Prints the figures; it
reports and never fails on them. Runs itself under a D-Bus session and Xvfb when there is no
display.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import e2e  # noqa: E402
import window_bench  # noqa: E402
import test_workspace as ws  # noqa: E402
from test_session import book_setup  # noqa: E402

# Runs the program with the clock preloaded, noting the time of the exec first.
START = """#!/bin/bash
echo "exec $EPOCHREALTIME" > "$TAMSEL_BENCH_CLOCK"
LD_PRELOAD="$TAMSEL_BENCH_PRELOAD" exec "$TAMSEL_BENCH_PROGRAM" "$@"
"""

# Put into the page as soon as its document exists: notes, in milliseconds since the page's
# time origin, when the root first holds the page's drawing and the frame that shows it (the
# first paint of the welcome screen), and when the welcome list's first entry enters the page
# and the frame that shows it.
WATCH_WELCOME = """
if (location.protocol !== 'tamsel:') return 'not yet';
if (window.__bench) return window.__bench.late ? 'late' : 'watching';
const b = window.__bench = {filled: null, painted: null, listed: null, drawn: null, late: false};
const root = () => document.getElementById('root');
b.late = !!(root() && root().childElementCount);
const look = () => {
  if (b.filled === null && root() && root().childElementCount) {
    b.filled = performance.now();
    requestAnimationFrame(() => { b.painted = performance.now(); });
  }
  if (b.listed === null && document.querySelector('.welcome-entry-open')) {
    b.listed = performance.now();
    requestAnimationFrame(() => { b.drawn = performance.now(); });
    seen.disconnect();
  }
};
const seen = new MutationObserver(look);
seen.observe(document, {childList: true, subtree: true});
look();
return b.late ? 'late' : 'watching';
"""

RESULTS = """
const b = window.__bench;
if (!b || b.drawn === null) return null;
return {...b, origin: performance.timeOrigin, script: performance.timing.domContentLoadedEventStart - performance.timeOrigin};
"""


class EarlySession(e2e.Session):
    """A session whose driver does not wait for the page to load, so that the watch above goes
    into the page before the page draws."""

    def start_session(self):
        caps = {"capabilities": {"alwaysMatch": {"pageLoadStrategy": "none", "webkitgtk:browserOptions": {
            "binary": os.path.join(os.path.dirname(e2e.__file__), "launch.sh"), "args": ["--automation"]}}}}
        self.port = e2e.free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        e2e.check(e2e.wait_until(self.driver_ready, 10), "WebKitWebDriver did not start")
        reply = self.request("POST", "/session", caps, timeout=30)
        self.sid = reply["value"]["sessionId"]
        self.watch = e2e.wait_until(lambda: (lambda r: r if r in ("watching", "late") else None)(
            self.run(WATCH_WELCOME)), 20, step=0.005)
        return reply


# From the press on the welcome entry to the frame in which the editor holds `text`.
WATCH_OPENING = """
const text = arguments[0];
window.__opened = null;
let start = null;
document.addEventListener('pointerdown', (e) => {
  if (start === null && e.target.closest('.welcome-entry-open')) start = performance.now();
}, true);
const poll = () => {
  const c = document.querySelector('.cm-content');
  if (start !== null && c && c.textContent.includes(text)) {
    window.__opened = performance.now() - start;
    return;
  }
  requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
return true;
"""


def read_clock(path):
    """The exec time and the last main() of a program named tamsel, in seconds."""
    exec_at, main_at = None, None
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "exec":
                exec_at = float(parts[1])
            elif parts[0] == "main" and os.path.basename(parts[3]) == "tamsel":
                main_at = float(parts[1])
    return exec_at, main_at


def one_start(build, preload, start_script):
    holder = {}
    books = book_setup(holder)

    def setup(s):
        books(s)
        s.env["TAMSEL_BIN"] = start_script
        s.env["TAMSEL_BENCH_PROGRAM"] = os.path.join(build, "tamsel")
        s.env["TAMSEL_BENCH_PRELOAD"] = preload
        s.env["TAMSEL_BENCH_CLOCK"] = os.path.join(s.state, "clock")

    s = EarlySession(build, setup=setup)
    try:
        page = e2e.wait_until(lambda: s.run(RESULTS), 20)
        e2e.check(page, "the welcome list was not drawn")
        exec_at, main_at = read_clock(s.env["TAMSEL_BENCH_CLOCK"])
        origin = (page["origin"] / 1000.0 - exec_at) * 1000
        late = s.watch == "late"
        row = {
            "main": (main_at - exec_at) * 1000 if main_at else None,
            "navigation": origin,
            "script run": origin + page["script"],
            "first paint": None if late else origin + page["painted"],
            "list answered": None if late else origin + page["listed"],
            "list drawn": None if late else origin + page["drawn"],
        }
        time.sleep(1.0)
        s.run(WATCH_OPENING, "It was a dark night.")
        ws.tap(s, ws.wait_for(s, f".welcome-entry-open[title='{holder['path']}']"))
        e2e.wait_until(lambda: s.run("return window.__opened") is not None, 10)
        row["opening"] = s.run("return window.__opened")
        return row
    finally:
        s.close()


def median(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return (statistics.median(values), len(values)) if values else (None, 0)


def report(name, rows):
    print(f"{name}: {len(rows)} starts")
    for key in ("main", "navigation", "script run", "first paint", "list answered", "list drawn"):
        m, n = median(rows, key)
        text = f"{m:7.0f} ms" if m is not None else "      -   "
        spread = [round(r[key]) for r in rows if r.get(key) is not None]
        print(f"  exec -> {key:<14}{text}   (n={n}: {spread})")
    m, n = median(rows, "opening")
    if m is not None:
        print(f"  opening the book: {m:7.1f} ms (n={n})")


def main():
    window_bench.rerun_under_display()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--before", help="a build folder of the program to compare with")
    parser.add_argument("--runs", type=int, default=7)
    a = parser.parse_args()
    build = os.path.abspath(a.build)
    preload = os.path.join(build, "bench", "libtamsel_start_clock.so")
    if not os.path.exists(preload):
        sys.exit(f"no {preload}: build the benchmarks first")
    builds = [("after", build)]
    if a.before:
        builds.insert(0, ("before", os.path.abspath(a.before)))
    start_script = os.path.join(build, "bench", "startup_start.sh")
    with open(start_script, "w") as f:
        f.write(START)
    os.chmod(start_script, 0o755)
    rows = {name: [] for name, _ in builds}
    for i in range(a.runs):
        for name, folder in builds:
            row = one_start(folder, preload, start_script)
            rows[name].append(row)
            print(f"{name} #{i + 1}: " + ", ".join(
                f"{k} {v:.0f}" for k, v in row.items() if isinstance(v, (int, float))), flush=True)
    for name, _ in builds:
        report(name, rows[name])


if __name__ == "__main__":
    main()
