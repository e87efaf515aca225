"""End-to-end tests of the write mode's chrome in the real window, driven with real pointer
and key actions: the chapter tree and its menus, dragging, deleting to the trash, the
collapsed parts, the shortcuts and the switcher, find and replace, the codex quick-open, the
reader and the export preflight."""
import json
import os
import subprocess
import threading
import time

from e2e import Failure, Session, check, eq, main_window, wait_until
from test_session import (CONTROL, ELEMENT, SHIFT, chapter, editor_text, find, make_project,
                          read, register, wait_for, write)

ESCAPE, ENTER, END = "\ue00c", "\ue007", "\ue010"


# --- real input through the WebDriver actions API ------------------------------------------

def actions(s, *sources):
    reply = s.request("POST", f"/session/{s.sid}/actions", {"actions": list(sources)})
    check(reply.get("value") is None, f"actions failed: {reply}")
    s.request("DELETE", f"/session/{s.sid}/actions")


def pointer(*steps):
    return {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": list(steps)}


def move_to(el, x=0, y=0):
    return {"type": "pointerMove", "origin": {ELEMENT: el}, "x": x, "y": y, "duration": 0}


def tap(s, el, button=0):
    actions(s, pointer(move_to(el), {"type": "pointerDown", "button": button},
                       {"type": "pointerUp", "button": button}))


def keys(s, *chord):
    seq = [{"type": "keyDown", "value": k} for k in chord]
    seq += [{"type": "keyUp", "value": k} for k in reversed(chord)]
    actions(s, {"type": "key", "id": "keyboard", "actions": seq})


def type_text(s, text):
    seq = []
    for ch in text:
        seq += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
    actions(s, {"type": "key", "id": "keyboard", "actions": seq})


def by_text(s, css, text):
    """The element matching css whose text content is exactly text."""
    found = s.run("const [css, text] = arguments;"
                  " return [...document.querySelectorAll(css)].findIndex(e => e.textContent.trim() === text);",
                  css, text)
    if found is None or found < 0:
        return None
    reply = s.request("POST", f"/session/{s.sid}/elements", {"using": "css selector", "value": css})
    return reply["value"][found][ELEMENT]


def wait_text(s, css, text, timeout=5):
    el = wait_until(lambda: by_text(s, css, text), timeout)
    check(el, f"no {css} with text {text!r}")
    return el


def row(s, title):
    return wait_text(s, "[data-chapter-row] .sb-title", title)


def still_row(s, title):
    """The row of `title` once it stands still: a drop or a move lays the rows out again, and a
    press aimed at a row still moving lands on its neighbour."""
    rect = lambda: s.run("const t = [...document.querySelectorAll('[data-chapter-row] .sb-title')]"
                         ".find(e => e.textContent === arguments[0]);"
                         " if (!t) return null; const r = t.getBoundingClientRect(); return [r.left, r.top];", title)
    def steady():
        first = rect()
        time.sleep(0.1)
        return first is not None and first == rect()
    wait_until(steady, 3)
    return row(s, title)


def menu_item(s, label):
    return wait_text(s, "[role=menuitem]", label)


# --- native message boxes (GTK) -------------------------------------------------------------

def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)


def answer_box(title, ok):
    """Answers the GTK message box named title: Ok by its button, or Escape for Cancel. The
    main window may carry the same name; it is told apart by its id."""
    main = main_window()
    main_id = int(main[1], 16) if main else None
    def box():
        found = [int(w) for w in xdotool("search", "--onlyvisible", "--name", f"^{title}$").stdout.split()]
        return ([w for w in found if w != main_id] or [None])[-1]
    wid = wait_until(box, 10, 0.2)
    check(wid, f"no message box {title!r}")
    xdotool("windowfocus", "--sync", str(wid))
    time.sleep(0.3)
    if ok:
        # The buttons are Cancel, Ok; the focus starts on the first of them.
        xdotool("key", "--clearmodifiers", "Tab")
        time.sleep(0.1)
        xdotool("key", "--clearmodifiers", "space")
    else:
        xdotool("key", "--clearmodifiers", "Escape")
    check(wait_until(lambda: box() is None, 5, 0.1), f"message box {title!r} stayed open")


def no_box(title):
    return not xdotool("search", "--onlyvisible", "--name", f"^{title}$").stdout.split()


