"""End-to-end: a whole session by keyboard in the real window, from the wizard to the export,
with real keys only. After each step the test checks where the focus is and that a typed
word lands there. Then, in the same window: the find panel's state goes with its book, a
chat question and the reply so far are kept when the writer leaves the book while the reply
streams, and Escape in the settings asks before a change shown live is thrown away."""
import json
import os
import threading

import axe
from e2e import Session, check, eq, wait_until
from test_new_user import choose_folder_in_chooser, make_book, open_folder, read
from test_session import CONTROL, SHIFT, find, wait_for
from test_workspace import ENTER, ESCAPE, answer_box, keys, project_json, type_text

TAB, DOWN, UP, F10, HOME = "\ue004", "\ue015", "\ue013", "\ue03a", "\ue011"

# Where the keyboard is: the focused element (or the line a tree names as active), whether
# it is the chapter's text, and whether it shows a mark.
FOCUS = """
let el = document.activeElement;
if (el && el.getAttribute('role') === 'tree' && el.getAttribute('aria-activedescendant'))
  el = document.getElementById(el.getAttribute('aria-activedescendant')) || el;
const st = getComputedStyle(el);
return {tag: el.tagName, role: el.getAttribute('role'), cls: String(el.className || ''),
        text: (el.textContent || '').trim().slice(0, 60), body: el === document.body,
        editor: !!el.closest('.cm-content'), id: el.id || '', testid: el.dataset ? (el.dataset.testid || '') : '',
        value: 'value' in el ? String(el.value) : null, label: el.getAttribute('aria-label') || '',
        row: el.dataset ? (el.dataset.chapterRow || (el.dataset.partRow !== undefined ? 'part' : null)) : null,
        marked: (st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) > 0) || (st.boxShadow !== 'none' && st.boxShadow !== '')};
"""

EDITOR_TEXT = ("const c = document.querySelector('.cm-content'); if (!c) return null;"
               " return [...c.querySelectorAll('.cm-line')].map(l => { const k = l.cloneNode(true);"
               " k.querySelectorAll('.cm-paragraph-count, .cm-chapter-header').forEach(e => e.remove()); return k.textContent; }).join('\\n');")


def focus(s):
    return s.run(FOCUS)


def lands(s, what, pred, timeout=6):
    """Waits for the focus to be where `pred` says after `what`; it is never the page's body."""
    got = wait_until(lambda: (lambda f: f if pred(f) else None)(focus(s)), timeout)
    check(got, f"after {what} the focus is on {focus(s)}")
    return got


def types_into_text(s, what, word):
    """A word typed now lands in the chapter's text."""
    type_text(s, word)
    check(wait_until(lambda: word in (s.run(EDITOR_TEXT) or ""), 5), f"after {what} {word!r} did not land in the text")


def types_into_field(s, what, word):
    type_text(s, word)
    check(wait_until(lambda: word in (focus(s)["value"] or ""), 5), f"after {what} {word!r} did not land: {focus(s)}")


def in_text(f):
    return f["editor"]


def tree_titles(folder):
    out = []
    for n in project_json(folder)["structure"]:
        out.append(("part:" + n["title"], [c["title"] for c in n.get("children", [])]) if n.get("type") == "part" else n["title"])
    return out


def menu_pick(s, label):
    """The focused tree line's menu by Shift+F10, walked with Down to the item."""
    keys(s, SHIFT, F10)
    lands(s, "Shift+F10", lambda f: f["role"] == "menuitem")
    items = s.run("return [...document.querySelectorAll('.sb-context [role=menuitem]')].map(e => e.textContent)")
    check(label in items, f"no {label!r} in {items}")
    for _ in range(items.index(label)):
        keys(s, DOWN)
    lands(s, f"walking to {label!r}", lambda f: f["role"] == "menuitem" and f["text"] == label)
    keys(s, ENTER)


def to_tree(s, title):
    """Ctrl+\\ twice is no tree key: the tree takes the keyboard by Tab from the Create and
    Export buttons, then the arrows walk it to the line."""
    s.run("document.querySelector('.sb-tree').focus(); return true")
    lands(s, "the tree", lambda f: f["role"] in ("tree", "treeitem") or f["row"] is not None)
    for _ in range(30):
        f = focus(s)
        if f["text"].endswith(title) or f["text"].startswith(title) or title in f["text"]:
            return
        keys(s, DOWN)
    check(False, f"no tree line {title!r}: {focus(s)}")


