"""End-to-end tests of the keyboard's place in the real window, driven with real keys and
pointer actions: where the focus goes after each command of the chapter tree, a new codex
entry and a return from the plan, and that the focused item shows a mark; a jump from the
find panel to a hit that the panel would cover; the history's rows of one second; axe-core
over the editor, the revision panel and the history in both themes. One window serves the
tests in turn."""
import json
import os

import axe
from e2e import Session, check, eq, wait_until
from test_session import CONTROL, ELEMENT, SHIFT, chapter, find, make_project, read, register, wait_for
from test_workspace import ENTER, ESCAPE, actions, answer_box, keys, move_to, pointer, project_json, tap, type_text, wait_text

F10 = "\ue03a"
DOWN, UP = "\ue015", "\ue013"

LONG = "\n\n".join(f"Paragraph {i} of the long chapter, where the harbour lamps burned low." for i in range(80))
TEXTS = {
    "chapters/001-k1.md": "# K1\n\n\u201cCome in,\u201d said the keeper. *Not again,* she thought.\n",
    "chapters/002-k2.md": "# K2\n\n" + LONG + "\n",
    "chapters/003-k3.md": "# K3\n\nThird.\n",
    "chapters/004-k4.md": "# K4\n\nThe zephyr rose. \u201cCome in,\u201d said the keeper. *Not again,* she thought.\n",
    "chapters/005-k5.md": "# K5\n\nFifth.\n",
    "chapters/006-k6.md": "# K6\n\nSixth.\n",
}


class Shared:
    s = None
    folder = None


def setup(s):
    Shared.folder = os.path.join(s.home, "books", "Keys")
    structure = [chapter(f"K{i}", f"chapters/00{i}-k{i}.md") for i in range(1, 5)]
    structure.append({"type": "part", "title": "Part A", "children": [
        chapter("K5", "chapters/005-k5.md"), chapter("K6", "chapters/006-k6.md")]})
    make_project(Shared.folder, "Keys", structure, TEXTS)
    register(s, Shared.folder, "Keys")


def session(ctx):
    if Shared.s is None:
        Shared.s = Session(ctx.build, setup=setup)
        s = Shared.s
        tap(s, wait_for(s, f".welcome-entry-open[title='{Shared.folder}']"))
        check(wait_until(lambda: "keeper" in (s.run("const c = document.querySelector('.cm-content');"
                                                   " return c && c.textContent") or ""), 8), "the first chapter not shown")
    return Shared.s


def done(ctx):
    if Shared.s is not None:
        Shared.s.close()
        Shared.s = None


# What has the keyboard: the focused element, or the line a tree names as its active
# descendant, with the mark it shows (a computed outline or box shadow).
FOCUSED = """
let el = document.activeElement;
const tree = el && el.getAttribute('role') === 'tree';
if (tree && el.getAttribute('aria-activedescendant')) el = document.getElementById(el.getAttribute('aria-activedescendant')) || el;
const st = getComputedStyle(el);
const outline = st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) > 0;
const shadow = st.boxShadow !== 'none' && st.boxShadow !== '';
return {tree, role: el.getAttribute('role'), text: (el.textContent || '').trim().slice(0, 60),
        cls: String(el.className || ''), editor: !!el.closest('.cm-content'), marked: outline || shadow,
        row: el.dataset.chapterRow || (el.dataset.partRow !== undefined ? 'part:' + el.querySelector('em').textContent : null)};
"""


def focused(s):
    return s.run(FOCUSED)


def settle_on(s, what, pred, timeout=5):
    got = wait_until(lambda: (lambda f: f if pred(f) else None)(focused(s)), timeout)
    check(got, f"after {what} the focus is on {focused(s)}")
    check(got["marked"] or got["editor"], f"after {what} the focused item shows no mark: {got}")
    return got