# --- the book ---------------------------------------------------------------------------------

NINE = {f"chapters/00{i}-c{i}.md": f"# C{i}\n\nPlain words of chapter {i}.\n" for i in range(1, 9)}
NINE["chapters/001-c1.md"] = "# C1\n\n\u201cHi,\u201d moon said the owl.\n"
NINE["chapters/009-c9.md"] = "# C9\n\nOnly here the zephyr blows.\n"


def book_setup(holder):
    def setup(s):
        folder = os.path.join(s.home, "books", "Nine")
        structure = [chapter(f"C{i}", f"chapters/00{i}-c{i}.md") for i in range(1, 8)]
        structure.append({"type": "part", "title": "Part A",
                          "children": [chapter("C8", "chapters/008-c8.md"), chapter("C9", "chapters/009-c9.md")]})
        make_project(folder, "Nine", structure, NINE)
        register(s, folder, "Nine")
        holder["path"] = folder
    return setup


def project_json(folder):
    return json.loads(read(os.path.join(folder, "project.json")))


def files_in(nodes):
    out = []
    for n in nodes:
        out += files_in(n["children"]) if n.get("type") == "part" else [n["file"]]
    return out


def open_book(s, folder):
    tap(s, wait_for(s, f".welcome-entry-open[title='{folder}']"))
    check(wait_until(lambda: "moon said" in (editor_text(s) or ""), 8), f"first chapter not shown: {editor_text(s)!r}")


def active_tab(s):
    return s.run("const t = document.querySelector('.chapter-tab[data-active=true]'); return t && t.dataset.tab;")


