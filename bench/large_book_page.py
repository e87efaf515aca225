#!/usr/bin/env python3
"""The large book (1,200 chapters in 66 parts, about 800,000 words, written by
build/bench/tamsel_gen_book --large) through the real window, in one run:

- opening the book from the welcome list until the editor shows the first chapter's text,
  measured inside the page from the pointer press to the frame that shows it (target:
  under 100 ms), median of the openings (the page is reloaded to the welcome list between
  them);
- search_project through the page's bridge, measured around the call inside the page, for
  "lamb" (every chapter read), "the" (stops at the hit cap) and whole word "light", each
  beside ripgrep over the same chapter files (target: at most ripgrep's time), medians of 9,
  once the open workspace has settled.

    bench/large_book_page.py --build build [--runs 9]

Prints the figures; it reports and never fails on them. Runs itself under a D-Bus session
and Xvfb when there is no display.
"""
import argparse
import json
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
from test_session import register  # noqa: E402

SEARCHES = [("lamb", {}, ["-c", "-i", "-F"]),
            ("the", {}, ["-c", "-i", "-F"]),
            ("light", {"whole_word": True}, ["-c", "-i", "-w"])]

# Waits, from the press on the welcome entry, for the frame in which the editor holds `text`.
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

# The page's share of a reply: JSON.parse of the same text the bridge hands over.
TIME_PARSE = """
const hits = await window.__TAMSEL__.invoke('search_project', arguments[0]);
const text = JSON.stringify({ok: true, value: hits});
const times = [];
for (let i = 0; i < 9; i++) {
  const t0 = performance.now();
  JSON.parse(text);
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
return [times[4], text.length];
"""

# Resolves once the page's timers have run on time for half a second (at most ten seconds).
WAIT_QUIET = """
await new Promise((resolve) => {
  const until = performance.now() + 10000;
  let last = performance.now();
  let quiet = 0;
  const tick = () => {
    const now = performance.now();
    quiet = now - last < 30 ? quiet + (now - last) : 0;
    last = now;
    if (quiet >= 500 || now > until) resolve();
    else setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
});
return true;
"""

TIME_SEARCH = """
const t0 = performance.now();
const hits = await window.__TAMSEL__.invoke('search_project', arguments[0]);
return [performance.now() - t0, hits.length];
"""


def median(values):
    return statistics.median(sorted(values))


def ripgrep_ms(flags, query, folder, runs):
    if subprocess.run(["sh", "-c", "command -v rg"], capture_output=True).returncode != 0:
        return None
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(["rg", "--no-config", *flags, query, folder], stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - t0) * 1000)
    return median(times)


def first_text(folder):
    with open(os.path.join(folder, "project.json")) as f:
        structure = json.load(f)["structure"]
    node = structure[0]
    while node["type"] == "part":
        node = node["children"][0]
    with open(os.path.join(folder, node["file"])) as f:
        paragraphs = [p for p in f.read().split("\n\n") if p and not p.startswith("#")]
    return paragraphs[0][:40]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--generator", help="the book generator (default: BUILD/bench/tamsel_gen_book)")
    a = parser.parse_args()
    window_bench.rerun_under_display()
    build = os.path.abspath(a.build)
    generator = a.generator or os.path.join(build, "bench", "tamsel_gen_book")
    holder = {}

    def setup(s):
        folder = os.path.join(s.home, "books", "Large")
        out = subprocess.run([generator, folder, "--large"], check=True, capture_output=True, text=True)
        holder.update(path=folder, shape=out.stdout.strip())
        register(s, folder, "Large")

    s = e2e.Session(build, setup=setup)
    try:
        folder = holder["path"]
        print(f"large book: {holder['shape']}")
        text = first_text(folder)
        openings = []
        for run in range(a.runs):
            entry = ws.wait_for(s, f".welcome-entry-open[title='{folder}']", 30)
            s.run(WATCH_OPENING, text)
            ws.tap(s, entry)
            e2e.wait_until(lambda: s.run("return window.__opened") is not None, 60, 0.02)
            openings.append(s.run("return window.__opened"))
            if run + 1 < a.runs:
                s.reload(20)
        print(f"opening from the welcome list until the editor shows its text: median"
              f" {median(openings):.1f} ms, best {min(openings):.1f} ms, worst {max(openings):.1f} ms"
              f" over {len(openings)} (target: under 100 ms)")

        # The searches are timed once the workspace has finished drawing itself after the
        # last opening (its panels with 1,200 chapters take a while); a reply that has to
        # wait for that measures the drawing, not the search.
        s.run_async(WAIT_QUIET)
        chapters = os.path.join(folder, "chapters")
        for query, options, flags in SEARCHES:
            args = {"projectPath": folder, "query": query, "options": {
                "case_sensitive": False, "whole_word": False, "regex": False, **options}}
            times, hits = [], 0
            for _ in range(a.runs):
                ms, hits = s.run_async(TIME_SEARCH, args)
                times.append(ms)
            rg = ripgrep_ms(flags, query, chapters, a.runs)
            rg_text = f"{rg:.1f} ms" if rg is not None else "not installed"
            print(f"search_project {query!r} {options or ''} ({hits} hits): median"
                  f" {median(times):.1f} ms through the bridge; rg {' '.join(flags)}: {rg_text}")
            parse_ms, size = s.run_async(TIME_PARSE, args)
            print(f"  of which the page's JSON.parse of the {size:,}-character reply: {parse_ms:.1f} ms")
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
