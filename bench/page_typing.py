#!/usr/bin/env python3
"""Typing latency inside the page: 200 characters typed into a 100,000-word chapter, each
measured from its key event to the next animation frame, beside the same keys typed into a
bare text area in the same window and run. Frames come at the display's refresh, so even a
key that costs nothing waits for the next one: the bare text area's figures are the bound
the editor is held to (targets: the editor's p95 at most the bare text area's plus 2 ms,
its worst key under two frames, 34 ms). Beside them is the time from the key event to the
first task after it: the key's own work, and the frame's drawing too when the frame comes
first (target: p95 at most the bare text area's plus 2 ms, and under 8 ms).

Then, in the same window, the memory the page keeps per typed key: 3,000 more keys typed
into the chapter, the web process's resident and proportional set sizes (/proc) read before
and after, each time after the engine's collector has run (through the test build's hook) and a pause
in which the page's process hands freed pages back (target: under 2 KB a key); and 3,000
keys more, the size read after every 1,000, to show whether what is kept still rises or
levels off once the engine's caches are full. Last, in
a window of its own, the time from a press on a chapter's tab to the frame that draws that
chapter's text, switching between two 10,000-word chapters 20 times (median and worst).
Then, in a window of its own, keys typed as fast as a quick typist's run into one paragraph:
2,000 keys 10 ms apart at the end of a 10,000-character paragraph, then at the end of a
short one (and into a bare text area over the page, the bound), each time the moment the last
key's work is done against the moment it was sent
(keys of the X server, sent at their own pace; target: within 100 ms in both), and whether every
key is in the chapter's file once it is saved.
With `--length-keys N`, N keys at the same pace at the end of a paragraph of 1,000, 5,000
and 10,000 characters, in the page's editor and in the same chapter's view drawn with line
wrapping alone: the milliseconds a key at each length.
Prints the figures; it reports and never fails on them.

    bench/page_typing.py --build build
    bench/page_typing.py --build build --words 25000 --codex 500 --revision

The second form types into a chapter of about 140 KB while the revision panel is shown and
500 codex entries of two terms each (a name and an alias) are looked for in the chapter.
`--runs N` opens a new window N times and prints each run's figures and a summary (the
memory and the switches are measured once, after the runs); `--memory-keys 0` and
`--switches 0` and `--paragraph-keys 0` leave those out, and `--memory-more 0` types no keys after the measured ones.

Runs itself under a D-Bus session and Xvfb when there is no display.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(HERE), "tests", "e2e")
sys.path.insert(0, E2E)

import e2e  # noqa: E402
import window_bench  # noqa: E402

import test_new_user as ui  # noqa: E402
import test_workspace as ws  # noqa: E402
from test_session import chapter, make_project, register  # noqa: E402

WORDS = 100_000
CHARS = 200
FRAME_MS = 16.7
P95_MARGIN_MS = 2.0
WORST_TARGET_MS = 34.0
WORK_TARGET_MS = 8.0
WORK_MARGIN_MS = 2.0
PAUSE_MS = 60
MEMORY_KEYS = 3000
MEMORY_MORE = 3000
MEMORY_STEP = 1000
MEMORY_TARGET_KB = 2.0
SWITCHES = 20
SWITCH_WORDS = 10_000
PARAGRAPH_KEYS = 2000
PARAGRAPH_PAUSE_MS = 10
LONG_PARAGRAPH = 10_000
SHORT_PARAGRAPH = 200
LAND_TARGET_MS = 100.0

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


# ---- Memory kept per typed key -----------------------------------------------------------

def web_processes(pid):
    """The ids of the web processes under the program's process `pid`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        parents[int(entry)] = (int(fields[1]), command)
    found = []
    for p, (_, command) in parents.items():
        if not command.endswith("WebKitWebProcess"):
            continue
        up = p
        while up in parents and up != pid and up > 1:
            up = parents[up][0]
        if up == pid:
            found.append(p)
    return found


