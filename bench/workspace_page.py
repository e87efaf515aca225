#!/usr/bin/env python3
"""The write mode on a 300-chapter book (12 parts of 25 chapters, about 1,700 words each):

- typing with the whole workspace shown (sidebar, tabs, breadcrumb, status bar): each key
  measured from its key event to the next animation frame (target: median under 16 ms);
- the reader's find bar with every chapter loaded: each change of the query measured from its
  key event to the frame that shows the new count (target: median under 100 ms).

    bench/workspace_page.py --build build

Prints the figures; it reports and never fails on them. Runs itself under a D-Bus session
and Xvfb when there is no display.
"""
import argparse
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import e2e  # noqa: E402
import window_bench  # noqa: E402
import test_workspace as ws  # noqa: E402
from test_session import chapter, make_project, register  # noqa: E402

CHAPTERS, PER_PART, WORDS = 300, 25, 1700
KEYS = 120
VOCABULARY = ("the lantern road wound north past the mill and the river where nobody had walked"
              " since winter she said nothing for a long time then laughed softly at the rain"
              " keeper of the old bridge counted coins by candlelight").split()


def prose(rng, words):
    paragraphs, written = [], 0
    while written < words:
        body = [rng.choice(VOCABULARY) for _ in range(90)]
        body[0] = body[0].capitalize()
        paragraphs.append(" ".join(body) + '. "Keep walking," she said.')
        written += 94
    return "\n\n".join(paragraphs)


def write_book(s):
    rng = random.Random(1)
    folder = os.path.join(s.home, "books", "Big")
    texts, structure = {}, []
    for p in range(CHAPTERS // PER_PART):
        children = []
        for c in range(PER_PART):
            n = p * PER_PART + c + 1
            file = f"chapters/{n:03d}-chapter-{n}.md"
            texts[file] = f"# Chapter {n}\n\n{prose(rng, WORDS)}\n"
            children.append(chapter(f"Chapter {n}", file))
        structure.append({"type": "part", "title": f"Part {p + 1}", "children": children})
    make_project(folder, "Big", structure, texts)
    register(s, folder, "Big")
    return folder


FRAME_AFTER_KEY = """
const [css, watch] = arguments;
const el = document.querySelector(css);
window.__latencies = [];
el.addEventListener('keydown', (e) => {
  const start = performance.now();
  const before = watch ? document.querySelector(watch).textContent : null;
  const done = () => {
    // An unchanged count (the same number of matches) is taken after a second.
    if (watch && document.querySelector(watch).textContent === before && performance.now() - start < 1000)
      return requestAnimationFrame(done);
    window.__latencies.push(performance.now() - start);
  };
  requestAnimationFrame(done);
}, true);
return true;
"""


def measure(s, css, watch, text, pause_ms):
    s.run(FRAME_AFTER_KEY, css, watch)
    seq = []
    for ch in text:
        seq += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch},
                {"type": "pause", "duration": pause_ms}]
    ws.actions(s, {"type": "key", "id": "keyboard", "actions": seq})
    e2e.wait_until(lambda: s.run("return window.__latencies.length") >= len(text), 60)
    return s.run("return window.__latencies")


def report(name, values, target):
    ordered = sorted(values)
    median = statistics.median(ordered)
    p95 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]
    print(f"{name}: {len(values)} samples: median {median:.2f} ms, p95 {p95:.2f} ms, max {ordered[-1]:.2f} ms"
          f" (target: median under {target} ms: {'met' if median < target else 'missed'})")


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
        ws.tap(s, ws.wait_for(s, ".cm-content"))
        ws.keys(s, ws.CONTROL, ws.END)
        typing = measure(s, ".cm-content", None, ("more words typed here " * 10)[:KEYS], 60)
        report("workspace typing (key to frame)", typing, 16)

        ws.keys(s, ws.CONTROL, ws.SHIFT, "R")
        ws.wait_for(s, "[data-testid=book-reader]", 10)
        ws.keys(s, ws.CONTROL, "f")
        ws.wait_for(s, "[data-testid=reader-find-count]")
        ws.type_text(s, "lan")
        count = "return document.querySelector('[data-testid=reader-find-count]').textContent"
        e2e.wait_until(lambda: s.run(count) not in ("Loading…", "—"), 120, 0.2)
        ws.keys(s, "\ue003", "\ue003", "\ue003")  # back to an empty query, everything loaded
        # React draws a typed query's count within the key's own input event, so the next
        # frame after the key is the one that shows it.
        finds = measure(s, ".reader-find input", None, "candlelight", 400)
        report("reader find (query change to painted count)", finds, 100)
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