def test_sidebar_tree_menus_drag_delete_and_collapse(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        folder = book["path"]
        open_book(s, folder)

        # Right-click, "New chapter after this...", a title, Enter.
        tap(s, row(s, "C2"), button=2)
        tap(s, menu_item(s, "New chapter after this..."))
        field = wait_for(s, "#tamsel-prompt-input")
        check(s.run("return document.activeElement.id") == "tamsel-prompt-input", "prompt field not focused")
        type_text(s, "storm")
        keys(s, ENTER)
        top = lambda: project_json(folder)["structure"]
        check(wait_until(lambda: len(top()) == 9, 5), "new chapter not in project.json")
        new = top()[2]
        eq([top()[1]["file"], new["title"]], ["chapters/002-c2.md", "storm"], "new chapter's place")
        check((read(os.path.join(folder, new["file"])) or "").startswith("# storm\n\n"), "new file's text")
        check(wait_until(lambda: active_tab(s) == new["file"], 5), f"active tab {active_tab(s)}")
        del field

        # A 3 px press-move is a click: it opens the chapter and writes nothing.
        before = read(os.path.join(folder, "project.json"))
        c4 = row(s, "C4")
        actions(s, pointer(move_to(c4), {"type": "pointerDown", "button": 0}, move_to(c4, 0, 3),
                           {"type": "pointerUp", "button": 0}))
        check(wait_until(lambda: active_tab(s) == "chapters/004-c4.md", 5), "press-move did not open the chapter")
        time.sleep(0.3)
        eq(read(os.path.join(folder, "project.json")), before, "project.json after a click")

        # A chapter dragged onto a later part is appended to it.
        part = wait_text(s, "[data-part-row] em", "Part A")
        actions(s, pointer(move_to(row(s, "C3")), {"type": "pointerDown", "button": 0},
                           {"type": "pause", "duration": 50}, move_to(row(s, "C3"), 0, 12),
                           {"type": "pause", "duration": 50}, move_to(part),
                           {"type": "pause", "duration": 50}, {"type": "pointerUp", "button": 0}))

        def part_children():
            for n in project_json(folder)["structure"]:
                if n.get("type") == "part":
                    return [c["file"] for c in n["children"]]
            return None
        check(wait_until(lambda: part_children() == ["chapters/008-c8.md", "chapters/009-c9.md", "chapters/003-c3.md"], 5),
              f"part after the drop: {part_children()}")

        # "Delete..." answered Ok in the native box: the file goes to the trash.
        tap(s, still_row(s, "C6"), button=2)
        tap(s, menu_item(s, "Delete..."))
        answer_box("Delete...", ok=True)
        trash = os.path.join(s.env["XDG_DATA_HOME"], "Trash", "files", "006-c6.md")
        check(wait_until(lambda: os.path.exists(trash), 5), "deleted chapter not in the trash")
        check(wait_until(lambda: by_text(s, "[data-chapter-row] .sb-title", "C6") is None, 5), "node still shown")
        check("chapters/006-c6.md" not in files_in(project_json(folder)["structure"]), "node still in project.json")

        # A collapsed part stays collapsed after "← Projects" and reopening.
        tap(s, wait_text(s, "[data-part-row] em", "Part A"))
        check(wait_until(lambda: by_text(s, "[data-chapter-row] .sb-title", "C9") is None, 3), "part did not collapse")
        tap(s, wait_text(s, ".status-button", "← Projects"))
        open_book(s, folder)
        wait_text(s, "[data-part-row] em", "Part A")
        check(by_text(s, "[data-chapter-row] .sb-title", "C9") is None, "part expanded after reopening")
    finally:
        s.close()


def test_shortcuts_and_reader(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        folder = book["path"]
        first = os.path.join(folder, "chapters/001-c1.md")
        open_book(s, folder)

        # "?" and "G" typed in the editor reach the file.
        tap(s, wait_for(s, ".cm-content"))
        keys(s, CONTROL, END)
        type_text(s, " ")
        keys(s, SHIFT, "?")
        keys(s, SHIFT, "G")
        check(wait_until(lambda: (read(first) or "").rstrip("\n").endswith(" ?G"), 5), f"file: {read(first)!r}")
        check(not s.run("return !!document.querySelector('.cheatsheet, [data-testid=glossary]')"),
              "an overlay opened from the editor")

        # One Escape closes the switcher, not the glossary under it.
        tap(s, wait_text(s, ".status-button", "Aa"))
        wait_for(s, "[data-testid=glossary]")
        keys(s, CONTROL, "p")
        wait_for(s, "#tamsel-switcher-input")
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, "#tamsel-switcher-input") is None, 3), "switcher still open")
        glossary_open = "return document.querySelectorAll('[data-testid=glossary]').length"
        check(s.run(glossary_open) >= 1, "glossary closed with the switcher")
        keys(s, ESCAPE)
        check(wait_until(lambda: s.run(glossary_open) == 0, 3), "glossary still open")

        # Ctrl+Shift+R shows the reader; a word only in the last chapter is counted once loaded.
        keys(s, CONTROL, SHIFT, "R")
        wait_for(s, "[data-testid=book-reader]")
        keys(s, CONTROL, "f")
        wait_for(s, "[data-testid=reader-find-count]")
        type_text(s, "zephyr")
        check(wait_until(lambda: s.run("return document.querySelector('[data-testid=reader-find-count]').textContent") == "1 / 1", 8),
              "reader count for a word of the last chapter")
        keys(s, ESCAPE)  # the find bar
        keys(s, ESCAPE)  # back to the edit lens
        check(wait_until(lambda: find(s, "[data-testid=book-reader]") is None and find(s, ".cm-content"), 3),
              "Escape did not return to the edit lens")

    finally:
        s.close()


