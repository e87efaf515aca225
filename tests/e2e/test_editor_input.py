"""End-to-end tests of the chapter editor with real keys and a real pointer: emphasis drawn
as a Markdown reader pairs it (and none on a scene break), the keys of a Linux keyboard
(Ctrl+Shift+Z redoes, Ctrl+Shift+G opens the glossary whose hint shows it), and the web view's
own menu on a right click in text, with the spelling suggestions first, while a right click
outside text still opens nothing."""
import os
import subprocess
import time

from e2e import Session, check, eq, wait_until
from test_session import CONTROL, SHIFT, chapter, find, make_project, read, register, wait_for, windows
from test_workspace import ESCAPE, END, keys, open_book, tap, type_text

TEXT = ("# One\n\n\u201cHi,\u201d moon said the owl.\n\n"
        "The **bell** rang and *still* she heard.\n\n* * *\n\nAfter that she left.\n")

# The marks drawn in the page: for each class, the texts of the elements that carry it, and
# whether the scene-break line carries any emphasis at all.
MARKS = """
const c = document.querySelector('.cm-content');
const of = cls => [...c.querySelectorAll('.' + cls)].map(e => e.textContent);
const rule = [...c.querySelectorAll('.cm-line')].find(l => l.textContent === '* * *');
return {bold: of('cm-md-bold'), italic: of('cm-md-italic'), thought: of('cm-thought'),
        rule: rule ? rule.querySelectorAll('.cm-md-marker, .cm-md-italic, .cm-md-bold, .cm-thought').length : -1};
"""

# Screen position (the window's page starts at the screen's corner) of the middle of a word.
WORD_AT = """
const [word] = arguments;
const walk = document.createTreeWalker(document.querySelector('.cm-content'), NodeFilter.SHOW_TEXT);
for (let n = walk.nextNode(); n; n = walk.nextNode()) {
  const i = n.data.indexOf(word);
  if (i < 0) continue;
  const r = document.createRange();
  r.setStart(n, i); r.setEnd(n, i + word.length);
  const b = r.getBoundingClientRect();
  return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];
}
return null;
"""


def editor_text(s):
    """The editor's lines as drawn, without the paragraph counts."""
    return s.run("const c = document.querySelector('.cm-content'); if (!c) return null;"
                 " return [...c.querySelectorAll('.cm-line')].map(l => { const k = l.cloneNode(true);"
                 " k.querySelectorAll('.cm-paragraph-count').forEach(e => e.remove()); return k.textContent; })"
                 ".join('\\n');")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)


def book_setup(holder):
    def setup(s):
        folder = os.path.join(s.home, "books", "Marks")
        make_project(folder, "Marks", [chapter("One", "chapters/001-one.md")], {"chapters/001-one.md": TEXT})
        register(s, folder, "Marks")
        # The spelling suggestions are the English dictionary's, whatever the machine's locale.
        s.env["LANGUAGE"] = "en_US"
        holder["path"] = folder
    return setup


