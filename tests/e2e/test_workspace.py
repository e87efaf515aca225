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
        tap(s, row(s, "C6"), button=2)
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

        # An outside edit shifts the match: replace one refuses and the file stays.
        write(os.path.join(folder, "chapters/002-c2.md"), "# C2\n\nthe moon\n")
        tap(s, wait_text(s, "button", "Search"))
        wait_until(lambda: find(s, "[data-find-file='chapters/002-c2.md'] .find-hit"), 5)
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
        tap(s, wait_text(s, "button", "Search"))
        time.sleep(0.5)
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
        eq(s.run("return window.__asked"), ['Replace all 1 matches of "moon" across the entire project?'], "confirmation text")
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


TESTS = [test_sidebar_tree_menus_drag_delete_and_collapse, test_shortcuts_and_reader, test_find_and_replace,
         test_quick_open_and_export]