def test_find_and_replace(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        folder = book["path"]
        first = os.path.join(folder, "chapters/001-c1.md")
        open_book(s, folder)

        # Ctrl+W saves an unsaved chapter, then closes it.
        tap(s, wait_for(s, ".cm-content"))
        keys(s, CONTROL, END)
        type_text(s, " w")
        keys(s, CONTROL, "w")
        check(wait_until(lambda: (read(first) or "").rstrip("\n").endswith(" w"), 5), "Ctrl+W did not save")
        check(wait_until(lambda: s.run("return !document.querySelector('.chapter-tab[data-tab=\"chapters/001-c1.md\"]')"), 5),
              "tab still open")

        # Find: the hit after curly quotes is selected exactly, then replaced on its row.
        keys(s, CONTROL, SHIFT, "F")
        wait_for(s, ".find-panel")
        type_text(s, "moon")
        keys(s, ENTER)
        hit = wait_for(s, ".find-hit")
        tap(s, hit)
        check(wait_until(lambda: s.run("return String(getSelection())") == "moon", 5),
              f"selection {s.run('return String(getSelection())')!r}")
        keys(s, CONTROL, SHIFT, "F")
        check(wait_until(lambda: find(s, ".find-panel") is None, 3), "find panel did not close")
        keys(s, CONTROL, SHIFT, "F")
        replace = wait_for(s, "input[placeholder='Replace with...']")
        tap(s, replace)
        type_text(s, "sun")
        hit = wait_for(s, ".find-hit")
        actions(s, pointer(move_to(hit)))
        tap(s, wait_for(s, ".find-hit .find-hit-replace"))
        check(wait_until(lambda: "\u201cHi,\u201d sun said" in (read(first) or ""), 5), f"file after replace: {read(first)!r}")

        # An outside edit shifts the match: replace one refuses and the file stays. The
        # replacement above has searched again and reported before the chapter is written,
        # and the search started here has ended before it is written again.
        report = "return (document.querySelector('.find-report') || {}).textContent"
        check(wait_until(lambda: s.run(report) == "1 replacement in C1.", 5), f"report: {s.run(report)!r}")
        write(os.path.join(folder, "chapters/002-c2.md"), "# C2\n\nthe moon\n")
        tap(s, wait_text(s, "button", "Search"))
        searching = "return [...document.querySelectorAll('.find-panel button')].some(b => b.textContent === '\u2026')"
        check(wait_until(lambda: find(s, "[data-find-file='chapters/002-c2.md'] .find-hit") and not s.run(searching), 5),
              "the search found nothing in C2")
        shifted = "# C2\n\nXY the moon\n"
        write(os.path.join(folder, "chapters/002-c2.md"), shifted)
        hit = wait_for(s, "[data-find-file='chapters/002-c2.md'] .find-hit")
        actions(s, pointer(move_to(hit)))
        tap(s, wait_for(s, "[data-find-file='chapters/002-c2.md'] .find-hit-replace"))
        check(wait_until(lambda: "match no longer at this offset" in (s.run(
            "const e = document.querySelector('.find-error'); return e ? e.textContent : ''") or ""), 5),
            "no refusal shown")
        eq(s.run("return document.querySelector('.find-error').textContent"),
           "invalid argument: match no longer at this offset \u2014 re-run search", "refusal text")
        eq(read(os.path.join(folder, "chapters/002-c2.md")), shifted, "file after the refusal")

        # Replace all: the open chapter shows the new text at once and no autosave restores the old.
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, ".find-panel") is None, 3), "Escape left the find panel open")
        tap(s, row(s, "C2"))
        check(wait_until(lambda: "XY the moon" in (editor_text(s) or ""), 5), "chapter two not shown")
        keys(s, CONTROL, SHIFT, "F")
        wait_for(s, ".find-panel")
        round_of = lambda: s.run("return document.querySelector('[data-testid=find-results]')?.dataset.searchRound")  # noqa: E731
        searched = round_of()
        tap(s, wait_text(s, "button", "Search"))
        check(wait_until(lambda: round_of() != searched and find(s, ".find-hit") is not None, 5), "the search showed no hit")
        # The page's confirmation box is the shell's own message box, titled with the
        # program's name; its question is recorded on the way and the box answered with real
        # keys. The press waits for the page, which waits for the answer.
        s.run("window.__asked = []; const ask = window.confirm.bind(window);"
              " window.confirm = q => { window.__asked.push(q); return ask(q); }; return true;")
        button = wait_text(s, "button", "Replace all")
        press = threading.Thread(target=lambda: s.request("POST", f"/session/{s.sid}/actions", {"actions": [pointer(
            move_to(button), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0})]}, timeout=40))
        press.start()
        answer_box("Tamsel", ok=True)
        press.join(40)
        s.request("DELETE", f"/session/{s.sid}/actions")
        eq(s.run("return window.__asked"), ['Replace the 1 match of "moon" across the entire project?'], "confirmation text")
        check(wait_until(lambda: "XY the sun" in (editor_text(s) or ""), 5), f"editor after replace all: {editor_text(s)!r}")
        time.sleep(2.0)
        check("XY the sun" in (read(os.path.join(folder, "chapters/002-c2.md")) or ""), "old text came back")
        keys(s, ESCAPE)

    finally:
        s.close()


