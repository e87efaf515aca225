#!/usr/bin/env python3
"""The plan mode on a 300-chapter book (12 parts of 25 chapters, about 1,700 words each; 50
threads and 100 characters spread over the chapters):

- the overview's scan of every chapter: from Ctrl+2 to the header showing the whole book's
  words (target: under 2 s), with clicks on the page answered meanwhile (each click measured
  from its press to the next animation frame);
- the threads view's first render: from the click on its tab to the frame that shows all
  thread rows (target: under 200 ms);
- a freeform drag on the corkboard with 300 cards: each pointer move measured to its next
  animation frame (target: median under 16 ms).

    bench/plan_page.py --build build

Prints the figures; it reports and never fails on them. Runs itself under a D-Bus session
and Xvfb when there is no display.
"""
import argparse
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import e2e  # noqa: E402
import window_bench  # noqa: E402
import test_workspace as ws  # noqa: E402
from test_session import chapter, make_project, register  # noqa: E402
from workspace_page import prose, report  # noqa: E402

CHAPTERS, PER_PART, WORDS = 300, 25, 1700
THREADS, CHARACTERS = 50, 100


def write_book(s):
    rng = random.Random(2)
    folder = os.path.join(s.home, "books", "Big")
    texts, structure = {}, []
    threads = [f"Thread {k}" for k in range(THREADS)]
    people = [f"Person {k}" for k in range(CHARACTERS)]
    for p in range(CHAPTERS // PER_PART):
        children = []
        for c in range(PER_PART):
            n = p * PER_PART + c + 1
            file = f"chapters/{n:03d}-chapter-{n}.md"
            texts[file] = f"# Chapter {n}\n\n{prose(rng, WORDS)}\n"
            node = chapter(f"Chapter {n}", file)
            node["threads"] = rng.sample(threads, 4)
            node["characters"] = rng.sample(people, 6)
            node["tension"] = rng.randint(0, 10)
            children.append(node)
        structure.append({"type": "part", "title": f"Part {p + 1}", "children": children})
    make_project(folder, "Big", structure, texts)
    register(s, folder, "Big")
    return folder


CLICK_TO_FRAME = """
window.__clicks = [];
document.addEventListener('pointerdown', () => {
  const start = performance.now();
  requestAnimationFrame(() => window.__clicks.push(performance.now() - start));
}, true);
return true;
"""

FIRST_RENDER = """
const [tab, rows, want] = arguments;
window.__render = null;
document.querySelector(tab).addEventListener('click', () => {
  const start = performance.now();
  const done = () => {
    if (document.querySelectorAll(rows).length >= want) window.__render = performance.now() - start;
    else requestAnimationFrame(done);
  };
  requestAnimationFrame(done);
}, {capture: true, once: true});
return true;
"""

MOVE_TO_FRAME = """
window.__moves = [];
document.addEventListener('pointermove', () => {
  const start = performance.now();
  requestAnimationFrame(() => window.__moves.push(performance.now() - start));
}, true);
return true;
"""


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
        e2e.wait_until(lambda: "Keep walking" in (ws.editor_text(s) or ""), 20)

        # The overview's scan, with clicks on the page meanwhile. The book has no word target,
        # so the manuscript figure reads "Reading manuscript…" until the scan is done.
        s.run(CLICK_TO_FRAME)
        figure = "const e = document.querySelector('.dash-figure:nth-child(3) .dash-figure-sub'); return e && e.textContent;"
        start = time.monotonic()
        ws.keys(s, ws.CONTROL, "2")
        heading = ws.wait_for(s, ".dash-heading", 10)
        while time.monotonic() - start < 60 and s.run(figure) != f"{CHAPTERS} chapters":
            ws.tap(s, heading)
        elapsed = (time.monotonic() - start) * 1000
        line = s.run("return document.querySelector('[data-testid=plan-header-line]').textContent")
        print(f"overview scan of {CHAPTERS} chapters: {elapsed:.0f} ms"
              f" (target: under 2000 ms: {'met' if elapsed < 2000 else 'missed'}); header: {line!r}")
        presses = s.run("return window.__clicks")
        if presses:
            report("clicks during the scan (press to frame)", presses, 100)

        # The threads view's first render.
        s.run(FIRST_RENDER, "[data-plan-view=threads]", "[data-thread-row]", THREADS)
        ws.tap(s, ws.wait_for(s, "[data-plan-view=threads]"))
        e2e.wait_until(lambda: s.run("return window.__render") is not None, 20)
        render = s.run("return window.__render")
        print(f"threads view first render ({THREADS} threads, {CHARACTERS} characters): {render:.0f} ms"
              f" (target: under 200 ms: {'met' if render < 200 else 'missed'})")

        # A freeform drag with 300 cards.
        ws.tap(s, ws.wait_for(s, "[data-plan-view=corkboard]"))
        ws.tap(s, ws.wait_for(s, "[data-view-mode=freeform]", 10))
        card = ws.wait_for(s, "[data-testid=cork-board] [data-cork-card] .cork-summary", 10)
        s.run(MOVE_TO_FRAME)
        steps = [ws.move_to(card), {"type": "pointerDown", "button": 0}]
        for k in range(1, 61):
            steps += [ws.move_to(card, k * 3, k * 2), {"type": "pause", "duration": 30}]
        steps.append({"type": "pointerUp", "button": 0})
        ws.actions(s, ws.pointer(*steps))
        e2e.wait_until(lambda: len(s.run("return window.__moves")) >= 60, 20)
        report(f"freeform drag with {CHAPTERS} cards (move to frame)", s.run("return window.__moves"), 16)
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
