"""End-to-end tests of chapter files rewritten while the author works, in the real window with
real key and pointer input: a replace in the whole book while the author types in a chapter
it changes (every chapter write of the program slowed, so the author types while the
replace's own save is under way), another program writing a chapter the page has open
(before the page's save and just after it), and the next book opened taking nothing of the
one before."""
import json
import os
import threading
import time

from e2e import Session, check, eq, wait_until
from test_session import (CONTROL, SHIFT, book_setup, chapter, config_dir, editor_text, find, make_project,
                          open_from_welcome, read, wait_for, write)
from test_workspace import ESCAPE, END, ENTER, answer_box, keys, move_to, pointer, tap, type_text, wait_text

SLOW_WRITE_MS = 3000

BOOK = {
    "chapters/001-one.md": "# One\n\nThe moon rose over the hill.\n",
    "chapters/002-two.md": "# Two\n\nA moon fell.\n",
}

# Every toast the page shows, kept as it appears (they go again after a while).
WATCH_TOASTS = """
window.__toasts = [];
new MutationObserver(() => {
  for (const m of document.querySelectorAll('.toast-message'))
    if (!m.dataset.seen) { m.dataset.seen = '1'; window.__toasts.push(m.textContent); }
}).observe(document.body, {childList: true, subtree: true});
return true;
"""

BLAME = "changed by another program"


def mark_of(s, file):
    return s.run("const m = document.querySelector(`.chapter-tab[data-tab=\"${arguments[0]}\"] .tab-outside`);"
                 " return m && m.dataset.outside;", file)


def type_at_end_keys(s, text):
    """Real keys: a press into the editor, Ctrl+End, then the text."""
    tap(s, wait_for(s, ".cm-content"))
    keys(s, CONTROL, END)
    type_text(s, text)


def snapshot_texts(s, folder, file):
    return s.run_async(
        "const [p, f] = arguments; const list = await window.__TAMSEL__.invoke('list_snapshots', {projectPath: p, file: f});"
        " const out = []; for (const snap of list)"
        "   out.push(await window.__TAMSEL__.invoke('read_snapshot', {projectPath: p, file: f, stamp: snap.stamp}));"
        " return out;", folder, file)


def slow_book(holder, autosave_ms=None):
    plain = book_setup(holder, BOOK)

    def setup(s):
        plain(s)
        s.env["TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS"] = str(SLOW_WRITE_MS)
        if autosave_ms is not None:
            write(os.path.join(config_dir(s), "settings.json"), json.dumps({"auto_save_ms": autosave_ms}))
    return setup


def test_replace_all_while_typing_keeps_both(ctx):
    book = {}
    # No save of its own comes between: the replace is what saves the first words typed.
    s = Session(ctx.build, setup=slow_book(book, autosave_ms=60000))
    try:
        folder = book["path"]
        one = os.path.join(folder, "chapters/001-one.md")
        two = os.path.join(folder, "chapters/002-two.md")
        open_from_welcome(s, folder, "The moon rose")
        s.run(WATCH_TOASTS)

        # The search finds both moons; the panel closes with its hits kept.
        keys(s, CONTROL, SHIFT, "F")
        wait_for(s, ".find-panel")
        type_text(s, "moon")
        keys(s, ENTER)
        check(wait_until(lambda: s.run("return document.querySelectorAll('.find-hit').length") == 2, 8),
              "the search did not find both moons")
        tap(s, wait_for(s, "input[placeholder='Replace with...']"))
        type_text(s, "sun")
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, ".find-panel") is None, 3), "the find panel stayed open")

        # Words typed, then Replace all: the replace saves them first (slowly), and the author
        # goes on typing in the chapter meanwhile.
        type_at_end_keys(s, "Typed first.")
        keys(s, CONTROL, SHIFT, "F")
        button = wait_text(s, "button", "Replace all")
        press = threading.Thread(target=lambda: s.request("POST", f"/session/{s.sid}/actions", {"actions": [pointer(
            move_to(button), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0})]}, timeout=40))
        press.start()
        answer_box("Tamsel", ok=True)
        press.join(40)
        s.request("DELETE", f"/session/{s.sid}/actions")
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, ".find-panel") is None, 3), "the find panel stayed open")
        type_at_end_keys(s, " Then more.")
        check("moon" in (read(one) or ""), "the replace had written before the words were typed: no race was tested")

        want = "The sun rose over the hill.\nTyped first. Then more."
        check(wait_until(lambda: want in (editor_text(s) or ""), 10), f"editor after the replace: {editor_text(s)!r}")
        check(wait_until(lambda: want in (read(one) or ""), 15), f"chapter file after the replace: {read(one)!r}")
        check(wait_until(lambda: "A sun fell." in (read(two) or ""), 5), f"second chapter: {read(two)!r}")
        # Saves to come keep both; the page blames no other program for its own replace.
        time.sleep(SLOW_WRITE_MS / 1000 + 1.5)
        check(want in (read(one) or ""), f"chapter file later: {read(one)!r}")
        toasts = s.run("return window.__toasts")
        check(not any(BLAME in t for t in toasts), f"toasts: {toasts}")
        eq(mark_of(s, "chapters/001-one.md"), None, "mark on the replaced chapter's tab")
    finally:
        s.close()