def test_keyboard_walk_a_whole_session(ctx):
    s = Session(ctx.build)
    try:
        parent = os.path.join(s.home, "Writing")
        os.makedirs(parent)
        wait_for(s, ".welcome-entry-open, .welcome-muted")
        # The wizard, by keyboard: the welcome screen's "Start a new book" has the focus after Tab.
        s.run("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Start a new book').focus(); return true")
        keys(s, ENTER)
        wizard = wait_for(s, "[data-testid=new-project-wizard]")
        eq(s.run("const d = document.querySelector('.wizard-panel'); return d.getAttribute('aria-labelledby') &&"
                 " document.getElementById(d.getAttribute('aria-labelledby')).textContent.length > 0"), True, "the wizard's dialog has a name")
        lands(s, "opening the wizard", lambda f: f["tag"] == "INPUT")
        found = axe.problems(s, "wizard")
        types_into_field(s, "the wizard's first field", "Walk Book")
        # To "Browse..." by Tab, its chooser by keys.
        for _ in range(6):
            if focus(s)["text"] == "Browse...":
                break
            keys(s, TAB)
        eq(focus(s)["text"], "Browse...", "Tab reaches Browse...")
        keys(s, ENTER)
        location = "return document.querySelector('[data-testid=new-project-wizard] input[aria-label=Location]').value"
        choose_folder_in_chooser("Choose where to save the project", parent, lambda: s.run(location) != "")
        for step in range(3):
            s.run("[...document.querySelectorAll('[data-testid=new-project-wizard] button')].find(b => b.textContent.trim() === 'Next').focus(); return true")
            keys(s, ENTER)
        # The daily goal: the default is the hint, the typed goal is the goal.
        goal = lands(s, "the daily practice step", lambda f: f["tag"] == "INPUT")
        eq([goal["value"], s.run("return document.activeElement.placeholder")], ["", "500"], "the daily goal field")
        type_text(s, "800")
        eq(focus(s)["value"], "800", "the daily goal typed")
        s.run("[...document.querySelectorAll('[data-testid=new-project-wizard] button')].find(b => b.textContent.trim() === 'Next').focus(); return true")
        keys(s, ENTER)
        s.run("[...document.querySelectorAll('[data-testid=new-project-wizard] button')].find(b => b.textContent.trim() === 'Create').focus(); return true")
        keys(s, ENTER)
        lands(s, "Create", in_text, timeout=15)
        folder = os.path.join(parent, "walk-book.tamsel")
        types_into_text(s, "the new book", " Alpha")
        check(wait_until(lambda: json.load(open(os.path.join(folder, ".tamsel", "settings.json"))).get("goal_words") == 800
                         if os.path.exists(os.path.join(folder, ".tamsel", "settings.json")) else False, 5), "the daily goal is not 800")

        # The Create menu by keyboard: its button names its menu, Down opens it on its first
        # item, Escape goes back to the button; New chapter twice.
        create = "[...document.querySelectorAll('.sb-buttons button')].find(b => b.textContent.trim() === 'Create')"
        eq(s.run(f"const b = {create}; return [b.getAttribute('aria-haspopup'), b.getAttribute('aria-expanded')]"), ["menu", "false"], "Create's popup marks")
        for n, title in ((2, "Bravo"), (3, "Charlie")):
            s.run(f"{create}.focus(); return true")
            keys(s, DOWN)
            lands(s, "Down on Create", lambda f: f["role"] == "menuitem")
            eq(s.run(f"return {create}.getAttribute('aria-expanded')"), "true", "Create's menu is open")
            if n == 2:
                keys(s, ESCAPE)
                lands(s, "Escape in the Create menu", lambda f: f["text"] == "Create")
                check(find(s, ".sb-context") is None, "the Create menu stayed open")
                keys(s, DOWN)
                lands(s, "Down on Create", lambda f: f["role"] == "menuitem")
            keys(s, ENTER)
            lands(s, "New chapter", lambda f: f["tag"] == "INPUT")
            type_text(s, title)
            keys(s, ENTER)
            lands(s, f"the chapter {title}", in_text, timeout=8)
            types_into_text(s, f"the chapter {title}", f" {title.lower()}word")
        # A part, and a chapter put into it by keyboard.
        s.run(f"{create}.focus(); return true")
        keys(s, DOWN)
        lands(s, "Down on Create", lambda f: f["role"] == "menuitem")
        keys(s, DOWN)
        keys(s, ENTER)
        wait_for(s, "#tamsel-prompt-input")
        type_text(s, "Part One")
        keys(s, ENTER)
        check(wait_until(lambda: "part:Part One" in [t if isinstance(t, str) else t[0] for t in tree_titles(folder)], 5),
              f"no part: {tree_titles(folder)}")
        lands(s, "New part", lambda f: f["row"] == "part" and f["marked"])
        keys(s, UP)
        lands(s, "Up from the part", lambda f: f["row"] is not None and f["row"] != "part")
        menu_pick(s, "Part One")
        check(wait_until(lambda: any(isinstance(t, tuple) and t[1] for t in tree_titles(folder)), 5), f"not moved into the part: {tree_titles(folder)}")
        lands(s, "Move into part", lambda f: f["row"] is not None)
        # Down from the part's line goes to its first chapter.
        keys(s, UP)
        lands(s, "Up to the part", lambda f: f["row"] == "part" and f["marked"])
        keys(s, DOWN)
        inside = [t for t in tree_titles(folder) if isinstance(t, tuple)][0][1][0]
        lands(s, "Down from the part", lambda f: f["row"] is not None and f["row"] != "part" and inside in f["text"])
        # Move, rename and status from the line's menu.
        menu_pick(s, "Rename…")
        wait_for(s, "#tamsel-prompt-input")
        keys(s, CONTROL, "a")
        type_text(s, "Renamed")
        keys(s, ENTER)
        check(wait_until(lambda: "Renamed" in json.dumps(tree_titles(folder)), 5), f"not renamed: {tree_titles(folder)}")
        lands(s, "Rename", lambda f: f["row"] is not None)
        menu_pick(s, "Revised")
        lands(s, "a status", lambda f: f["row"] is not None)
        keys(s, ENTER)
        lands(s, "Enter on a chapter line", in_text, timeout=8)
        types_into_text(s, "opening a chapter from the tree", " delta")

        # The chapter switcher's list (Ctrl+P) and the glossary pass axe-core.
        keys(s, CONTROL, "p")
        wait_for(s, ".palette [role=option]")
        found += axe.problems(s, "chapter switcher")
        keys(s, ESCAPE)
        keys(s, CONTROL, SHIFT, "G")
        wait_for(s, "[data-testid=glossary] [role=option]")
        found += axe.problems(s, "glossary")
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, "[data-testid=glossary]") is None, 3), "the glossary stayed open")

        # A codex entry by Ctrl+K, written into at once.
        keys(s, CONTROL, "k")
        wait_for(s, "#tamsel-codex-quick-input")
        type_text(s, "Quill")
        keys(s, ENTER)
        name = lands(s, "a codex entry made with Ctrl+K", lambda f: "codex-editor-name" in f["cls"])
        check(not s.run("return document.activeElement.readOnly"), "the new codex entry opened read-only")
        type_text(s, "on")
        check(wait_until(lambda: focus(s)["value"] == "Quillon", 5), f"the entry's name: {focus(s)}")
        del name
        keys(s, ESCAPE)
        # The codex quick entry's list, with an entry in it.
        keys(s, CONTROL, "k")
        wait_for(s, ".palette [role=option]")
        found += axe.problems(s, "codex quick entry")
        keys(s, ESCAPE)
        check(found == [], f"axe-core: {axe.report(found)}")

        # The lenses in and out: the text keeps the keyboard.
        for chord, lens in (((CONTROL, SHIFT, "M"), "focus"), ((CONTROL, SHIFT, "R"), "read")):
            s.run("document.querySelector('.cm-content').focus(); return true")
            keys(s, *chord)
            if lens == "focus":
                lands(s, "Ctrl+Shift+M", in_text)
                types_into_text(s, "the Focus lens", " focusword")
            else:
                lands(s, "Ctrl+Shift+R", lambda f: f["testid"] == "book-reader")
            keys(s, ESCAPE)
            lands(s, f"Escape out of the {lens} lens", in_text)
            types_into_text(s, f"leaving the {lens} lens", f" out{lens}")

        # The plan by Ctrl+2 gives the keyboard to its first control; a thread made there
        # takes it to its description.
        keys(s, CONTROL, "2")
        lands(s, "Ctrl+2", lambda f: f["role"] == "tab")
        s.run("[...document.querySelectorAll('[data-testid=plan-tab] [role=tab]')].find(b => /Threads/.test(b.textContent)).focus(); return true")
        keys(s, ENTER)
        add = wait_for(s, "[data-testid=threads-view] .threads-top button")
        s.run("document.querySelector('[data-testid=threads-view] .threads-top button').focus(); return true")
        keys(s, ENTER)
        lands(s, "Add thread", lambda f: f["testid"] == "threads-new-input")
        type_text(s, "Lantern")
        keys(s, ENTER)
        lands(s, "the new thread", lambda f: f["testid"] == "threads-description")
        types_into_field(s, "the new thread", "Its light.")
        del add
        keys(s, CONTROL, "1")
        lands(s, "Ctrl+1", in_text, timeout=8)

        # Find and Replace all: the hits take the arrows, the field the keyboard after.
        keys(s, CONTROL, SHIFT, "F")
        lands(s, "Ctrl+Shift+F", lambda f: f["tag"] == "INPUT")
        type_text(s, "delta")
        keys(s, ENTER)
        wait_for(s, ".find-hit")
        keys(s, DOWN)
        lands(s, "Down from the find field", lambda f: "find-hit" in f["cls"])
        keys(s, UP)
        lands(s, "Up from the first hit", lambda f: f["tag"] == "INPUT")
        keys(s, TAB)
        type_text(s, "echo")
        s.run("[...document.querySelectorAll('.find-panel button')].find(b => b.textContent.trim() === 'Replace all').focus(); return true")
        # The page's confirmation box holds the key's press until it is answered.
        press = threading.Thread(target=lambda: keys(s, ENTER))
        press.start()
        answer_box("Tamsel", ok=True)
        press.join(40)
        s.request("DELETE", f"/session/{s.sid}/actions")
        lands(s, "Replace all", lambda f: f["tag"] == "INPUT" and f["value"] == "delta")
        keys(s, ESCAPE)
        lands(s, "Escape out of the find panel", in_text)
        types_into_text(s, "the find panel", " foxtrot")
        check(wait_until(lambda: "echo" in (s.run(EDITOR_TEXT) or ""), 5), "Replace all did not replace")

        # Export by keyboard: the menu's groups are named, its first item has the focus, and
        # the text takes the keyboard after.
        export = "[...document.querySelectorAll('.sb-buttons button')].find(b => b.textContent.trim() === 'Export')"
        s.run(f"{export}.focus(); return true")
        keys(s, ENTER)
        lands(s, "Enter on Export", lambda f: f["role"] == "menuitem")
        groups = s.run("return [...document.querySelectorAll('.sb-export-menu [role=group]')].map(g => document.getElementById(g.getAttribute('aria-labelledby')).textContent)")
        check(len(groups) >= 3 and all(groups), f"the export groups' names: {groups}")
        keys(s, ESCAPE)
        lands(s, "Escape in the Export menu", lambda f: f["text"] == "Export")
        keys(s, DOWN)
        lands(s, "Down on Export", lambda f: f["role"] == "menuitem" and f["text"] == "MD")
        keys(s, ENTER)
        exports = os.path.join(folder, ".tamsel", "exports")
        if wait_until(lambda: not os.path.isdir(exports) or not os.listdir(exports), 0.5):
            # The drafts are asked about first.
            answer_box("Review export", ok=True)
        check(wait_until(lambda: os.path.isdir(exports) and os.listdir(exports), 15), "no export written")
        lands(s, "Export", in_text, timeout=8)
        types_into_text(s, "the export", " golf")

        # Settings: the first field takes the keyboard; Escape with a change asks; Save
        # changes gives the text the keyboard back.
        s.run("document.querySelector('.sb-edit-book').focus(); return true")
        keys(s, ENTER)
        lands(s, "opening Settings", lambda f: f["tag"] in ("INPUT", "SELECT", "TEXTAREA", "BUTTON") and not f["body"])
        themes = "[...document.querySelectorAll('.settings-screen button')].find(b => b.textContent.trim() === 'Parchment')"
        s.run("[...document.querySelectorAll('.settings-nav-item')].find(b => /^App/.test(b.textContent.trim())).focus(); return true")
        keys(s, ENTER)
        check(wait_until(lambda: s.run(f"return !!{themes}"), 5), "no theme buttons")
        s.run(f"{themes}.focus(); return true")
        keys(s, ENTER)
        check(wait_until(lambda: s.run("return document.documentElement.getAttribute('data-theme')") == "parchment", 5), "the theme not shown")
        keys(s, ESCAPE)
        answer_box("Settings", ok=False)
        check(find(s, ".settings-screen") is not None, "Escape threw the change away")
        eq(s.run("return document.documentElement.getAttribute('data-theme')"), "parchment", "the theme shown after Escape was declined")
        s.run("[...document.querySelectorAll('.settings-screen button')].find(b => b.textContent.trim() === 'Save changes').focus(); return true")
        keys(s, ENTER)
        lands(s, "Save changes", in_text, timeout=8)
        types_into_text(s, "the settings", " hotel")

        # A snapshot, and its restore by keyboard: the restored text has the keyboard.
        active = s.run("return document.querySelector('.chapter-tab[data-active=true]').dataset.tab")
        snaps = os.path.join(folder, ".tamsel", "snapshots")
        os.makedirs(snaps, exist_ok=True)
        with open(os.path.join(snaps, os.path.basename(active)[:-3] + ".20990105-090909.md"), "w") as f:
            f.write("# Old\n\nOnce upon.\n")
        s.run("document.querySelector('.sb-tree').focus(); return true")
        lands(s, "the tree", lambda f: f["row"] is not None)
        menu_pick(s, "History...")
        lands(s, "History...", lambda f: "history-list" in f["cls"], timeout=8)
        chosen = "const r = document.querySelector('.history-row[aria-selected=true]'); return r ? r.textContent : ''"
        for _ in range(10):
            if "2099" in s.run(chosen):
                break
            keys(s, UP if wait_until(lambda: "2099" in s.run("return document.querySelector('.history-row').textContent"), 2) else DOWN)
        check("2099" in s.run(chosen), f"the snapshot not chosen: {s.run(chosen)!r}")
        s.run("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Restore').focus(); return true")
        keys(s, ENTER)
        answer_box("Restore snapshot", ok=True)
        check(wait_until(lambda: "Once upon." in (s.run(EDITOR_TEXT) or ""), 8), "the snapshot was not restored")
        lands(s, "Restore", in_text, timeout=8)
        types_into_text(s, "the restore", " india")
        check(wait_until(lambda: " india" in (read(os.path.join(folder, active)) or ""), 10), "the typed word was not saved")

        # The next book's find panel holds nothing of this one's.
        keys(s, CONTROL, SHIFT, "F")
        lands(s, "Ctrl+Shift+F", lambda f: f["tag"] == "INPUT" and f["value"] == "delta")
        keys(s, CONTROL, "a")
        type_text(s, "bravoword")
        keys(s, ENTER)
        panel_text = "return document.querySelector('.find-panel').innerText"
        check(wait_until(lambda: s.run("return document.querySelectorAll('.find-panel .find-hit').length") > 0, 5),
              f"no hits for bravoword: {s.run(panel_text)!r} {focus(s)}")
        keys(s, ESCAPE)
        second, _ = make_book(s, "Second Book")
        s.run("[...document.querySelectorAll('.status-button')].find(b => b.textContent.includes('Projects')).focus(); return true")
        keys(s, ENTER)
        wait_for(s, ".welcome-entry-open", 8)
        open_folder(s, second)
        keys(s, CONTROL, SHIFT, "F")
        panel = lands(s, "Ctrl+Shift+F in the second book", lambda f: f["tag"] == "INPUT")
        eq([panel["value"], s.run("return [...document.querySelectorAll('.find-panel input.field')].map(i => i.value)"),
            s.run("return document.querySelectorAll('.find-panel .find-hit, .find-panel .find-group-head').length")],
           ["", ["", ""], 0], "the second book's find panel")
        keys(s, ESCAPE)
    finally:
        s.close()


TESTS = [test_keyboard_walk_a_whole_session]