def top_titles():
    out = []
    for n in project_json(Shared.folder)["structure"]:
        out.append(("part:" + n["title"]) if n.get("type") == "part" else n["title"])
    return out


def menu_to(s, label):
    """Opens the focused line's menu with Shift+F10 and walks down to the item with real keys."""
    keys(s, SHIFT, F10)
    first = settle_on(s, "Shift+F10", lambda f: f["role"] == "menuitem")
    items = s.run("return [...document.querySelectorAll('.sb-context [role=menuitem]')].map(e => e.textContent)")
    check(label in items, f"no {label!r} in {items}")
    for _ in range(items.index(label)):
        keys(s, DOWN)
    settle_on(s, f"walking to {label!r}", lambda f: f["role"] == "menuitem" and f["text"] == label)
    del first


def test_keyboard_focus_after_each_command(ctx):
    s = session(ctx)
    folder = Shared.folder
    # A press on the tree's empty space gives it the keyboard.
    tree = wait_for(s, ".sb-tree")
    low = s.run("return arguments[0].getBoundingClientRect().height / 2 - 8", {ELEMENT: tree})
    actions(s, pointer(move_to(tree, 0, int(low)), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}))
    settle_on(s, "a press on the tree", lambda f: f["tree"])
    keys(s, DOWN)
    settle_on(s, "ArrowDown", lambda f: f["row"] == "chapters/002-k2.md")
    # The mark shows in the light theme too.
    s.run("document.documentElement.setAttribute('data-theme', 'parchment')")
    light = focused(s)
    s.run("document.documentElement.setAttribute('data-theme', 'veyra')")
    check(light["marked"], f"no mark on the focused line in the light theme: {light}")

    menu_to(s, "Move up")
    keys(s, ENTER)
    check(wait_until(lambda: top_titles()[:2] == ["K2", "K1"], 5), f"after Move up: {top_titles()}")
    settle_on(s, "Move up", lambda f: f["tree"] and f["row"] == "chapters/002-k2.md")

    menu_to(s, "Rename…")
    keys(s, ENTER)
    wait_for(s, "#tamsel-prompt-input")
    type_text(s, "Kay")
    keys(s, ENTER)
    check(wait_until(lambda: top_titles()[0] == "Kay", 5), f"after Rename: {top_titles()}")
    settle_on(s, "Rename", lambda f: f["tree"] and f["row"] == "chapters/002-k2.md")

    menu_to(s, "New part after this...")
    keys(s, ENTER)
    wait_for(s, "#tamsel-prompt-input")
    type_text(s, "Part Z")
    keys(s, ENTER)
    check(wait_until(lambda: top_titles()[:3] == ["Kay", "part:Part Z", "K1"], 5), f"after New part: {top_titles()}")
    settle_on(s, "New part", lambda f: f["tree"] and f["row"] == "part:Part Z")

    keys(s, DOWN)
    settle_on(s, "ArrowDown from the part", lambda f: f["row"] == "chapters/001-k1.md")
    keys(s, SHIFT, F10)
    settle_on(s, "Shift+F10", lambda f: f["role"] == "menuitem")
    keys(s, UP)
    settle_on(s, "ArrowUp in the menu", lambda f: f["role"] == "menuitem" and f["text"] == "Delete...")
    keys(s, ENTER)
    answer_box("Delete...", ok=True)
    check(wait_until(lambda: "K1" not in top_titles(), 5), f"after Delete: {top_titles()}")
    settle_on(s, "Delete", lambda f: f["tree"] and f["row"] == "chapters/003-k3.md")

    menu_to(s, "New chapter after this...")
    keys(s, ENTER)
    wait_for(s, "#tamsel-prompt-input")
    type_text(s, "Fresh")
    keys(s, ENTER)
    check(wait_until(lambda: "Fresh" in top_titles(), 5), f"after New chapter: {top_titles()}")
    settle_on(s, "New chapter", lambda f: f["editor"])
    eq(s.run("return document.querySelector('.chapter-tab[data-active=true] .tab-title, .chapter-tab[data-active=true]').textContent.includes('Fresh')"),
       True, "the new chapter's tab is the active one")

    # To the plan and back: the caret is in the chapter again.
    keys(s, CONTROL, "2")
    wait_for(s, "[data-testid=plan-tab]")
    keys(s, CONTROL, "1")
    settle_on(s, "Ctrl+1 from the plan", lambda f: f["editor"])

    # A new codex entry from Ctrl+K: its first field has the keyboard.
    keys(s, CONTROL, "k")
    wait_for(s, "#tamsel-codex-quick-input")
    type_text(s, "Quill")
    keys(s, ENTER)
    settle_on(s, "a codex entry made with Ctrl+K", lambda f: "codex-editor-name" in f["cls"])
    keys(s, ESCAPE)

    # "History..." from the open chapter's menu: the arrows walk its snapshots next.
    fresh = [n["file"] for n in project_json(folder)["structure"] if n.get("title") == "Fresh"][0]
    snaps = os.path.join(folder, ".tamsel", "snapshots")
    os.makedirs(snaps, exist_ok=True)
    with open(os.path.join(snaps, os.path.basename(fresh)[:-3] + ".20260105-090909.md"), "w") as f:
        f.write("# Fresh\n\nOnce.\n")
    tree = wait_for(s, ".sb-tree")
    actions(s, pointer(move_to(tree, 0, int(low)), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}))
    settle_on(s, "a press on the tree", lambda f: f["tree"] and f["row"] == fresh)
    menu_to(s, "History...")
    keys(s, ENTER)
    settle_on(s, "History...", lambda f: "history-list" in f["cls"], timeout=8)


