#!/usr/bin/env python3
"""Typing latency inside the page: 200 characters typed into a 100,000-word chapter, each
measured from its key event to the next animation frame. Prints the median, the 95th
percentile and the worst key (targets: median and p95 under 16 ms, worst under 50 ms), and
beside them the time from the key event to the first task after it: the key's own work, and
the frame's drawing too when the frame comes first (the editor keeps frames coming while the
author types). It reports and never fails on the figures.

    bench/page_typing.py --build build
    bench/page_typing.py --build build --words 25000 --codex 500 --revision

The second form types into a chapter of about 140 KB while the revision panel is shown and
500 codex entries of two terms each (a name and an alias) are looked for in the chapter.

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
TARGET_MS = 16.0
WORST_TARGET_MS = 50.0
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
const content = document.querySelector('.cm-content');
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
content.addEventListener('keydown', window.__measure, true);
return true;
"""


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
        ui.click(s, content)
        s.run(MEASURE)
        # Keys a fast typist's distance apart, so that each is measured on its own.
        ui.press_keys(s, ("Some more words typed here to see the frame times. " * 4)[:CHARS],
                      pause_ms=PAUSE_MS)
        e2e.wait_until(lambda: s.run("return window.__latencies.length") >= CHARS, 30)
        got = s.run("return window.__latencies")
        work = s.run("return window.__work")
    finally:
        s.close()
    return got, work, len(text.split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--words", type=int, default=WORDS, help="the chapter's length")
    parser.add_argument("--codex", type=int, default=0, help="codex entries of two terms each")
    parser.add_argument("--revision", action="store_true", help="type with the revision panel shown")
    a = parser.parse_args()
    window_bench.rerun_under_display()
    started = time.time()
    latencies, work, words = run(os.path.abspath(a.build), a.words, a.codex, a.revision)
    latencies = latencies[:CHARS]
    if not latencies:
        print("page_typing: no key events were measured")
        return 1
    ordered = sorted(latencies)
    median = statistics.median(ordered)
    p95 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]
    shown = f", {a.codex} codex entries" if a.codex else ""
    shown += ", revision panel shown" if a.revision else ""
    print(f"page_typing: {len(latencies)} keys into a {words}-word chapter{shown}"
          f" ({time.time() - started:.1f} s run)")
    def verdict(value, target):
        return "met" if value < target else "missed"
    print(f"page_typing: key event to next frame: median {median:.2f} ms, p95 {p95:.2f} ms,"
          f" max {ordered[-1]:.2f} ms (targets: median under {TARGET_MS:.0f} ms:"
          f" {verdict(median, TARGET_MS)}; p95 under {TARGET_MS:.0f} ms: {verdict(p95, TARGET_MS)};"
          f" worst under {WORST_TARGET_MS:.0f} ms: {verdict(ordered[-1], WORST_TARGET_MS)})")
    if work:
        done = sorted(work[:CHARS])
        print(f"page_typing: key event to the first task after it (its work, and the frame's when that came first):"
              f" median {statistics.median(done):.2f} ms,"
              f" p95 {done[min(len(done) - 1, int(len(done) * 0.95))]:.2f} ms")
    slow = [f"{i}:{v:.0f}" for i, v in enumerate(latencies) if v >= TARGET_MS]
    print(f"page_typing: keys over one frame (index:ms): {' '.join(slow) or 'none'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
