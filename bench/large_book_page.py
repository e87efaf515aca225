#!/usr/bin/env python3
"""The large book (1,200 chapters in 66 parts, about 800,000 words, written by
build/bench/tamsel_gen_book --large; --book kjv: a book of the King James Bible's shape,
1,189 chapters in 66 parts and about 800,000 words in numbered verses; --input FOLDER: a
book of one's own, copied first), or a book --times N as large, through the real window, in
one run:

- opening the book from the welcome list: from the pointer press until the editor shows the
  first chapter's text (target: under 100 ms), and until the window is idle (the book's
  total shown in the sidebar, then no change to the page and no late timer for 1.5 s;
  target: under 500 ms at 1x, 3 s at 10x), and until the sidebar shows the book's total;
  the first opening (the program has not seen
  the book) and the median of the openings after it (the page is reloaded to the welcome
  list between them);
- the processor time the window's processes (the program and the engine's) take while the
  open book lies untouched, as a share of one core, while its caret blinks and over
  --idle-seconds once the caret rests (target: under 1 %);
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
- how long other bridge calls wait for their answers while an export (docx), a search and
  a replace (every "lamb" with itself) run: a registry call (list_projects), a book call
  (read_writing_stats) and an apart call (read_app_settings), each in turn
  (target: within 100 ms).

    bench/large_book_page.py --build build [--runs 9] [--openings N] [--times 10]
                             [--book large|kjv | --input FOLDER]

Prints the figures; it reports and never fails on them, and a figure it could not take is
reported as missing. Runs itself under a D-Bus session and Xvfb when there is no display.
"""
import argparse
import json
import os
import shutil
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
# shows the first chapter (a line starting with 24 characters of its text, wherever the
# editor reopens it: at the saved position on a later opening), and the last moment the page
# was busy (a change to its content or a timer 50 ms late) before it has been quiet for
# 1.5 s with the sidebar's total showing `total` (any total when it is null).
WATCH_OPENING = """
const [chapterText, total] = arguments;
const shows = (c) => [...c.querySelectorAll('.cm-line')].some((l) => {
  // The line's start: the editor draws a paragraph's word count after its text.
  const t = l.textContent.trim();
  return t.length >= 24 && chapterText.includes(t.slice(0, 24));
});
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
  if (start !== null && window.__opened === null && c && shows(c))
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
  const digits = shown ? shown.textContent.replace(/[^0-9]/g, '') : '';
  const counted = total === null ? /[1-9]/.test(digits) : digits.endsWith(total);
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

# Starts a long command and, until it answers, asks each of the other calls in turn again
# and again, timing each answer; per call: [name, answered, longest, median, error].
PROBE = """
const [name, args, probes] = arguments;
const t0 = performance.now();
let done = false, failed = null;
window.__TAMSEL__.invoke(name, args).then(() => { done = true; }, (e) => { done = true; failed = String(e); });
const waits = probes.map(() => []);
const errors = probes.map(() => null);
while (!done) {
  for (let i = 0; i < probes.length && !done; i++) {
    const p0 = performance.now();
    try {
      await window.__TAMSEL__.invoke(probes[i][1], probes[i][2]);
    } catch (e) {
      errors[i] = String(e);
    }
    waits[i].push(performance.now() - p0);
  }
  await new Promise((r) => setTimeout(r, 5));
}
const each = probes.map((p, i) => {
  const w = waits[i].sort((a, b) => a - b);
  return [p[0], w.length, w.length ? w[w.length - 1] : null, w.length ? w[Math.floor(w.length / 2)] : null, errors[i]];
});
return [performance.now() - t0, each, failed];
"""


# How long an opening may take to become idle before the run goes on without that figure
# (--idle-wait).
IDLE_WAIT_S = 120


def set_idle_wait(seconds):
    global IDLE_WAIT_S
    IDLE_WAIT_S = seconds


def median(values):
    return statistics.median(sorted(values))


def ms_text(values, digits=0):
    """The first of the figures and the median of the others, in milliseconds; a figure not
    taken is reported as missing."""
    def one(v):
        return f"{v:.{digits}f} ms" if v is not None else f"missing (not within {IDLE_WAIT_S} s)"
    if not values:
        return "missing"
    later = [v for v in values[1:] if v is not None]
    text = f"first {one(values[0])}"
    if later:
        text += f", median of the {len(later)} after it {median(later):.{digits}f} ms"
    missed = sum(1 for v in values[1:] if v is None)
    if missed:
        text += f", {missed} after it missing"
    return text


def chapter_files(folder):
    """The chapter files of the book's structure, in order."""
    with open(os.path.join(folder, "project.json")) as f:
        todo = list(json.load(f)["structure"])
    files = []
    while todo:
        node = todo.pop(0)
        if node.get("type") == "part":
            todo[:0] = node.get("children", [])
        elif node.get("file"):
            files.append(node["file"])
    return files


