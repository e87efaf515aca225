#!/usr/bin/env python3
"""The large book (1,200 chapters in 66 parts, about 800,000 words, written by
build/bench/tamsel_gen_book --large), or a book --times N as large, through the real
window, in one run:

- opening the book from the welcome list: from the pointer press until the editor shows the
  first chapter's text (target: under 100 ms), and until the window is idle (the book's
  total shown in the sidebar, then no change to the page and no late timer for 1.5 s;
  target: under 500 ms at 1x, 3 s at 10x), and until the sidebar shows the book's total;
  the first opening (the program has not seen
  the book) and the median of the openings after it (the page is reloaded to the welcome
  list between them);
- the window's memory (the proportional set size of the program and its web processes)
  after the first opening, above the empty window's, as a multiple of the chapter files'
  bytes (target: at most 4x);
- search_project through the page's bridge, measured around the call inside the page, for
  "lamb" (every chapter read), "the" (stops at the hit cap) and whole word "light", each
  beside ripgrep over the same chapter files, as a ratio to ripgrep (target: at most 0.3x
  at 1x, 0.5x at 10x), medians of --runs, once the open workspace has settled;
- the find panel's whole search for the same queries, typed into the real panel with real
  keys, from the Enter key to the commit that shows the hits with their matched text,
  beside the bare search (target: within 1.2x);
- how long another bridge call (read_app_settings, which needs no file) waits for its
  answer while an export (docx), a search and a replace (every "lamb" with itself) run
  (target: within 100 ms).

    bench/large_book_page.py --build build [--runs 9] [--openings N] [--times 10]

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
from test_session import CONTROL, ELEMENT, SHIFT, register  # noqa: E402

SEARCHES = [("lamb", {}, ["-c", "-i", "-F"]),
            ("the", {}, ["-c", "-i", "-F"]),
            ("light", {"whole_word": True}, ["-c", "-i", "-w"])]

# Watches one opening from the press on the welcome entry: the frame in which the editor
# holds `text`, and the last moment the page was busy (a change to its content or a timer
# 50 ms late) before it has been quiet for 1.5 s with the sidebar's total showing `total`.
WATCH_OPENING = """
const [text, total] = arguments;
window.__opened = null;
window.__counted = null;
window.__idle = null;
let start = null;
let busy = 0;
document.addEventListener('pointerdown', (e) => {
  if (start === null && e.target.closest('.welcome-entry-open')) start = busy = performance.now();
}, true);
new MutationObserver(() => { if (start !== null) busy = performance.now(); })
  .observe(document.body, {childList: true, characterData: true, subtree: true});
