#!/usr/bin/env python3
"""The plan mode on a 300-chapter book (12 parts of 25 chapters, about 1,700 words each; 50
threads and 100 characters spread over the chapters):

- the overview's scan of every chapter: from Ctrl+2 to the header showing the whole book's
  words (target: under 2 s), with clicks on the page answered meanwhile (each click measured
  from its press to the next animation frame);
- the threads view's first render: from the click on its tab to the frame that shows all
  thread rows (target: under 200 ms);
- a freeform drag on the corkboard with 300 cards, once the board draws steady frames: one
  card pressed and moved 60 times through points of the window, each pointer move measured
  to its next animation frame (target: median under 16 ms).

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
from test_session import ELEMENT, chapter, make_project, register  # noqa: E402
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

DRAG_MOVES = 60

# Where the dragged card stands on the board (its style's left and top).
CARD_PLACE = "const c = document.querySelector(arguments[0]); return c && [c.style.left, c.style.top];"

CENTRE = "const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"


# The longest of ten frames in a row, in ms.
FRAME_GAPS = """
const times = [];
await new Promise((resolve) => {
  const step = (t) => { times.push(t); if (times.length < 11) requestAnimationFrame(step); else resolve(); };
  requestAnimationFrame(step);
});
return Math.max(...times.slice(1).map((v, k) => v - times[k]));
"""


def settle(s, timeout=10):
    """Waits until the page draws steady frames, so the drag starts on a board that has been
    painted and does not measure the view's first drawing."""
    end = time.monotonic() + timeout
    while time.monotonic() < end and s.run_async(FRAME_GAPS) > 40:
        pass


def at_point(x, y):
    return {"type": "pointerMove", "origin": "viewport", "x": x, "y": y, "duration": 0}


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

        # A freeform drag with 300 cards: the first card, scrolled to the middle of the page so
        # the pointer can reach it, pressed on its summary and moved 60 times while held.
        ws.tap(s, ws.wait_for(s, "[data-plan-view=corkboard]"))
        ws.tap(s, ws.wait_for(s, "[data-view-mode=freeform]", 10))
        first = "[data-testid=cork-board] [data-cork-card]"
        e2e.wait_until(lambda: s.run(f"return document.querySelectorAll('{first}').length") >= CHAPTERS, 10)
        card = ws.wait_for(s, f"{first} .cork-summary", 10)
        s.run("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", {ELEMENT: card})
        settle(s)
        before = s.run(CARD_PLACE, first)
        # The moves go to points of the window: an element origin would follow the card itself.
        x, y = s.run(CENTRE, {ELEMENT: card})
        s.run(MOVE_TO_FRAME)
        steps = [at_point(x, y), {"type": "pointerDown", "button": 0}, {"type": "pause", "duration": 50}]
        for k in range(1, DRAG_MOVES + 1):
            steps += [at_point(x + k * 3, y + k * 2), {"type": "pause", "duration": 30}]
        steps.append({"type": "pointerUp", "button": 0})
        ws.actions(s, ws.pointer(*steps))
        e2e.wait_until(lambda: len(s.run("return window.__moves")) >= DRAG_MOVES, 20)
        after = s.run(CARD_PLACE, first)
        print(f"card moved from {before} to {after}")
        report(f"freeform drag with {CHAPTERS} cards (move to frame)", s.run("return window.__moves"), 16)
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