def two_books(folders):
    """Two registered books whose first chapters have the same file name."""
    def setup(s):
        entries = []
        for name, text in (("First", BOOK["chapters/001-one.md"]), ("Second", "# One\n\nThe second book.\n")):
            folder = os.path.join(s.home, "books", name)
            make_project(folder, name, [chapter("One", "chapters/001-one.md")], {"chapters/001-one.md": text})
            folders[name] = folder
            entries.append({"path": folder, "title": name, "last_opened": "2024-05-01T10:00:00"})
        write(os.path.join(config_dir(s), "projects.json"), json.dumps({"projects": entries}))
    return setup


def test_another_writer_is_marked_and_the_next_book_takes_nothing(ctx):
    folders = {}
    s = Session(ctx.build, setup=two_books(folders))
    try:
        folder = folders["First"]
        file = "chapters/001-one.md"
        path = os.path.join(folder, file)
        open_from_welcome(s, folder, "The moon rose")
        time.sleep(0.3)  # the watcher starts with the book

        # Another program writes the chapter while the author's words are unsaved: the
        # page's save replaces that text, keeps it in the history and marks the tab.
        type_at_end_keys(s, "Mine.")
        theirs = "# One\n\nTheir version of the night.\n"
        write(path, theirs)
        check(wait_until(lambda: "Mine." in (read(path) or ""), 5), f"the page's save: {read(path)!r}")
        check(wait_until(lambda: mark_of(s, file) == "kept", 5), "no mark on the tab after the save met other text")
        check(theirs in snapshot_texts(s, folder, file), "the other program's text is not in the history")
        # The mark lasts past the passing notice, until the author presses it: the history opens.
        check(wait_until(lambda: s.run("return document.querySelectorAll('.toast').length") == 0, 8),
              "the notice did not pass")
        eq(mark_of(s, file), "kept", "mark after the notice passed")
        tap(s, wait_for(s, ".chapter-tab .tab-outside"))
        check(wait_until(lambda: s.run(
            "const t = document.querySelector('.inspector-tab[data-tab=history]'); return !!t && t.getAttribute('aria-selected') === 'true';"), 5),
            "the history did not open")
        eq(mark_of(s, file), None, "mark after the history opened")

        # Another copy saves the chapter just after the page's own save: the page shows the
        # file's text instead of its own as saved, and marks the tab.
        type_at_end_keys(s, " Again.")
        check(wait_until(lambda: "Again." in (read(path) or ""), 5), f"the page's second save: {read(path)!r}")
        other = "# One\n\nThe other copy's night.\n"
        write(path + ".other", other)
        os.replace(path + ".other", path)
        check(wait_until(lambda: "The other copy's night." in (editor_text(s) or ""), 10),
              f"the editor kept its own text: {editor_text(s)!r}")
        check(wait_until(lambda: mark_of(s, file) == "taken", 3), "no mark after another copy's save")
        eq(read(path), other, "the file after the page looked again")

        # The next book, opened just after a save of the first, takes nothing of it: another
        # program's change to its chapter of the same name is taken, and no mark is carried.
        type_at_end_keys(s, " Last.")
        check(wait_until(lambda: "Last." in (read(path) or ""), 5), f"the page's last save: {read(path)!r}")
        tap(s, wait_for(s, "button.status-button[title='Back to project list']"))
        open_from_welcome(s, folders["Second"], "The second book.")
        time.sleep(0.3)
        second = os.path.join(folders["Second"], file)
        write(second + ".other", "# One\n\nChanged by another program.\n")
        os.replace(second + ".other", second)
        check(wait_until(lambda: "Changed by another program." in (editor_text(s) or ""), 4),
              f"the second book's chapter after an outside change: {editor_text(s)!r}")
        eq(mark_of(s, file), None, "mark on the second book's tab")
    finally:
        s.close()