def test_keyboard_find_jump_clears_the_panel(ctx):
    """A hit near the top of a short chapter lies where the panel stands: the jump leaves it
    outside the panel's rectangle, and its row marks the matched word."""
    s = session(ctx)
    keys(s, CONTROL, SHIFT, "F")
    field = wait_for(s, ".find-panel input")
    tap(s, field)
    keys(s, CONTROL, "a")
    type_text(s, "zephyr")
    keys(s, ENTER)
    hit = wait_for(s, ".find-hit")
    eq(s.run("return document.querySelector('.find-hit mark').textContent"), "zephyr", "the marked text in the row")
    tap(s, hit)
    # The hit's rectangle: the selection the editor draws over it.
    rects = """
const boxes = [...document.querySelectorAll('.tamsel-editor-host .cm-selectionBackground')].map(e => e.getBoundingClientRect());
const p = document.querySelector('.find-panel').getBoundingClientRect();
if (boxes.length === 0) return null;
const r = {left: Math.min(...boxes.map(b => b.left)), top: Math.min(...boxes.map(b => b.top)),
           right: Math.max(...boxes.map(b => b.right)), bottom: Math.max(...boxes.map(b => b.bottom))};
const clear = r.bottom <= p.top || r.top >= p.bottom || r.right <= p.left || r.left >= p.right;
return {clear, hit: [r.left, r.top, r.right, r.bottom], panel: [p.left, p.top, p.right, p.bottom]};
"""
    got = wait_until(lambda: (lambda v: v if v and v["clear"] else None)(s.run(rects)), 5)
    check(got, f"the hit stays under the panel: {s.run(rects)}")
    keys(s, ESCAPE)
    check(wait_until(lambda: find(s, ".find-panel") is None, 3), "find panel did not close")