def copy_book(source, folder, times):
    """The book at `source` copied to `folder`, its chapters `times` times over (the copies
    are new chapter files, in new parts after the book's own)."""
    shutil.copytree(source, folder, ignore=shutil.ignore_patterns(".tamsel"))
    if times <= 1:
        return
    path = os.path.join(folder, "project.json")
    with open(path) as f:
        project = json.load(f)
    own = project["structure"]

    def copied(node, n):
        node = json.loads(json.dumps(node))
        if node.get("type") == "part":
            node["title"] = f"{node.get('title', '')} ({n})"
            node["children"] = [copied(c, n) for c in node.get("children", [])]
        elif node.get("file"):
            base, ext = os.path.splitext(node["file"])
            new = f"{base}-copy{n}{ext}"
            shutil.copyfile(os.path.join(source, node["file"]), os.path.join(folder, new))
            node["file"] = new
            for key in ("id",):
                if key in node:
                    node[key] = f"{node[key]}-copy{n}"
        return node

    for n in range(2, times + 1):
        project["structure"] += [copied(node, n) for node in own]
    with open(path, "w") as f:
        json.dump(project, f)


def cpu_ticks(root):
    """Processor time (user and system, in clock ticks) of the process and each process
    under it, by name."""
    out = {}
    for pid in [root, *e2e.descendants(root)]:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat.rsplit(")", 1)[1].split()
        out[f"{name}[{pid}]"] = int(fields[11]) + int(fields[12])
    return out


def idle_cpu_text(s, seconds):
    """The share of one core the window's processes take over `seconds` while nothing is
    done to the page, in total and per process."""
    tick = os.sysconf("SC_CLK_TCK")
    before = cpu_ticks(s.pid())
    time.sleep(seconds)
    after = cpu_ticks(s.pid())
    used = {k: (after[k] - before.get(k, 0)) / tick for k in after}
    total = sum(used.values())
    parts = ", ".join(f"{k} {100 * v / seconds:.1f} %" for k, v in sorted(used.items(), key=lambda kv: -kv[1]) if v > 0)
    return f"{100 * total / seconds:.2f} % of a core over {seconds} s ({parts or 'no process used any'})"