def test_quick_open_and_export(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        folder = book["path"]
        open_book(s, folder)

        # Quick-open: an unknown name and Enter create a "character" entry and close the palette.
        keys(s, CONTROL, "k")
        wait_for(s, "#tamsel-codex-quick-input")
        type_text(s, "mira vell")
        keys(s, ENTER)
        check(wait_until(lambda: find(s, "#tamsel-codex-quick-input") is None, 5), "palette still open")
        codex = os.path.join(folder, ".tamsel", "codex")
        entry = wait_until(lambda: [f for f in os.listdir(codex) if f.endswith(".md")] if os.path.isdir(codex) else None, 5)
        check(entry, "no codex entry file")
        text = read(os.path.join(codex, entry[0])) or ""
        check("mira vell" in text and "character" in text, f"codex entry: {text!r}")

        # Export: final only with drafts asks first; declining writes nothing; raw asks nothing.
        exports = os.path.join(folder, ".tamsel", "exports")
        tap(s, wait_text(s, ".sb-buttons button", "Export"))
        final_row = s.run("const h = [...document.querySelectorAll('.sb-menu-heading')]"
                          ".find(e => e.textContent === 'Manuscript · final only'); return !!h;")
        check(final_row, "no final-only group")
        pdf = s.request("POST", f"/session/{s.sid}/elements",
                        {"using": "css selector", "value": ".sb-export-menu .sb-format"})["value"]
        tap(s, pdf[5 + 4][ELEMENT])  # the second group's PDF
        answer_box("Review export", ok=False)
        time.sleep(0.5)
        check(not os.path.isdir(exports) or os.listdir(exports) == [], "declined export wrote a file")
        tap(s, wait_text(s, ".sb-buttons button", "Export"))
        raw = s.request("POST", f"/session/{s.sid}/elements",
                        {"using": "css selector", "value": ".sb-export-menu .sb-format"})["value"]
        tap(s, raw[-5][ELEMENT])  # raw export, MD
        check(wait_until(lambda: find(s, ".sb-result") or find(s, ".sb-error"), 10), "raw export showed nothing")
        check(no_box("Review export"), "raw export asked")
        result = "const r = document.querySelector('.sb-result > span'); return r && [r.textContent, r.title];"
        eq(s.run(result), ["Exported -> Nine.md", os.path.join(exports, "Nine.md")], "raw export's result line")
        check(find(s, ".sb-missing") is None, "a Markdown export named missing characters")

        # A PDF of a chapter holding a character no font has (U+0378 is unassigned) names it.
        with open(os.path.join(folder, "chapters/008-c8.md"), "w", encoding="utf-8") as f:
            f.write("# C8\n\nA sign \u0378 at the gate.\n")
        tap(s, wait_text(s, ".sb-buttons button", "Export"))
        raw = s.request("POST", f"/session/{s.sid}/elements",
                        {"using": "css selector", "value": ".sb-export-menu .sb-format"})["value"]
        tap(s, raw[-1][ELEMENT])  # raw export, PDF
        notice = wait_until(lambda: s.run("const m = document.querySelector('.sb-result > .sb-missing');"
                                          " return m && m.textContent;"), 20)
        eq(notice, "These characters have no font and are drawn as \ufffd: \u0378 (U+0378)", "missing-character notice")
        eq(s.run(result), ["Exported -> Nine.pdf", os.path.join(exports, "Nine.pdf")], "raw PDF's result line")
    finally:
        s.close()


def red_marks(png, box):
    """The pixels of a PNG screenshot, inside box (left, top, right, bottom), that are the
    spell checker's red underline: red at least twice the green and the blue."""
    import struct
    import zlib
    pos, chunks = 8, []
    width = height = depth = kind = None
    while pos < len(png):
        size, name = struct.unpack(">I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + size]
        if name == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", data[:10])
        elif name == b"IDAT":
            chunks.append(data)
        pos += 12 + size
    check(depth == 8 and kind in (2, 6), f"screenshot format {depth}/{kind}")
    step = 4 if kind == 6 else 3
    raw, stride = zlib.decompress(b"".join(chunks)), width * step
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b, c = prev[x], prev[x - step] if x >= step else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    left, top, right, bottom = (int(v) for v in box)
    count = 0
    for y in range(max(0, top), min(height, bottom)):
        for x in range(max(0, left), min(width, right)):
            r, g, b = rows[y][x * step:x * step + 3]
            count += r > 100 and r > 2 * g and r > 2 * b
    return count


def test_open_to_type_totals_and_moves(ctx):
    """Each way of opening a chapter puts the caret in its text, so the keys typed next land
    there (a capital G opens nothing); closing a tab keeps the book's totals; the menus' moves
    keep chapters among their siblings and a new part goes to the top level."""
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        folder = book["path"]
        path = lambda name: os.path.join(folder, "chapters", name)

        def typed_into(file, text):
            # The autosave writes the keys to the chapter's file.
            check(wait_until(lambda: text in (read(file) or ""), 8), f"{file}: {read(file)!r}")

        # Opening the book: the keys go to the end of its first chapter.
        open_book(s, folder)
        type_text(s, "Zq")
        typed_into(path("001-c1.md"), "owl.\nZq")

        # A click on a chapter's row, then keys: a capital G is typed, not the glossary.
        tap(s, row(s, "C3"))
        check(wait_until(lambda: active_tab(s) == "chapters/003-c3.md", 5), "C3 not opened")
        type_text(s, "Gx")
        typed_into(path("003-c3.md"), "chapter 3.\nGx")
        check(not s.run("return !!document.querySelector('[data-testid=glossary]')"), "glossary opened")

        # Ctrl+P's switcher.
        keys(s, CONTROL, "p")
        wait_for(s, "#tamsel-switcher-input")
        type_text(s, "C6")
        keys(s, ENTER)
        check(wait_until(lambda: active_tab(s) == "chapters/006-c6.md", 5), "switcher did not open C6")
        type_text(s, "Pz")
        typed_into(path("006-c6.md"), "chapter 6.\nPz")

        # A new chapter.
        tap(s, row(s, "C2"), button=2)
        tap(s, menu_item(s, "New chapter after this..."))
        wait_for(s, "#tamsel-prompt-input")
        type_text(s, "storm")
        keys(s, ENTER)
        created = lambda: next((n["file"] for n in project_json(folder)["structure"] if n.get("title") == "storm"), None)
        check(wait_until(lambda: created() and active_tab(s) == created(), 5), "new chapter not opened")
        type_text(s, "ny")
        typed_into(os.path.join(folder, created()), "\n\nny")

        # Ctrl+W on a tab leaves every total as it was.
        totals = lambda: s.run("return document.querySelector('[data-testid=sidebar-totals]').textContent")
        status = lambda: s.run("return document.querySelector('[data-testid=status-bar]').textContent")
        check(wait_until(lambda: totals().startswith("10 · "), 5), f"sidebar totals {totals()!r}")
        time.sleep(1.2)
        before = (totals(), status())
        open_tabs = lambda: s.run("return document.querySelectorAll('.chapter-tab').length")  # noqa: E731
        for _ in range(3):
            before_key = open_tabs()
            keys(s, CONTROL, "w")
            check(wait_until(lambda: open_tabs() < before_key, 5), f"Ctrl+W left {open_tabs()} tabs open")
        check(open_tabs() <= 3, "tabs not closed")
        time.sleep(0.5)
        eq((totals(), status()), before, "totals after Ctrl+W")

        # Move down on a part's first chapter stays in the part; on its last it does nothing.
        def part_a():
            for n in project_json(folder)["structure"]:
                if n.get("type") == "part":
                    return [c.get("file") or c.get("title") for c in n["children"]]
            return None
        tap(s, row(s, "C8"), button=2)
        tap(s, menu_item(s, "Move down"))
        check(wait_until(lambda: part_a() == ["chapters/009-c9.md", "chapters/008-c8.md"], 5), f"part A: {part_a()}")
        # The tree draws the move after the file has it: the next press goes to the row drawn.
        titles = lambda: s.run("return [...document.querySelectorAll('[data-chapter-row] .sb-title')].map(e => e.textContent)")
        check(wait_until(lambda: [t for t in titles() if t in ("C8", "C9")] == ["C9", "C8"], 5), f"tree: {titles()}")
        before = project_json(folder)["structure"]
        tap(s, row(s, "C8"), button=2)
        tap(s, menu_item(s, "Move down"))
        time.sleep(0.5)
        eq(project_json(folder)["structure"], before, "the tree after moving the part's last chapter down")

        # "New part after this..." inside a part: a new top-level part after Part A.
        tap(s, row(s, "C9"), button=2)
        tap(s, menu_item(s, "New part after this..."))
        wait_for(s, "#tamsel-prompt-input")
        keys(s, CONTROL, "a")
        type_text(s, "part b")
        keys(s, ENTER)
        tops = lambda: [n.get("title") if n.get("type") == "part" else n["file"] for n in project_json(folder)["structure"]]
        check(wait_until(lambda: tops()[-2:] == ["Part A", "part b"], 5), f"top level: {tops()}")
        eq(part_a(), ["chapters/009-c9.md", "chapters/008-c8.md"], "part A after the new part")

        # Ten tabs overflow the strip at 1280 px: the active one, widened by its unsaved and
        # then its saved mark while the author types, stays whole in view.
        for i in (1, 2, 3, 4, 5, 6, 7, 8, 9):
            tap(s, row(s, f"C{i}"))
        tap(s, row(s, "storm"))
        check(wait_until(lambda: active_tab(s) == created(), 5), "storm not active")
        check(s.run("const l = document.querySelector('.chapter-tabs-list'); return l.scrollWidth > l.clientWidth"),
              "the tabs do not overflow the strip")
        in_view = ("const l = document.querySelector('.chapter-tabs-list').getBoundingClientRect();"
                   " const t = document.querySelector('.chapter-tab[data-active=true]').getBoundingClientRect();"
                   " return t.left >= l.left - 0.5 && t.right <= l.right + 0.5;")
        type_text(s, " more words")
        check(wait_until(lambda: s.run("return !!document.querySelector('.chapter-tab[data-active=true] .tab-unsaved')"), 3),
              "no unsaved mark")
        check(wait_until(lambda: s.run(in_view), 2), "the active tab left the strip while unsaved")
        check(wait_until(lambda: s.run("return !!document.querySelector('.chapter-tab[data-active=true] .tab-saved')"), 5),
              "no saved mark")
        check(wait_until(lambda: s.run(in_view), 2), "the active tab left the strip once saved")

        # Spelling: words typed misspelled are underlined by the web view's checker.
        box = s.run("const r = document.querySelector('.cm-content').getBoundingClientRect();"
                    " return [r.left, r.top, r.right, r.bottom];")
        shot = s.screenshot
        before = red_marks(shot(), box)
        type_text(s, " Thsi wrod is mispeled here. ")
        check(wait_until(lambda: red_marks(shot(), box) > before + 20, 5), "no underline under the misspelled words")
        with open(os.path.join(ctx.artifacts, "spelling.png"), "wb") as f:
            f.write(shot())

        # A right click on a misspelled word selects it, which is what has the web view's menu
        # offer its guesses and its Ignore and Learn actions for that word.
        at = s.run("const w = document.createTreeWalker(document.querySelector('.cm-content'), NodeFilter.SHOW_TEXT);"
                   " let node = w.nextNode(); while (node && !node.data.includes('wrod')) node = w.nextNode();"
                   " const r = document.createRange(); const i = node.data.indexOf('wrod');"
                   " r.setStart(node, i + 1); r.setEnd(node, i + 2); const b = r.getBoundingClientRect();"
                   " return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];")
        actions(s, pointer({"type": "pointerMove", "origin": "viewport", "x": at[0], "y": at[1], "duration": 0},
                           {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}))
        check(wait_until(lambda: s.run("return window.getSelection().toString()") == "wrod", 3),
              f"selection under the right click: {s.run('return window.getSelection().toString()')!r}")
        time.sleep(0.3)
        xdotool("key", "--clearmodifiers", "Escape")
        time.sleep(0.3)

        # The keyboard: the tree is one tab stop; Shift+F10 opens the row's menu, the arrows
        # move in it, Escape gives the focus back to the tree; Tab then reaches the editor.
        tree = wait_for(s, "[role=tree]")
        height = s.run("return document.querySelector('[role=tree]').getBoundingClientRect().height")
        actions(s, pointer(move_to(tree, 0, int(height / 2) - 6), {"type": "pointerDown", "button": 0},
                           {"type": "pointerUp", "button": 0}))
        focused = lambda: s.run("const a = document.activeElement; return a.getAttribute('role') || a.className;")
        check(wait_until(lambda: focused() == "tree", 3), f"focus on {focused()!r}")
        keys(s, "\ue015")
        keys(s, SHIFT, "\ue03a")  # Shift+F10
        check(wait_until(lambda: focused() == "menuitem", 3), f"menu item not focused: {focused()!r}")
        first = s.run("return document.activeElement.textContent")
        keys(s, "\ue015")
        check(s.run("return document.activeElement.textContent") != first, "ArrowDown did not move in the menu")
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, ".sb-context") is None and focused() == "tree", 3), f"after Escape: {focused()!r}")
        for presses in range(1, 7):
            keys(s, "\ue004")  # Tab
            if s.run("return !!document.activeElement.closest('.cm-editor')"):
                break
        check(s.run("return !!document.activeElement.closest('.cm-editor')"), "six Tabs from the tree (the tab strip, the lens switch, the status) did not reach the editor")
    finally:
        s.close()