KEPT = "This chapter was changed by another program; its text is kept in the history."
DELETED = "This chapter's file was deleted by another program; it was saved again, with your words only."


def autosave_book(holder, autosave_ms=None):
    plain = book_setup(holder, BOOK)

    def setup(s):
        plain(s)
        if autosave_ms is not None:
            write(os.path.join(config_dir(s), "settings.json"), json.dumps({"auto_save_ms": autosave_ms}))
    return setup


class CoAuthor:
    """Another program (a co-author's sync tool) that every 800 ms adds a line of its own to
    the chapter as it finds it, written whole under another name and renamed into place. It
    counts the times it found its last line gone: each is a save of the page that replaced
    that text."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self.replaced = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.8):
            text = read(self.path) or ""
            if self.lines and self.lines[-1] not in text:
                self.replaced += 1
            line = f"Co-author line {len(self.lines) + 1}."
            write(self.path + ".sync", text + line + "\n")
            os.replace(self.path + ".sync", self.path)
            self.lines.append(line)

    def stop(self):
        self._stop.set()
        self._thread.join(5)


def test_the_history_open_while_a_coauthor_writes_loses_no_text(ctx):
    """The History panel, open beside the chapter, reads the file every few seconds; that read
    never makes the co-author's text count as seen: every line the co-author wrote is in the
    file or in the history, and each save that replaced the co-author's text said so."""
    file = "chapters/001-one.md"
    for autosave_ms, typing_s in ((None, 8), (10000, 12)):
        book = {}
        s = Session(ctx.build, setup=autosave_book(book, autosave_ms))
        try:
            folder = book["path"]
            path = os.path.join(folder, file)
            open_from_welcome(s, folder, "The moon rose")
            s.run(WATCH_TOASTS)
            tap(s, wait_for(s, ".inspector-tab[data-tab=history]"))
            check(wait_until(lambda: s.run(
                "const t = document.querySelector('.inspector-tab[data-tab=history]');"
                " return !!t && t.getAttribute('aria-selected') === 'true';"), 5), "the history did not open")
            coauthor = CoAuthor(path)
            try:
                end = time.monotonic() + typing_s
                n = 0
                while time.monotonic() < end:
                    n += 1
                    type_at_end_keys(s, f" w{n}")
            finally:
                coauthor.stop()
            type_at_end_keys(s, " Last.")
            check(wait_until(lambda: "Last." in (read(path) or ""), (autosave_ms or 1000) / 1000 + 8),
                  f"the last words were not saved: {read(path)!r}")
            time.sleep(0.5)
            disk = read(path) or ""
            history = "\n".join(snapshot_texts(s, folder, file))
            lost = [line for line in coauthor.lines if line not in disk and line not in history]
            check(coauthor.lines, "the co-author wrote nothing")
            eq(lost, [], f"co-author lines in neither the file nor the history (autosave {autosave_ms})")
            replaced = coauthor.replaced + (coauthor.lines[-1] not in disk)
            told = [t for t in s.run("return window.__toasts") if t == KEPT]
            check(replaced > 0, f"no save met the co-author's text (autosave {autosave_ms}): nothing was tested")
            check(replaced <= len(told) <= len(coauthor.lines),
                  f"{replaced} saves replaced the co-author's text, {len(told)} notices (autosave {autosave_ms})")
        finally:
            s.close()


test_the_history_open_while_a_coauthor_writes_loses_no_text.time_limit = 150


def test_a_chapter_deleted_while_typing_comes_back_with_the_words(ctx):
    book = {}
    s = Session(ctx.build, setup=autosave_book(book, 3000))
    try:
        folder = book["path"]
        file = "chapters/001-one.md"
        path = os.path.join(folder, file)
        open_from_welcome(s, folder, "The moon rose")
        s.run(WATCH_TOASTS)
        type_at_end_keys(s, " Typed before the removal.")
        os.remove(path)
        type_at_end_keys(s, " And after.")
        check(wait_until(lambda: "And after." in (read(path) or ""), 8), f"the chapter was not saved: {read(path)!r}")
        eq(read(path), "# One\n\nThe moon rose over the hill.\n Typed before the removal. And after.", "the chapter file")
        check(wait_until(lambda: DELETED in s.run("return window.__toasts"), 5),
              f"no notice of the removal: {s.run('return window.__toasts')}")
    finally:
        s.close()


TESTS = [test_replace_all_while_typing_keeps_both, test_another_writer_is_marked_and_the_next_book_takes_nothing,
         test_the_history_open_while_a_coauthor_writes_loses_no_text,
         test_a_chapter_deleted_while_typing_comes_back_with_the_words]