const poll = () => {
  const c = document.querySelector('.cm-content');
  if (start !== null && window.__opened === null && c && c.textContent.includes(text))
    window.__opened = performance.now() - start;
  if (window.__opened === null) requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
let last = performance.now();
const tick = () => {
  const now = performance.now();
  if (start !== null && now - last > 60) busy = now;
  last = now;
  const shown = document.querySelector('[data-testid=sidebar-totals]');
  const counted = shown && shown.textContent.replace(/[^0-9]/g, '').endsWith(total);
  if (counted && window.__counted === null) window.__counted = now - start;
  if (start !== null && window.__opened !== null && counted && now - busy > 1500) {
    window.__idle = busy - start;
    return;
  }
  setTimeout(tick, 10);
};
setTimeout(tick, 10);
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

# Times the find panel's next search: from the Enter key in its field to the commit that
# draws its hits (the results' search round moves on in the same commit).
WATCH_PANEL = """
window.__panel = null;
const panel = document.querySelector('.find-panel');
const field = panel.querySelector('input');
const results = panel.querySelector('[data-testid=find-results]');
const round = results.dataset.searchRound;
let start = null;
field.addEventListener('keydown', (e) => { if (e.key === 'Enter' && start === null) start = performance.now(); },
                       {capture: true, once: true});
const seen = new MutationObserver(() => {
  if (start === null || results.dataset.searchRound === round) return;
  window.__panel = [performance.now() - start, panel.querySelectorAll('.find-hit').length];
  seen.disconnect();
});
seen.observe(results, {attributes: true, attributeFilter: ['data-search-round']});
return true;
"""

# Starts a long command and, until it answers, asks read_app_settings again and again,
# timing each answer.
PROBE = """
const [name, args] = arguments;
const t0 = performance.now();
let done = false, failed = null;
window.__TAMSEL__.invoke(name, args).then(() => { done = true; }, (e) => { done = true; failed = String(e); });
const waits = [];
while (!done) {
  const p0 = performance.now();
  await window.__TAMSEL__.invoke('read_app_settings', {});
  waits.push(performance.now() - p0);
  await new Promise((r) => setTimeout(r, 5));
}
waits.sort((a, b) => a - b);
return [performance.now() - t0, waits.length, waits.length ? waits[waits.length - 1] : null,
        waits.length ? waits[Math.floor(waits.length / 2)] : null, failed];
"""


# How long an opening may take to become idle before the run goes on without that figure
# (--idle-wait).
IDLE_WAIT_S = 600


def set_idle_wait(seconds):
    global IDLE_WAIT_S
    IDLE_WAIT_S = seconds


def median(values):
    return statistics.median(sorted(values))


def ms_text(values):
    """The first of the figures and the median of the others, in milliseconds."""
    def one(v):
        return f"{v:.0f} ms" if v is not None else f"not within {IDLE_WAIT_S} s"
    later = [v for v in values[1:] if v is not None]
    text = f"first {one(values[0])}"
    if later:
        text += f", median of the {len(later)} after it {median(later):.0f} ms"
    return text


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


def chapter_bytes(folder):
    chapters = os.path.join(folder, "chapters")
    return sum(os.path.getsize(os.path.join(chapters, n)) for n in os.listdir(chapters))


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory_kib(root):
    """The proportional set size of the process tree and of the process alone, in KiB."""
    return sum(pss_kib(pid) for pid in [root, *e2e.descendants(root)]), pss_kib(root)


def settled_memory_kib(s):
    """The tree's memory (and the program's own) once the page is quiet and its garbage
    collected."""
    s.run_async(WAIT_QUIET)
    s.run_async(window_bench.COLLECT)
    return memory_kib(s.pid())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--openings", type=int, help="openings to time (default: --runs)")
    parser.add_argument("--idle-wait", type=int, default=IDLE_WAIT_S, help="seconds an opening may take to become idle")
    parser.add_argument("--times", type=int, default=1, help="a book this many times as large (10: the 10x book)")
    parser.add_argument("--generator", help="the book generator (default: BUILD/bench/tamsel_gen_book)")
    a = parser.parse_args()
    set_idle_wait(a.idle_wait)
    window_bench.rerun_under_display()
    build = os.path.abspath(a.build)
    generator = a.generator or os.path.join(build, "bench", "tamsel_gen_book")
    holder = {}

    def setup(s):
        folder = os.path.join(s.home, "books", "Large")
        scale = ["--times", str(a.times)] if a.times > 1 else []
        out = subprocess.run([generator, folder, "--large", *scale], check=True, capture_output=True, text=True)
        holder.update(path=folder, shape=out.stdout.strip())
        register(s, folder, "Large")

    s = e2e.Session(build, setup=setup)
    try:
        folder = holder["path"]
        size = chapter_bytes(folder)
        total = holder["shape"].rsplit(" ", 2)[-2]
        print(f"large book x{a.times}: {holder['shape']}, {size / 1e6:.1f} MB of chapter files")
        text = first_text(folder)
        ws.wait_for(s, f".welcome-entry-open[title='{folder}']", 30)
        empty = settled_memory_kib(s)
        openings, idles, counts, opened_memory = [], [], [], None
        for run in range(a.openings or a.runs):
            entry = ws.wait_for(s, f".welcome-entry-open[title='{folder}']", 30)
            s.run(WATCH_OPENING, text, total)
            ws.tap(s, entry)
            e2e.wait_until(lambda: s.run("return window.__idle") is not None, IDLE_WAIT_S, 0.05)
            openings.append(s.run("return window.__opened"))
            idles.append(s.run("return window.__idle"))
            counts.append(s.run("return window.__counted"))
            if run == 0:
                opened_memory = settled_memory_kib(s)
            if run + 1 < (a.openings or a.runs):
                s.reload(20)
        later = f", median of the {len(openings) - 1} after it {median(openings[1:]):.1f} ms" if len(openings) > 1 else ""
        print(f"opening from the welcome list until the editor shows its text: first {openings[0]:.1f} ms{later}"
              f" (target: under 100 ms)")
        print(f"opening until the window is idle with the book's total shown: {ms_text(idles)}"
              f" (target: under 500 ms at 1x and 3 s at 10x)")
        print(f"  of which until the sidebar shows the book's total: {ms_text(counts)}")
        grown = (opened_memory[0] - empty[0]) * 1024
        program = (opened_memory[1] - empty[1]) * 1024
        print(f"the window's memory after the first opening: {grown / 1e6:.1f} MB above the empty window's"
              f" {empty[0] * 1024 / 1e6:.1f} MB, {grown / size:.1f}x the chapter files' bytes (target: at most 4x);"
              f" of which the program's own process {program / 1e6:.1f} MB ({program / size:.1f}x), its web"
              f" processes {(grown - program) / 1e6:.1f} MB ({(grown - program) / size:.1f}x)")

        # The searches are timed once the workspace has finished drawing itself after the
        # last opening (its panels with 1,200 chapters take a while); a reply that has to
        # wait for that measures the drawing, not the search.
        s.run_async(WAIT_QUIET)
        chapters = os.path.join(folder, "chapters")
        bare = {}
        for query, options, flags in SEARCHES:
            args = {"projectPath": folder, "query": query, "options": {
                "case_sensitive": False, "whole_word": False, "regex": False, **options}}
            times, hits = [], 0
            for _ in range(a.runs):
                ms, hits = s.run_async(TIME_SEARCH, args)
                times.append(ms)
            bare[query] = median(times)
            rg = ripgrep_ms(flags, query, chapters, a.runs)
            rg_text = f"{rg:.1f} ms, ratio {bare[query] / rg:.2f}x" if rg is not None else "not installed"
            print(f"search_project {query!r} {options or ''} ({hits} hits): median"
                  f" {bare[query]:.1f} ms through the bridge; rg {' '.join(flags)}: {rg_text}"
                  f" (target: at most {'0.3x' if a.times == 1 else '0.5x'})")
            parse_ms, chars = s.run_async(TIME_PARSE, args)
            print(f"  of which the page's JSON.parse of the {chars:,}-character reply: {parse_ms:.1f} ms")

        # The find panel, driven with real keys.
        ws.keys(s, CONTROL, SHIFT, "F")
        ws.wait_for(s, ".find-panel")
        for query, options, _ in SEARCHES:
            field = ws.wait_for(s, ".find-panel input")
            ws.tap(s, field)
            ws.keys(s, CONTROL, "a")
            ws.type_text(s, query)
            whole = s.run("return document.querySelectorAll('.find-options input')[1].checked")
            if whole != bool(options.get("whole_word")):
                ws.tap(s, s.request("POST", f"/session/{s.sid}/elements", {
                    "using": "css selector", "value": ".find-options input"})["value"][1][ELEMENT])
                ws.tap(s, field)
            times, shown = [], 0
            for _ in range(a.runs):
                s.run(WATCH_PANEL)
                ws.keys(s, ws.ENTER)
                e2e.wait_until(lambda: s.run("return window.__panel") is not None, 60, 0.01)
                ms, shown = s.run("return window.__panel")
                times.append(ms)
                s.run_async(WAIT_QUIET)
            panel = median(times)
            print(f"find panel {query!r} {options or ''}: median {panel:.1f} ms from Enter to the hits drawn"
                  f" ({shown} rows), {panel / bare[query]:.2f}x the bare search (target: within 1.2x)")
        ws.keys(s, ws.ESCAPE)
        s.run_async(WAIT_QUIET)

        # Another call while long commands run (a replace of the 10x book takes longer than
        # the driver's usual script limit).
        s.request("POST", f"/session/{s.sid}/timeouts", {"script": 300000})
        for what, name, args in [
                ("an export (docx)", "export_project", {"projectPath": folder, "format": "docx"}),
                ("a search ('the')", "search_project", {"projectPath": folder, "query": "the"}),
                ("a replace (every 'lamb' with itself)", "replace_project", {
                    "projectPath": folder, "query": "lamb", "replacement": "lamb",
                    "options": {"case_sensitive": True, "whole_word": False, "regex": False}})]:
            ms, n, worst, mid, failed = s.run_async(PROBE, name, args)
            if failed:
                print(f"  {what} failed: {failed}")
            worst_text = f"longest {worst:.1f} ms, median {mid:.1f} ms" if n else "none asked in time"
            print(f"another call during {what} ({ms:.0f} ms): {n} answered, {worst_text} (target: within 100 ms)")
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