def test_large_tree_draws_the_lines_in_view(ctx):
    """A book of 800 chapters in 80 parts: the tree draws only the lines near its view; the
    arrow keys move the focus past them, the tree scrolls with it, and Enter opens the chapter."""
    book = {}

    def setup(s):
        folder = os.path.join(s.home, "books", "Long")
        parts, texts = [], {}
        for p in range(80):
            children = []
            for i in range(10):
                n = p * 10 + i + 1
                file = f"chapters/{n:04d}-c{n}.md"
                texts[file] = f"# L{n}\n\nWords of chapter {n}.\n"
                children.append(chapter(f"L{n}", file))
            parts.append({"type": "part", "title": f"Part {p + 1}", "children": children})
        make_project(folder, "Long", parts, texts)
        register(s, folder, "Long")
        book["path"] = folder

    s = Session(ctx.build, setup=setup)
    try:
        tap(s, wait_for(s, f".welcome-entry-open[title='{book['path']}']"))
        check(wait_until(lambda: "Words of chapter 1." in (editor_text(s) or ""), 8), "first chapter not shown")
        drawn = lambda: s.run("return document.querySelectorAll('[data-chapter-row]').length")
        first = drawn()
        check(0 < first < 150, f"{first} chapter lines drawn of 800")
        eq(s.run("const r = document.querySelector('[data-part-row]');"
                 " return [r.getAttribute('aria-posinset'), r.getAttribute('aria-setsize')];"), ["1", "80"],
           "the first part's place")

        tap(s, row(s, "L2"))
        check(wait_until(lambda: active_tab(s) == "chapters/0002-c2.md", 5), "L2 not opened")
        # A click opens the chapter to write in: the focus goes to its text. Back to the tree.
        check(wait_until(lambda: s.run("return !!document.activeElement?.closest('.cm-content')"), 5), "editor not focused")
        s.run("document.querySelector('.sb-tree').focus()")
        seq = []
        for _ in range(150):
            seq += [{"type": "keyDown", "value": "\ue015"}, {"type": "keyUp", "value": "\ue015"}]
        actions(s, {"type": "key", "id": "keyboard", "actions": seq})
        focused = "return document.querySelector('[data-tree-focus=true] .sb-title')?.textContent"
        # The arrows walk the parts' lines too: 150 lines on from L2 is L139.
        check(wait_until(lambda: s.run(focused) == "L139", 5), f"focused line: {s.run(focused)}")
        inside = s.run("const t = document.querySelector('.sb-tree').getBoundingClientRect();"
                       " const r = document.querySelector('[data-tree-focus=true]').getBoundingClientRect();"
                       " return [r.top >= t.top - 1, r.bottom <= t.bottom + 1, document.querySelector('.sb-tree').scrollTop > 0];")
        eq(inside, [True, True, True], "the focused line in the tree's view")
        check(by_text(s, "[data-chapter-row] .sb-title", "L30") is None, "the lines above the view are still drawn")
        check(drawn() < 150, f"{drawn()} chapter lines drawn after moving")
        keys(s, ENTER)
        check(wait_until(lambda: active_tab(s) == "chapters/0139-c139.md", 5), f"active tab {active_tab(s)}")
        check(wait_until(lambda: "Words of chapter 139." in (editor_text(s) or ""), 5), "L139 not shown")
    finally:
        s.close()


TESTS = [test_sidebar_tree_menus_drag_delete_and_collapse, test_large_tree_draws_the_lines_in_view, test_open_to_type_totals_and_moves, test_shortcuts_and_reader, test_find_and_replace,
         test_quick_open_and_export]