def process_memory(pids):
    """Resident and proportional set sizes of the processes, in KiB, summed."""
    rss = pss = 0
    for p in pids:
        with open(f"/proc/{p}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name == "Rss":
                    rss += int(rest.split()[0])
                elif name == "Pss":
                    pss += int(rest.split()[0])
    return rss, pss


COLLECT = window_bench.COLLECT


def settled_memory(s, pids):
    """The web processes' sizes after a pause for the collector, the lesser of two readings."""
    readings = []
    for _ in range(2):
        s.run_async(COLLECT)
        readings.append(process_memory(pids))
    return min(r[0] for r in readings), min(r[1] for r in readings)


def memory_per_key(s, keys, more=0):
    """Types `keys` characters into the focused editor, then `more`; the KiB per key the web
    processes keep of the first `keys` (resident, proportional), after the collector has run,
    with the sizes before and after them, and the resident size read after every MEMORY_STEP
    keys, as (keys typed, KiB) pairs: whether the rise goes on or levels off."""
    pids = web_processes(s.pid())
    if not pids:
        raise RuntimeError("no web process found under the program")
    before = settled_memory(s, pids)
    total = keys + more
    text = (KEYS * (total // len(KEYS) + 1))[:total]
    readings, after = [(0, before[0])], before
    typed = 0
    for stop in sorted({*range(250, total, 250), keys, total}):
        ui.press_keys(s, text[typed:stop], pause_ms=15, timeout=600)
        typed = stop
        if typed % MEMORY_STEP and typed not in (keys, total):
            continue
        # The last keys' work, the next save and recount are done before the memory is read.
        time.sleep(3)
        reading = settled_memory(s, pids)
        readings.append((typed, reading[0]))
        if typed == keys:
            after = reading
    return [(a - b) / keys for a, b in zip(after, before)], before, after, readings


# ---- Chapter switches -----------------------------------------------------------------------

SWITCH_FILES = ("chapters/001-first.md", "chapters/002-second.md")

# From the press on a tab to the first frame whose editor holds that chapter's opening words.
SWITCH_MEASURE = """
const [file, marker] = arguments;
window.__switch = null;
const tab = document.querySelector(`.chapter-tab[data-tab="${file}"]`);
const start = { t: 0 };
const shown = () => (document.querySelector('.cm-content')?.textContent ?? '').includes(marker);
const onPress = (e) => {
  start.t = performance.now();
  tab.removeEventListener('pointerdown', onPress, true);
  const frame = () => {
    if (shown()) window.__switch = performance.now() - start.t;
    else if (performance.now() - start.t < 5000) requestAnimationFrame(frame);
    else window.__switch = -1;
  };
  requestAnimationFrame(frame);
};
tab.addEventListener('pointerdown', onPress, true);
return !!tab;
"""


def switch_text(words, marker):
    """About `words` words of prose with `marker` in every paragraph, so that whatever part
    of the chapter is on screen shows it."""
    rng = random.Random(len(marker))
    paragraphs, written = [], 0
    while written < words:
        body = [rng.choice(VOCABULARY) for _ in range(95)]
        body[0] = body[0].capitalize()
        paragraphs.append(" ".join(body) + f'. "Keep walking, {marker}," she said.')
        written += 99
    return "\n\n".join(paragraphs) + "\n"


def switch_run(build, switches):
    """Times from a tab's press to its chapter's text drawn, switching between two chapters
    of SWITCH_WORDS words; in milliseconds."""
    markers = ("Firstmarker", "Secondmarker")
    holder = {}

    def setup(s):
        folder = os.path.join(s.home, "books", "Switch")
        texts = {f: switch_text(SWITCH_WORDS, m) for f, m in zip(SWITCH_FILES, markers)}
        make_project(folder, "Switch", [chapter("First", SWITCH_FILES[0]), chapter("Second", SWITCH_FILES[1])], texts)
        register(s, folder, "Switch")
        holder["path"] = folder

    s = e2e.Session(build, setup=setup)
    try:
        ws.tap(s, ws.wait_for(s, f".welcome-entry-open[title='{holder['path']}']", 15))
        e2e.wait_until(lambda: markers[0] in (ws.editor_text(s) or ""), 20)
        ws.tap(s, ws.row(s, "Second"))
        e2e.check(e2e.wait_until(lambda: markers[1] in (ws.editor_text(s) or ""), 20), "the second chapter did not open")
        times = []
        for n in range(switches):
            target = n % 2
            time.sleep(0.3)
            s.run(SWITCH_MEASURE, SWITCH_FILES[target], markers[target])
            ws.tap(s, ws.wait_for(s, f".chapter-tab[data-tab='{SWITCH_FILES[target]}']"))
            e2e.check(e2e.wait_until(lambda: s.run("return window.__switch") is not None, 10), "no switch measured")
            value = s.run("return window.__switch")
            e2e.check(value >= 0, f"the chapter {SWITCH_FILES[target]} was not shown")
            times.append(value)
        return times
    finally:
        s.close()


# ---- A fast run of keys into one paragraph --------------------------------------------------

# Every key's work done, by the wall clock: the first task after the task that handled it.
LANDING = """
const field = arguments[0];
const length = () => field.value !== undefined ? field.value.length : field.cmTile.root.view.state.doc.length;
const start = length();
window.__landed = { keys: 0, last: 0 };
window.__landing = (e) => {
  if (e.key.length !== 1) return;
  const n = (window.__landed.keys += 1);
  // The key's work done and drawn: the task after the key, then the frame after that (the
  // editor puts the keys of a frame in at that frame), then the task after the frame; and
  // if the editor still holds the key then (it holds keys for a while after a slow layout),
  // again once it is in the text.
  const done = () => {
    if (length() - start >= n) window.__landed.last = Date.now();
    else setTimeout(() => requestAnimationFrame(() => setTimeout(done, 0)), 2);
  };
  setTimeout(() => requestAnimationFrame(() => setTimeout(done, 0)), 0);
};
arguments[0].addEventListener('keydown', window.__landing, true);
return true;
"""


def paragraph_of(chars):
    """A paragraph of about `chars` characters of prose, with dialogue and emphasis."""
    rng = random.Random(chars)
    words = []
    while sum(len(w) + 1 for w in words) < chars:
        words.append(rng.choice(VOCABULARY))
        if len(words) % 40 == 0:
            words.append('"Keep walking," she said, *very* softly.')
    return ("Lanternmark " + " ".join(words))[:chars].rstrip() + "."


# The chapter's view drawn with line wrapping alone: no marks, widgets or listeners of the
# page's own, the same styles and window. What a key costs there is the editor's and the
# engine's own cost of the paragraph.
PLAIN_VIEW = """
const view = document.querySelector('.cm-content').cmTile.root.view;
const View = view.constructor;
const effect = View.scrollIntoView(0).constructor;
view.dispatch({effects: effect.reconfigure.of([View.lineWrapping])});
view.dispatch({selection: {anchor: view.state.doc.length}});
return true;
"""
LENGTHS = (1000, 5000, 10_000)


def paragraph_run(build, chars, keys, bare=False, plain=False):
    """Types `keys` keys PARAGRAPH_PAUSE_MS apart at the end of a paragraph of `chars`
    characters (the chapter's only one), as keys of the X server; answers the milliseconds
    from the moment the last key was sent to its work done, the seconds the keys took to send,
    and whether the saved chapter holds every key (None for the plain view, which saves
    nothing)."""
    typed = (KEYS * (keys // len(KEYS) + 1))[:keys]
    s = e2e.Session(build)
    try:
        book, chapter = ui.make_book(s, "Paragraph Book")
        paragraph = paragraph_of(chars)
        with open(chapter, "w") as f:
            f.write("# Chapter One\n\n" + paragraph)
        # The book opens with the caret at the end of its chapter: the end of the paragraph.
        ui.click_button(s, "Open a folder...")
        ui.choose_folder_in_chooser("Open a Tamsel project", book,
                                    lambda: "Lanternmark" in (ws.editor_text(s) or ""))
        content = ui.wait_for(s, "//div[contains(@class,'cm-content')]")
        if bare:
            s.run(BARE_AREA)
            content = ui.wait_for(s, "//textarea[@id='bench-bare-area']")
        if plain:
            s.run(PLAIN_VIEW)
        s.run("arguments[0].focus(); return true", {ui.ELEMENT: content})
        time.sleep(1)
        s.run(LANDING, {ui.ELEMENT: content})
        # Real keys of the X server, sent at their pace whatever the page does with them: the
        # pointer rests over the text (the window under it has the keyboard), without a press.
        x, y = s.run("const b = arguments[0].getBoundingClientRect();"
                     " return [Math.round(b.left + b.width / 2), Math.round(b.top + 20)]", {ui.ELEMENT: content})
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True, timeout=20)
        started = time.time()
        subprocess.run(["xdotool", "type", "--delay", str(PARAGRAPH_PAUSE_MS), typed], check=True, timeout=60 + keys)
        due = time.time()
        sent = due - started
        # Every key is waited for: a key still queued is late, not lost.
        e2e.wait_until(lambda: s.run("return window.__landed.keys") >= keys, 300)
        time.sleep(1)
        landed = s.run("return window.__landed.last") / 1000.0
        if bare:
            got = s.run("return document.getElementById('bench-bare-area').value")
            return (landed - due) * 1000.0, sent, got == typed
        if plain:
            return (landed - due) * 1000.0, sent, None
        expected = "# Chapter One\n\n" + paragraph + typed
        whole = e2e.wait_until(lambda: (ui.read(chapter) or "").rstrip("\n") == expected, 30)
        if not whole:
            saved = (ui.read(chapter) or "").rstrip("\n")
            at = next((i for i, (a, b) in enumerate(zip(saved, expected)) if a != b), min(len(saved), len(expected)))
            print(f"page_typing: the saved chapter has {len(saved)} characters against {len(expected)};"
                  f" first difference at {at}: {saved[at - 20:at + 20]!r} against {expected[at - 20:at + 20]!r}")
        return (landed - due) * 1000.0, sent, whole
    finally:
        s.close()


def report_paragraphs(build, keys):
    behind, sent, whole = paragraph_run(build, SHORT_PARAGRAPH, keys, bare=True)
    print(f"page_typing: {keys} keys {PARAGRAPH_PAUSE_MS} ms apart into a bare text area over the page:"
          f" the last key's work done {behind:.0f} ms after it was sent (the keys took {sent:.1f} s to send);"
          f" every key in the text area: {'yes' if whole else 'NO'}")
    for name, chars in (("long", LONG_PARAGRAPH), ("short", SHORT_PARAGRAPH)):
        behind, sent, whole = paragraph_run(build, chars, keys)
        print(f"page_typing: {keys} keys {PARAGRAPH_PAUSE_MS} ms apart into a {chars}-character paragraph ({name}):"
              f" the last key's work done {behind:.0f} ms after it was sent (the keys took {sent:.1f} s"
              f" to send); target within {LAND_TARGET_MS:.0f} ms: {verdict(behind <= LAND_TARGET_MS)};"
              f" every key in the saved chapter: {'yes' if whole else 'NO'}")


def report_lengths(build, keys):
    """Milliseconds a key, from the first key sent to the last one's work done, at each
    paragraph length: in the page's editor and in the plain view of the same chapter."""
    for plain in (False, True):
        figures_ms = []
        for chars in LENGTHS:
            behind, sent, _ = paragraph_run(build, chars, keys, plain=plain)
            figures_ms.append(f"{chars} characters {(sent * 1000.0 + behind) / keys:.1f}")
        print(f"page_typing: ms a key, {keys} keys {PARAGRAPH_PAUSE_MS} ms apart,"
              f" {'line wrapping alone' if plain else 'the page'}: {', '.join(figures_ms)}")


def run(build, length, codex, revision, memory_keys=0, memory_more=0):
    memory = None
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
        # The book opens with the caret at the end of its chapter, the heading out of sight.
        ui.click_button(s, "Open a folder...")
        ui.choose_folder_in_chooser("Open a Tamsel project", book,
                                    lambda: "Keep walking" in (ws.editor_text(s) or ""))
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
        if memory_keys:
            memory = memory_per_key(s, memory_keys, memory_more)
    finally:
        s.close()
    return editor, bare, len(text.split()), memory


def figures(values):
    """Median, 95th percentile and worst of `values`."""
    ordered = sorted(values)
    p95 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]
    return statistics.median(ordered), p95, ordered[-1]


def verdict(ok):
    return "met" if ok else "missed"


def report(editor, bare):
    """Prints one run's figures; whether each of the four targets was met."""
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
    _, bare_work_p95, _ = figures(bare_work)
    # The times are differences of the page's clock readings, whole milliseconds give or take
    # a rounding: compared at the hundredths they are printed with.
    met = (round(p95, 2) <= round(bare_p95 + P95_MARGIN_MS, 2), worst < WORST_TARGET_MS,
           round(work_p95, 2) <= round(bare_work_p95 + WORK_MARGIN_MS, 2), work_p95 < WORK_TARGET_MS)
    print(f"page_typing: targets: p95 at most the bare text area's + {P95_MARGIN_MS:.0f} ms"
          f" ({p95:.2f} against {bare_p95 + P95_MARGIN_MS:.2f}): {verdict(met[0])};"
          f" worst under {WORST_TARGET_MS:.0f} ms: {verdict(met[1])};"
          f" the key's own work p95 at most the bare text area's + {WORK_MARGIN_MS:.0f} ms"
          f" ({work_p95:.2f} against {bare_work_p95 + WORK_MARGIN_MS:.2f}): {verdict(met[2])},"
          f" under {WORK_TARGET_MS:.0f} ms: {verdict(met[3])}")
    slow = [f"{i}:{v:.0f}" for i, v in enumerate(frames) if v >= FRAME_MS]
    print(f"page_typing: editor keys over one frame (index:ms): {' '.join(slow) or 'none'}")
    return met


def report_memory(memory, keys):
    (rss, pss), before, after, readings = memory
    print(f"page_typing: memory kept per typed key over {keys} keys, after the collector ran:"
          f" {rss:.2f} KiB resident, {pss:.2f} KiB proportional (web process {before[0] / 1024:.1f}"
          f" -> {after[0] / 1024:.1f} MiB resident, {before[1] / 1024:.1f} -> {after[1] / 1024:.1f} MiB"
          f" proportional); target under {MEMORY_TARGET_KB:.0f} KiB: {verdict(max(rss, pss) < MEMORY_TARGET_KB)}")
    rise = " ".join(f"{typed}:{(kib - readings[0][1]) / 1024:.1f}" for typed, kib in readings[1:])
    print(f"page_typing: resident memory kept, after the collector ran (keys typed:MiB above the start): {rise}")
    (first, at_first), (last, at_last) = next(r for r in readings if r[0] == keys), readings[-1]
    if last > first:
        print(f"page_typing: the {last - first} keys after the first {first} kept"
              f" {(at_last - at_first) / (last - first):.2f} KiB a key resident")


def report_switches(times):
    median, p95, worst = figures(times)
    print(f"page_typing: chapter switches between two {SWITCH_WORDS}-word chapters, tab press to"
          f" the new text drawn ({len(times)} switches): median {median:.1f} ms, p95 {p95:.1f} ms,"
          f" worst {worst:.1f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--words", type=int, default=WORDS, help="the chapter's length")
    parser.add_argument("--codex", type=int, default=0, help="codex entries of two terms each")
    parser.add_argument("--revision", action="store_true", help="type with the revision panel shown")
    parser.add_argument("--runs", type=int, default=1, help="windows opened one after another (0: only the switches)")
    parser.add_argument("--memory-keys", type=int, default=MEMORY_KEYS,
                        help="keys typed for the memory kept per key, in the last run (0: none)")
    parser.add_argument("--memory-more", type=int, default=MEMORY_MORE,
                        help="keys typed after those, to show whether the memory still rises")
    parser.add_argument("--switches", type=int, default=SWITCHES, help="chapter switches timed (0: none)")
    parser.add_argument("--paragraph-keys", type=int, default=PARAGRAPH_KEYS,
                        help="keys typed fast into a long and a short paragraph (0: none)")
    parser.add_argument("--length-keys", type=int, default=0,
                        help="keys typed fast at each paragraph length, in the page and in the plain view (0: none)")
    a = parser.parse_args()
    window_bench.rerun_under_display()
    build = os.path.abspath(a.build)
    shown = f", {a.codex} codex entries" if a.codex else ""
    shown += ", revision panel shown" if a.revision else ""
    results = []
    runs = max(0, a.runs)
    memory = None
    for n in range(runs):
        started = time.time()
        editor, bare, words, memory = run(build, a.words, a.codex, a.revision,
                                          a.memory_keys if n == runs - 1 else 0, a.memory_more)
        if not editor[0] or not bare[0]:
            print("page_typing: no key events were measured")
            return 1
        run_name = f"run {n + 1} of {runs}: " if runs > 1 else ""
        print(f"page_typing: {run_name}{len(editor[0])} keys into a {words}-word chapter{shown},"
              f" and into a bare text area ({time.time() - started:.1f} s run)")
        results.append((editor, bare, report(editor, bare)))
    if len(results) > 1:
        print("page_typing: summary (ms): run, editor p95 / worst / own work p95 / own work worst,"
              " bare text area p95 / own work p95")
        for n, (editor, bare, _) in enumerate(results):
            print(f"page_typing:   {n + 1}: {figures(editor[0])[1]:.2f} / {figures(editor[0])[2]:.2f}"
                  f" / {figures(editor[1])[1]:.2f} / {figures(editor[1])[2]:.2f},"
                  f" {figures(bare[0])[1]:.2f} / {figures(bare[1])[1]:.2f}")
        counts = [sum(1 for r in results if r[2][i]) for i in range(4)]
        print(f"page_typing: targets met in runs of {len(results)}: p95 {counts[0]}, worst {counts[1]},"
              f" own work against the bare text area {counts[2]}, own work under {WORK_TARGET_MS:.0f} ms {counts[3]}")
    if memory is not None:
        report_memory(memory, a.memory_keys)
    if a.switches:
        report_switches(switch_run(build, a.switches))
    if a.paragraph_keys:
        report_paragraphs(build, a.paragraph_keys)
    if a.length_keys:
        report_lengths(build, a.length_keys)
    return 0


if __name__ == "__main__":
    sys.exit(main())
