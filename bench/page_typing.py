#!/usr/bin/env python3
"""Typing latency inside the page: 200 characters typed into a 100,000-word chapter, each
measured from its key event to the next animation frame, beside the same keys typed into a
bare text area in the same window and run. Frames come at the display's refresh, so even a
key that costs nothing waits for the next one: the bare text area's figures are the bound
the editor is held to (targets: the editor's p95 at most the bare text area's plus 2 ms,
its worst key under two frames, 34 ms). Beside them is the time from the key event to the
first task after it: the key's own work, and the frame's drawing too when the frame comes
first (target: p95 under 8 ms in the editor). Prints the median, the 95th percentile and
the worst key of each; it reports and never fails on the figures.

    bench/page_typing.py --build build
    bench/page_typing.py --build build --words 25000 --codex 500 --revision

The second form types into a chapter of about 140 KB while the revision panel is shown and
500 codex entries of two terms each (a name and an alias) are looked for in the chapter.
`--runs N` opens a new window N times and prints each run's figures and a summary.

Runs itself under a D-Bus session and Xvfb when there is no display.
"""
import argparse
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(HERE), "tests", "e2e")
sys.path.insert(0, E2E)

import e2e  # noqa: E402
import window_bench  # noqa: E402

import test_new_user as ui  # noqa: E402

WORDS = 100_000
CHARS = 200
FRAME_MS = 16.7
P95_MARGIN_MS = 2.0
WORST_TARGET_MS = 34.0
WORK_TARGET_MS = 8.0
PAUSE_MS = 60

VOCABULARY = ("the lantern road wound north past the mill and the river where nobody had walked"
              " since winter she said nothing for a long time then laughed softly at the rain"
              " keeper of the old bridge counted coins by candlelight").split()


def entry_names(n):
    """`n` distinct two-word names and one-word aliases."""
    first = ["Ada", "Bram", "Cora", "Dane", "Elsa", "Finn", "Gwen", "Hugo", "Iris", "Jonas",
             "Kira", "Leo", "Mira", "Nils", "Orla", "Pim", "Quinn", "Rhea", "Soren", "Tova"]
    last = ["Ashdown", "Blackwood", "Crane", "Dunmore", "Everly", "Fairweather", "Greaves",
            "Holloway", "Ingram", "Jarrow", "Kestrel", "Lindqvist", "Marlowe", "Northcott",
            "Oakes", "Penrose", "Quill", "Ravensworth", "Sallow", "Thorne", "Underhill",
            "Vance", "Whitlock", "Yardley", "Zell"]
    out = []
    for i in range(n):
        name = f"{first[i % len(first)]} {last[(i // len(first)) % len(last)]}"
        if i >= len(first) * len(last):
            name += f" {i}"
        out.append((name, f"{last[(i // len(first)) % len(last)]}{i}"))
    return out


def chapter_text(words, names=()):
    """About `words` words of prose in paragraphs, with dialogue, emphasis and links; with
    `names`, every fourth paragraph mentions one of them."""
    rng = random.Random(7)
    out = ["# Chapter One", ""]
    written = 0
    n = 0
    while written < words:
        n += 1
        body = [rng.choice(VOCABULARY) for _ in range(95)]
        body[0] = body[0].capitalize()
        text = " ".join(body) + "."
        if n % 3 == 0:
            text += ' "Keep walking," she said.'
        if n % 5 == 0:
            text += " It was *very* late for [[Mara]]."
        if names and n % 4 == 0:
            text += f" {rng.choice(names)[rng.randrange(2)]} waited by the door."
        out += [text, ""]
        written += len(text.split())
    return "\n".join(out)


MEASURE = """
window.__latencies = [];
window.__work = [];
window.__measure = (e) => {
  const now = performance.now();
  // The event's own time when it is on the same clock, else the time it reached the page.
  const start = e.timeStamp > 0 && e.timeStamp <= now && now - e.timeStamp < 1000 ? e.timeStamp : now;
  requestAnimationFrame(() => window.__latencies.push(performance.now() - start));
  // The key's own work: up to the first task after the one that handled it.
  setTimeout(() => window.__work.push(performance.now() - start), 0);
};
arguments[0].addEventListener('keydown', window.__measure, true);
return true;
"""

# A text area with nothing of the page's own behind it, over the page. It keeps frames coming
# while keys come, as the editor does, so that both wait for the same refresh clock.
BARE_AREA = """
const area = document.createElement('textarea');
area.id = 'bench-bare-area';
area.style.cssText = 'position:fixed;left:40px;top:40px;width:600px;height:300px;z-index:2147483647;font:16px serif';
document.body.appendChild(area);
let keepUntil = 0, running = false;
const tick = () => {
  if (performance.now() < keepUntil) requestAnimationFrame(tick); else running = false;
};
area.addEventListener('keydown', () => {
  keepUntil = performance.now() + 1000;
  if (!running) { running = true; requestAnimationFrame(tick); }
}, true);
return true;
"""

KEYS = ("Some more words typed here to see the frame times. " * 4)[:CHARS]


def type_and_measure(s, target):
    """Types the keys into `target` (an element id) after clicking it; the key-to-frame and
    key's-work times in milliseconds."""
    s.run(MEASURE, {ui.ELEMENT: target})
    ui.click(s, target)
    # Keys a fast typist's distance apart, so that each is measured on its own. The driver
    # takes a while over each key on a loaded machine: a second a key at the most.
    ui.press_keys(s, KEYS, pause_ms=PAUSE_MS, timeout=30 + CHARS)
    e2e.wait_until(lambda: s.run("return Math.min(window.__latencies.length, window.__work.length)") >= CHARS, 30)
    got = s.run("arguments[0].removeEventListener('keydown', window.__measure, true);"
                " return [window.__latencies, window.__work]",
                {ui.ELEMENT: target})
    return got[0][:CHARS], got[1][:CHARS]