def test_editor_emphasis_linux_keys_and_text_menu(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        folder = book["path"]
        path = os.path.join(folder, "chapters/001-one.md")
        open_book(s, folder)

        # Bold and italic pair as a Markdown reader pairs them; the scene break takes none.
        check(wait_until(lambda: s.run(MARKS)["bold"] == ["bell"], 5), f"marks: {s.run(MARKS)}")
        eq(s.run(MARKS), {"bold": ["bell"], "italic": ["still"], "thought": ["*still*"], "rule": 0}, "marks")

        # Typed emphasis is drawn as it is typed.
        tap(s, wait_for(s, ".cm-content"))
        keys(s, CONTROL, END)
        type_text(s, "Then **more")
        check(wait_until(lambda: (editor_text(s) or "").endswith("Then **more"), 5), f"text: {editor_text(s)!r}")
        eq(s.run(MARKS)["bold"], ["bell"], "bold before its closing marks")
        type_text(s, "** came.")
        check(wait_until(lambda: s.run(MARKS)["bold"] == ["bell", "more"], 5), f"marks after typing: {s.run(MARKS)}")
        eq(s.run(MARKS)["rule"], 0, "scene break after typing")

        # Ctrl+Z undoes, Ctrl+Shift+Z redoes as Ctrl+Y does.
        typed = editor_text(s)
        keys(s, CONTROL, "z")
        check(wait_until(lambda: editor_text(s) != typed, 5), "Ctrl+Z undid nothing")
        keys(s, CONTROL, SHIFT, "Z")
        check(wait_until(lambda: editor_text(s) == typed, 5), f"Ctrl+Shift+Z did not redo: {editor_text(s)!r}")
        keys(s, CONTROL, "z")
        check(wait_until(lambda: editor_text(s) != typed, 5), "Ctrl+Z undid nothing the second time")
        keys(s, CONTROL, "y")
        check(wait_until(lambda: editor_text(s) == typed, 5), "Ctrl+Y did not redo")

        # Ctrl+Shift+G, from inside the editor, opens the glossary and types nothing; Ctrl+K
        # there goes to the glossary's search field and opens no codex quick-open.
        keys(s, CONTROL, SHIFT, "G")
        wait_for(s, "[data-testid=glossary]")
        eq(editor_text(s), typed, "text after Ctrl+Shift+G")
        tap(s, wait_for(s, "[data-testid=glossary] [role=option]"))
        keys(s, CONTROL, "k")
        check(wait_until(lambda: s.run("return document.activeElement.placeholder") == "Search terms, aliases, definitions", 3),
              "Ctrl+K did not go to the glossary's search")
        eq(s.run("return document.querySelectorAll('[data-testid=glossary] .glossary-kbd')[0].textContent"), "Ctrl",
           "the search field's key hint")
        check(find(s, ".codex-quick-open, #tamsel-codex-quick-input") is None, "the codex quick-open opened")
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, "[data-testid=glossary]") is None, 3), "glossary still open")
        check(wait_until(lambda: (read(path) or "").rstrip("\n").endswith("Then **more** came."), 5),
              f"file: {read(path)!r}")

        # A right click on a misspelt word in the editor shows the web view's menu with the
        # spelling suggestions first: its first entry replaces the word.
        tap(s, wait_for(s, ".cm-content"))
        keys(s, CONTROL, END)
        type_text(s, " The wrold ")
        check(wait_until(lambda: (editor_text(s) or "").endswith(" The wrold "), 5), f"text: {editor_text(s)!r}")
        keys(s, CONTROL, END)
        before = windows()
        x, y = s.run(WORD_AT, "wrold")
        xdotool("mousemove", str(x), str(y), "click", "3")
        check(wait_until(lambda: windows() - before, 5, 0.2), "no menu opened on the editor's text")
        time.sleep(0.3)
        xdotool("key", "Down")
        xdotool("key", "Return")
        check(wait_until(lambda: "wrold" not in (editor_text(s) or "") and " The world " in (editor_text(s) or ""), 5),
              f"the first entry did not put the suggestion in: {editor_text(s)!r}")
        check(wait_until(lambda: not (windows() - before), 5, 0.2), "the menu stayed open")

        # A text field of the page has the menu too.
        keys(s, CONTROL, SHIFT, "F")
        field = s.run("const f = document.querySelector('.find-panel input');"
                      " if (!f) return null; const r = f.getBoundingClientRect();"
                      " return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)];")
        check(field, "no find field")
        xdotool("mousemove", str(field[0]), str(field[1]), "click", "3")
        check(wait_until(lambda: windows() - before, 5, 0.2), "no menu opened on a text field")
        time.sleep(0.3)
        xdotool("key", "Escape")
        check(wait_until(lambda: not (windows() - before), 5, 0.2), "the text field's menu stayed open")
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, ".find-panel") is None, 3), "find panel still open")

        # Outside text (the chapter tab) a right click still opens nothing.
        tab = s.run("const r = document.querySelector('.chapter-tab').getBoundingClientRect();"
                    " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
        xdotool("mousemove", str(tab[0]), str(tab[1]), "click", "3")
        time.sleep(0.8)
        eq(windows() - before, set(), "windows opened by a right click outside text")
    finally:
        s.close()


TESTS = [test_editor_emphasis_linux_keys_and_text_menu]
