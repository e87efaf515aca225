"""End-to-end tests of the inspector column in the real window, with real pointer and key
actions: the revision panel's notes, markers, codex links and tension, the snapshot
history's restore with the native confirmation, and the codex peek's mentions."""
import json
import os
import time

from e2e import check, eq, wait_until
from test_session import CONTROL, ELEMENT, SHIFT, chapter, make_project, read, register, wait_for, write
from test_workspace import ENTER, answer_box, keys, tap as tap_in_view, type_text, wait_text

HOME_KEY, END_KEY = "\ue011", "\ue010"

# The 240th UTF-16 unit of the first chapter falls on the first half of the emoji.
# A codex name with a hyphen is suggested like any other name.
FIRST = "x" * 239 + "\U0001F600" + " then Mara came home. Mara and Jean-Luc waved."
SECOND = "Morning.\nTODO: check the harbour scene\nEnd.\n"


def tap(s, el, button=0):
    """A real click on an element, scrolled into its panel's view first."""
    s.run("arguments[0].scrollIntoView({block: 'center'})", {ELEMENT: el})
    tap_in_view(s, el, button)


def project_json(folder):
    return json.loads(read(os.path.join(folder, "project.json")))


def first_chapter(folder):
    return project_json(folder)["structure"][0]


def setup_book(holder, texts, structure):
    def setup(s):
        folder = os.path.join(s.home, "books", "Insp")
        make_project(folder, "Insp", structure, texts)
        register(s, folder, "Insp")
        holder["path"] = folder
    return setup


def open_book(s, folder, expected):
    tap(s, wait_for(s, f".welcome-entry-open[title='{folder}']"))
    check(wait_until(lambda: expected in (s.run("const c = document.querySelector('.cm-content');"
                                                " return c ? c.textContent : ''") or ""), 8),
          "first chapter not shown")


def create_entry(s, folder, name, kind="character"):
    ok, entry = s.invoke("create_codex_entry", {"projectPath": folder, "kind": kind, "name": name})
    check(ok, f"create_codex_entry failed: {entry}")
    return entry["id"]


def inspector_tab(s, label):
    tap(s, wait_text(s, ".inspector-tab", label))


def summary(s):
    return s.run("const e = document.querySelector('[data-testid=manuscript-summary]'); return e ? e.textContent : ''")


def test_revision_panel_notes_markers_links_and_tension(ctx):
    from e2e import Session
    book = {}
    structure = [dict(chapter("One", "chapters/001-one.md"), tension=5), chapter("Two", "chapters/002-two.md")]
    s = Session(ctx.build, setup=setup_book(book, {"chapters/001-one.md": FIRST, "chapters/002-two.md": SECOND},
                                            structure))
    try:
        folder = book["path"]
        mara = create_entry(s, folder, "Mara")
        create_entry(s, folder, "Jean-Luc")
        open_book(s, folder, "Mara came")
        inspector_tab(s, "Revision")
        names = lambda: s.run("return [...document.querySelectorAll('.suggested-link .link-button')]"
                              ".map(e => e.textContent.trim())")
        errors = lambda: s.run("return [...document.querySelectorAll('.error-boundary-title')]"
                               ".map(e => e.parentElement.textContent)")
        check(wait_until(lambda: names() == ["Mara", "Jean-Luc"], 8),
              f"suggested links {names()!r}; errors shown: {errors()!r}")

        # The marker of the chapter that was never opened is counted.
        check(wait_until(lambda: summary(s).endswith("1 TODO"), 8), f"summary: {summary(s)!r}")

        # A note on the whole text: its quote stops before the emoji's two halves.
        tap(s, wait_for(s, ".cm-content"))
        keys(s, CONTROL, HOME_KEY)
        keys(s, CONTROL, SHIFT, END_KEY)
        note = wait_for(s, "textarea[placeholder='What should future-you fix or remember?']")
        tap(s, note)
        type_text(s, "tighten")
        keys(s, CONTROL, ENTER)
        check(wait_until(lambda: first_chapter(folder).get("annotations"), 5), "no annotation written")
        ann = first_chapter(folder)["annotations"][0]
        eq(ann["quote"], "x" * 239, "stored quote")
        check("\ufffd" not in json.dumps(ann, ensure_ascii=False), "U+FFFD in the annotation")
        eq(ann["body"], "tighten", "note body")

        # Link from the suggested codex links writes codex_refs.
        tap(s, wait_text(s, ".suggested-link .btn", "Link"))
        check(wait_until(lambda: first_chapter(folder).get("codex_refs") == [mara], 5),
              f"codex_refs: {first_chapter(folder).get('codex_refs')}")

        # Clearing the tension and saving removes it from project.json.
        tap(s, wait_for(s, "button[aria-label='Edit meta']"))
        tap(s, wait_text(s, ".revision-section .btn", "clear"))
        tap(s, wait_text(s, ".revision-section .btn", "Save changes"))
        check(wait_until(lambda: "tension" not in first_chapter(folder), 5), f"chapter: {first_chapter(folder)}")
        eq(first_chapter(folder).get("codex_refs"), [mara], "codex_refs after saving")
    finally:
        s.close()