def test_keyboard_history_rows_and_accessibility(ctx):
    """Two snapshots of one second show their order; axe-core finds nothing serious in the
    editor with dialogue, a thought and a selection, the revision panel and the history."""
    s = session(ctx)
    # The long chapter, with a word selected by real keys.
    tap(s, wait_for(s, "[data-chapter-row='chapters/002-k2.md'] .sb-title"))
    shown = ("const c = document.querySelector('.cm-content');"
             " return [c ? c.textContent.slice(0, 80) : '', (document.querySelector('.chapter-tab[data-active=true]') || {}).textContent]")
    check(wait_until(lambda: "of the long chapter" in (s.run(shown)[0] or ""), 5), f"the long chapter not shown: {s.run(shown)}")
    for _ in range(4):
        keys(s, SHIFT, "\ue012")
    check(wait_until(lambda: s.run("return document.querySelectorAll('.tamsel-editor-host .cm-selectionBackground').length") > 0, 3),
          "no selection drawn")
    found = axe.problems(s, "editor (long chapter, a selection)")
    tap(s, wait_for(s, "[data-chapter-row='chapters/004-k4.md'] .sb-title"))
    check(wait_until(lambda: s.run("return document.querySelectorAll('.cm-thought').length") > 0, 5), "no thought drawn")
    found += axe.problems(s, "editor (dialogue and a thought)")
    named = landmark_problems(s, "editor")
    tap(s, wait_for(s, "[data-chapter-row='chapters/003-k3.md'] .sb-title"))
    check(wait_until(lambda: "Third." in (s.run(shown)[0] or ""), 5), f"the third chapter not shown: {s.run(shown)}")
    # Two snapshots in one second, as a restore's backup beside a save makes them.
    snaps = os.path.join(Shared.folder, ".tamsel", "snapshots")
    os.makedirs(snaps, exist_ok=True)
    for stamp in ("20260105-101010", "20260105-101010-02"):
        with open(os.path.join(snaps, f"003-k3.{stamp}.md"), "w") as f:
            f.write("# K3\n\nThird, once.\n")
    if find(s, ".inspector-panel") is None:
        keys(s, CONTROL, "j")
    tap(s, wait_for(s, ".inspector-tab[data-tab=history]"))
    rows = "return [...document.querySelectorAll('.history-row')].map(r => r.textContent)"
    check(wait_until(lambda: any("10:10:10 #2" in r for r in s.run(rows) or []), 8), f"history rows: {s.run(rows)}")
    row_texts = s.run(rows)
    two = [r for r in row_texts if "10:10:10" in r]
    eq(len(two), 2, f"the rows of 10:10:10 in {row_texts}")
    check("#2" in two[0] and "backup" in two[0] and "#1" in two[1], f"the two rows tell themselves apart: {two}")
    found += axe.problems(s, "history")
    tap(s, wait_for(s, ".inspector-tab[data-tab=revision]"))
    s.settle(".inspector-tab[data-tab=revision][aria-selected=true]")
    found += axe.problems(s, "revision panel")
    check(found == [], f"axe-core: {axe.report(found)}")
    tap(s, wait_text(s, ".status-button", "\u2190 Projects"))
    wait_for(s, ".welcome-entry-open", 8)
    named += landmark_problems(s, "welcome")
    check(named == [], f"axe-core, landmarks and names: {axe.report(named)}")
    done(ctx)


# The rules of named landmarks and tab lists, a main landmark and references by id, at any impact.
NAMED = ["landmark-unique", "landmark-one-main", "landmark-no-duplicate-main", "landmark-no-duplicate-banner",
         "landmark-no-duplicate-contentinfo", "aria-valid-attr-value", "aria-input-field-name", "aria-toggle-field-name"]


def landmark_problems(s, where):
    axe.inject(s)
    found = s.run_async(
        "const r = await axe.run(document, {runOnly: {type: 'rule', values: arguments[0]}, resultTypes: ['violations']});"
        "return r.violations.map(v => [v.id, v.impact, v.nodes.length, String(v.nodes[0].target)]);", NAMED)
    return [(where, *v) for v in found]


TESTS = [test_keyboard_focus_after_each_command, test_keyboard_find_jump_clears_the_panel,
         test_keyboard_history_rows_and_accessibility]