def ripgrep_ms(flags, query, folder, runs):
    if subprocess.run(["sh", "-c", "command -v rg"], capture_output=True).returncode != 0:
        return None
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(["rg", "--no-config", *flags, query, folder], stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - t0) * 1000)
    return median(times)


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
    parser.add_argument("--idle-seconds", type=int, default=10, help="seconds the untouched open book's processor use is measured")
    parser.add_argument("--times", type=int, default=1, help="a book this many times as large (10: the 10x book)")
    parser.add_argument("--book", choices=["large", "kjv"], default="large", help="the generated book's shape")
    parser.add_argument("--input", help="a book folder of one's own in place of a generated one (copied first)")
    parser.add_argument("--generator", help="the book generator (default: BUILD/bench/tamsel_gen_book)")
    a = parser.parse_args()
    set_idle_wait(a.idle_wait)
    window_bench.rerun_under_display()
    build = os.path.abspath(a.build)
    generator = a.generator or os.path.join(build, "bench", "tamsel_gen_book")
    holder = {}

    def setup(s):
        folder = os.path.join(s.home, "books", "Large")
        if a.input:
            copy_book(os.path.abspath(a.input), folder, a.times)
            holder.update(path=folder, shape=f"{len(chapter_files(folder))} chapters from {a.input}", total=None)
        else:
            scale = ["--times", str(a.times)] if a.times > 1 else []
            out = subprocess.run([generator, folder, f"--{a.book}", *scale], check=True, capture_output=True, text=True)
            shape = out.stdout.strip()
            holder.update(path=folder, shape=shape, total=shape.rsplit(" ", 2)[-2])
        register(s, folder, "Large")

    s = e2e.Session(build, setup=setup)
    try:
        folder = holder["path"]
        size = chapter_bytes(folder)
        total = holder["total"]
        print(f"{a.input or a.book} book x{a.times}: {holder['shape']}, {size / 1e6:.1f} MB of chapter files", flush=True)
        with open(os.path.join(folder, chapter_files(folder)[0])) as f:
            first_chapter = f.read()
        ws.wait_for(s, f".welcome-entry-open[title='{folder}']", 30)
        empty = settled_memory_kib(s)
        openings, idles, counts, opened_memory, idle_cpu = [], [], [], None, None
        count = a.openings or a.runs
        for run in range(count):
            entry = ws.wait_for(s, f".welcome-entry-open[title='{folder}']", 30)
            s.run(WATCH_OPENING, first_chapter, total)
            ws.tap(s, entry)
            e2e.wait_until(lambda: s.run("return window.__idle") is not None, IDLE_WAIT_S, 0.05)
            openings.append(s.run("return window.__opened"))
            idles.append(s.run("return window.__idle"))
            counts.append(s.run("return window.__counted"))
            if run == 0:
                # While the caret still blinks, then once it rests (10 s after the opening
                # put it in place).
                clicked = time.monotonic()
                idle_cpu = [idle_cpu_text(s, min(a.idle_seconds, 8))]
                time.sleep(max(0.0, 11 - (time.monotonic() - clicked)))
                idle_cpu.append(idle_cpu_text(s, a.idle_seconds))
                opened_memory = settled_memory_kib(s)
            if run + 1 < count:
                s.reload(20)
        print(f"opening from the welcome list until the editor shows the first chapter: {ms_text(openings, 1)}"
              f" (target: under 100 ms)")
        print(f"opening until the window is idle with the book's total shown (click to idle): {ms_text(idles)}"
              f" (target: under 500 ms at 1x and 3 s at 10x)")
        print(f"  of which until the sidebar shows the book's total: {ms_text(counts)}")
        print(f"the untouched open book after the first opening, its caret blinking: {idle_cpu[0]}")
        print(f"  and once its caret rests: {idle_cpu[1]} (target: under 1 %)")
        grown = (opened_memory[0] - empty[0]) * 1024
        program = (opened_memory[1] - empty[1]) * 1024
        print(f"the window's memory after the first opening: {grown / 1e6:.1f} MB above the empty window's"
              f" {empty[0] * 1024 / 1e6:.1f} MB, {grown / size:.1f}x the chapter files' bytes (target: at most 4x);"
              f" of which the program's own process {program / 1e6:.1f} MB ({program / size:.1f}x), its web"
              f" processes {(grown - program) / 1e6:.1f} MB ({(grown - program) / size:.1f}x)", flush=True)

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
            rg_text = f"{rg:.1f} ms, ratio {bare[query] / rg:.2f}x" if rg else "missing (rg not installed)"
            print(f"search_project {query!r} {options or ''} ({hits} hits): median"
                  f" {bare[query]:.1f} ms through the bridge; rg {' '.join(flags)}: {rg_text}"
                  f" (target: at most {'0.3x' if a.times == 1 else '0.5x'})")
            parse_ms, chars = s.run_async(TIME_PARSE, args)
            print(f"  of which the page's JSON.parse of the {chars:,}-character reply: {parse_ms:.1f} ms", flush=True)

        # The find panel, driven with real keys.
        ws.keys(s, CONTROL, SHIFT, "F")
        if e2e.wait_until(lambda: ws.find(s, ".find-panel"), 10) is None:
            print("find panel: missing (the panel did not open)")
        else:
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
                    got = s.run("return window.__panel")
                    if got is not None:
                        times.append(got[0])
                        shown = got[1]
                    s.run_async(WAIT_QUIET)
                if not times:
                    print(f"find panel {query!r} {options or ''}: missing (no hits drawn within 60 s)")
                    continue
                panel = median(times)
                print(f"find panel {query!r} {options or ''}: median {panel:.1f} ms from Enter to the hits drawn"
                      f" ({shown} rows, {len(times)} of {a.runs} searches), {panel / bare[query]:.2f}x the bare"
                      f" search (target: within 1.2x)", flush=True)
            ws.keys(s, ws.ESCAPE)
        s.run_async(WAIT_QUIET)

        # Other calls while long commands run (a replace of the 10x book takes longer than
        # the driver's usual script limit).
        s.request("POST", f"/session/{s.sid}/timeouts", {"script": 300000})
        probes = [["a registry call (list_projects)", "list_projects", {}],
                  ["a book call (read_writing_stats)", "read_writing_stats", {"projectPath": folder}],
                  ["an apart call (read_app_settings)", "read_app_settings", {}]]
        for what, name, args in [
                ("an export (docx)", "export_project", {"projectPath": folder, "format": "docx"}),
                ("a search ('the')", "search_project", {"projectPath": folder, "query": "the"}),
                ("a replace (every 'lamb' with itself)", "replace_project", {
                    "projectPath": folder, "query": "lamb", "replacement": "lamb",
                    "options": {"case_sensitive": True, "whole_word": False, "regex": False}})]:
            try:
                ms, each, failed = s.run_async(PROBE, name, args, probes)
            except Exception as e:  # noqa: BLE001 - a figure not taken is reported, not raised
                print(f"other calls during {what}: missing ({e})")
                continue
            print(f"other calls during {what} ({ms:.0f} ms){': it failed: ' + failed if failed else ''}:")
            for call, n, worst, mid, error in each:
                worst_text = f"longest {worst:.1f} ms, median {mid:.1f} ms" if n else "none asked in time"
                print(f"  {call}: {n} answered, {worst_text}{' (error: ' + error + ')' if error else ''}"
                      f" (target: within 100 ms)", flush=True)
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