def test_restore_during_typing_and_peek_mention(ctx):
    from e2e import Session
    book = {}
    old = "Prelude. Ünïcödé 😀 and Mara waits.\n"
    s = Session(ctx.build, setup=setup_book(book, {"chapters/001-one.md": "placeholder\n"},
                                            [chapter("One", "chapters/001-one.md")]))
    try:
        folder = book["path"]
        path = os.path.join(folder, "chapters/001-one.md")
        create_entry(s, folder, "Mara")
        # One snapshot holds the old text; the file then moves on.
        ok, err = s.invoke("save_chapter", {"projectPath": folder, "path": path, "content": old})
        check(ok, f"save_chapter: {err}")
        write(path, old.replace("waits", "left"))
        open_book(s, folder, "Mara left")

        # The peek: a mention after multi-byte characters selects exactly the name.
        inspector_tab(s, "Revision")
        tap(s, wait_text(s, ".suggested-link .link-button", "Mara"))
        wait_text(s, ".inspector-tab[aria-selected=true]", "Codex")
        tap(s, wait_for(s, ".mention-group-head", 8))
        tap(s, wait_for(s, ".mention-hit"))
        check(wait_until(lambda: s.run("return String(getSelection())") == "Mara", 5),
              f"selection {s.run('return String(getSelection())')!r}")

        # Restore while typing: the typed text is saved first, the snapshot's text stays.
        inspector_tab(s, "History")
        wait_for(s, ".history-row")
        tap(s, wait_for(s, ".cm-content"))
        keys(s, CONTROL, END_KEY)
        type_text(s, "typed words")
        tap(s, wait_text(s, ".history-selection .btn", "Restore"))
        answer_box("Restore snapshot", ok=True)
        check(wait_until(lambda: read(path) == old, 5), f"file after restore: {read(path)!r}")
        time.sleep(3)
        eq(read(path), old, "file 3 s after restore")
        ok, snaps = s.invoke("list_snapshots", {"projectPath": folder, "file": "chapters/001-one.md"})
        check(ok, f"list_snapshots: {snaps}")
        texts = []
        for snap in snaps:
            ok, text = s.invoke("read_snapshot", {"projectPath": folder, "file": "chapters/001-one.md",
                                                  "stamp": snap["stamp"]})
            texts.append(text if ok else "")
        check(any("typed words" in t for t in texts), f"typed text in no snapshot: {texts}")
        check(wait_until(lambda: "typed words" not in (s.run("return document.querySelector('.cm-content').textContent") or ""), 3),
              "the editor still shows the typed text")
    finally:
        s.close()


def words(n, stem):
    return " ".join(f"{stem}{i}" for i in range(n))


def text_of(s, css):
    return s.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : ''", css) or ""


def test_book_totals_from_the_start_and_markers_in_prose(ctx):
    """A three-chapter book of 485 words shows its total everywhere as soon as it opens, with
    only the first chapter read into the editor; prose with a marker word in lower case is no
    marker, while a typed "note:" line is one; the recent list counts the saved words."""
    from e2e import Session
    book = {}
    texts = {
        "chapters/001-one.md": words(98, "a") + "\nTODO: open\na single note that rolled\n",
        "chapters/002-two.md": words(200, "b") + "\n",
        "chapters/003-three.md": words(176, "c") + "\nNOTE check the date\n",
    }
    structure = [chapter("One", "chapters/001-one.md"), chapter("Two", "chapters/002-two.md"),
                 chapter("Three", "chapters/003-three.md")]
    s = Session(ctx.build, setup=setup_book(book, texts, structure))
    try:
        folder = book["path"]
        open_book(s, folder, "a97")
        totals = lambda: (text_of(s, "[data-testid=sidebar-totals]"), text_of(s, ".status-bar"))
        check(wait_until(lambda: "485" in totals()[0] and "485 total" in totals()[1], 8),
              f"sidebar and status bar: {totals()!r}")
        inspector_tab(s, "Revision")
        check(wait_until(lambda: "485" in summary(s) and "2 TODOs" in summary(s), 8),
              f"revision summary {summary(s)!r}")
        # A line typed in lower case with a colon is a marker after the rescan.
        tap(s, wait_for(s, ".cm-content"))
        keys(s, CONTROL, END_KEY)
        type_text(s, "note: tighten the ending")
        check(wait_until(lambda: "489 total" in totals()[1], 5), f"status bar after typing {totals()[1]!r}")
        tap(s, wait_for(s, "button[title='TODOs in chapter']"))
        check(wait_until(lambda: "3 TODOs" in summary(s), 8), f"summary after the rescan {summary(s)!r}")
        marginalia = text_of(s, "[data-testid=marginalia]")
        check("tighten the ending" in marginalia and "rolled" not in marginalia, f"marginalia {marginalia!r}")
        # Back to the list: the book's entry counts the saved words.
        tap(s, wait_for(s, "button[title='Back to project list']"))
        entry = lambda: text_of(s, ".welcome-entry-words")
        check(wait_until(lambda: entry().startswith("489"), 8), f"recent list entry {entry()!r}")
    finally:
        s.close()


TESTS = [test_revision_panel_notes_markers_links_and_tension, test_restore_during_typing_and_peek_mention,
         test_book_totals_from_the_start_and_markers_in_prose]