def run(build, length, codex, revision):
    s = e2e.Session(build)
    try:
        book, chapter = ui.make_book(s, "Benchmark Book")
        names = entry_names(codex)
        for name, alias in names:
            ok, entry = s.invoke("create_codex_entry", {"projectPath": book, "kind": "character", "name": name})
            if not ok:
                raise RuntimeError(f"create_codex_entry: {entry}")
            ok, entry = s.invoke("update_codex_entry", {"projectPath": book, "id": entry["id"],
                                                        "patch": {"aliases": [alias]}, "body": None})
            if not ok:
                raise RuntimeError(f"update_codex_entry: {entry}")
        text = chapter_text(length, names)
        with open(chapter, "w") as f:
            f.write(text)
        ui.open_folder(s, book)
        content = ui.wait_for(s, "//div[contains(@class,'cm-content')]")
        if revision:
            ui.click(s, ui.wait_for(s, "//button[@data-tab='revision']"))
            ui.wait_for(s, "//*[contains(@class,'revision')]")
        # The bare text area first, while the page is open and idle behind it; then the
        # editor, in the same window and the same minutes.
        s.run(BARE_AREA)
        bare = type_and_measure(s, ui.wait_for(s, "//textarea[@id='bench-bare-area']"))
        s.run("document.getElementById('bench-bare-area').remove(); return true")
        editor = type_and_measure(s, content)
    finally:
        s.close()
    return editor, bare, len(text.split())


def figures(values):
    """Median, 95th percentile and worst of `values`."""
    ordered = sorted(values)
    p95 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]
    return statistics.median(ordered), p95, ordered[-1]


def verdict(ok):
    return "met" if ok else "missed"


def report(editor, bare):
    """Prints one run's figures; whether each of the three targets was met."""
    (frames, work), (bare_frames, bare_work) = editor, bare
    rows = [("editor", frames, work), ("bare text area", bare_frames, bare_work)]
    heads = ("key event to next frame", "the key's own work")
    print(f"page_typing: {'':16} {heads[0]:>30}   {heads[1]:>30}")
    print(f"page_typing: {'':16}" + f" {'median':>9} {'p95':>9} {'worst':>10}  " * 2)
    for name, f, w in rows:
        fm, fp, fw = figures(f)
        wm, wp, ww = figures(w)
        print(f"page_typing: {name:16} {fm:9.2f} {fp:9.2f} {fw:10.2f}   {wm:9.2f} {wp:9.2f} {ww:10.2f}")
    _, p95, worst = figures(frames)
    _, bare_p95, _ = figures(bare_frames)
    _, work_p95, _ = figures(work)
    met = (p95 <= bare_p95 + P95_MARGIN_MS, worst < WORST_TARGET_MS, work_p95 < WORK_TARGET_MS)
    print(f"page_typing: targets: p95 at most the bare text area's + {P95_MARGIN_MS:.0f} ms"
          f" ({p95:.2f} against {bare_p95 + P95_MARGIN_MS:.2f}): {verdict(met[0])};"
          f" worst under {WORST_TARGET_MS:.0f} ms: {verdict(met[1])};"
          f" the key's own work p95 under {WORK_TARGET_MS:.0f} ms: {verdict(met[2])}")
    slow = [f"{i}:{v:.0f}" for i, v in enumerate(frames) if v >= FRAME_MS]
    print(f"page_typing: editor keys over one frame (index:ms): {' '.join(slow) or 'none'}")
    return met


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--words", type=int, default=WORDS, help="the chapter's length")
    parser.add_argument("--codex", type=int, default=0, help="codex entries of two terms each")
    parser.add_argument("--revision", action="store_true", help="type with the revision panel shown")
    parser.add_argument("--runs", type=int, default=1, help="windows opened one after another")
    a = parser.parse_args()
    window_bench.rerun_under_display()
    shown = f", {a.codex} codex entries" if a.codex else ""
    shown += ", revision panel shown" if a.revision else ""
    results = []
    for n in range(max(1, a.runs)):
        started = time.time()
        editor, bare, words = run(os.path.abspath(a.build), a.words, a.codex, a.revision)
        if not editor[0] or not bare[0]:
            print("page_typing: no key events were measured")
            return 1
        run_name = f"run {n + 1} of {a.runs}: " if a.runs > 1 else ""
        print(f"page_typing: {run_name}{len(editor[0])} keys into a {words}-word chapter{shown},"
              f" and into a bare text area ({time.time() - started:.1f} s run)")
        results.append((editor, bare, report(editor, bare)))
    if len(results) > 1:
        print("page_typing: summary (ms): run, editor p95 / worst / own work p95, bare text area p95")
        for n, (editor, bare, _) in enumerate(results):
            print(f"page_typing:   {n + 1}: {figures(editor[0])[1]:.2f} / {figures(editor[0])[2]:.2f}"
                  f" / {figures(editor[1])[1]:.2f}, {figures(bare[0])[1]:.2f}")
        counts = [sum(1 for r in results if r[2][i]) for i in range(3)]
        print(f"page_typing: targets met in runs of {len(results)}: p95 {counts[0]}, worst {counts[1]},"
              f" own work {counts[2]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
