"""End-to-end test of the editor's spelling in the real window: the misspelled words of a
chapter as it opens are underlined in the spell checker's red, and its Markdown marks and
addresses are not; a right press on a misspelled name and the menu's Learn Spelling, taken
with the real pointer and keys, take the underline away and write the name into the word
list in the data folder, and Ignore Spelling takes another word's away for the run only:
after a restart in the same HOME the learned name is still right, the ignored word
underlined again."""
import os
import stat
import subprocess
import time

from e2e import Session, check, eq, wait_until
from test_session import chapter, find, make_project, read, register, wait_for, windows
from test_workspace import red_marks, tap

TEXT = ("# Arrival\n\nZorblax came through the gate at dawn with Quillonx.\n\n"
        "She read **every** sign at https://qwzrtx.example/blorfq before noon.\n")

# The box (left, top, right, bottom) of the first occurrence of a piece of text in the
# editor, with room below it for an underline.
BOX_OF = """
const [text] = arguments;
const walk = document.createTreeWalker(document.querySelector('.cm-content'), NodeFilter.SHOW_TEXT);
for (let n = walk.nextNode(); n; n = walk.nextNode()) {
  const i = n.data.indexOf(text);
  if (i < 0) continue;
  const r = document.createRange();
  r.setStart(n, i); r.setEnd(n, i + text.length);
  const b = r.getBoundingClientRect();
  return [Math.floor(b.left), Math.floor(b.top), Math.ceil(b.right), Math.ceil(b.bottom) + 4];
}
return null;
"""

UNDERLINED = "return [...document.querySelectorAll('.cm-content .cm-misspelled')].map(e => e.textContent)"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)


def english(s):
    # The dictionary is the English one, whatever the machine's locale.
    s.env["LANGUAGE"] = "en_US"


def open_chapter(s, folder):
    entry = wait_for(s, f".welcome-entry-open[title='{folder}']", 8)
    tap(s, entry)
    check(wait_until(lambda: s.run("const c = document.querySelector('.cm-content');"
                                   " return !!c && c.textContent.includes('Zorblax');"), 8), "the chapter did not open")


def red_in(s, text):
    box = s.run(BOX_OF, text)
    check(box, f"{text!r} not on screen")
    png = s.screenshot()
    return red_marks(png, box)


def menu_choice(s, word, *keys):
    """A right press on the word with the real pointer, then keys in the menu."""
    box = s.run(BOX_OF, word)
    before = windows()
    xdotool("mousemove", str((box[0] + box[2]) // 2), str((box[1] + box[3] - 4) // 2), "click", "3")
    check(wait_until(lambda: windows() - before, 5, 0.2), f"no menu on {word!r}")
    check(wait_until(lambda: s.run("return window.getSelection().toString()") == word, 3),
          f"selection under the right press: {s.run('return window.getSelection().toString()')!r}")
    for key in keys:
        time.sleep(0.3)
        xdotool("key", key)
    check(wait_until(lambda: not (windows() - before), 5, 0.2), "the menu stayed open")


def test_existing_misspellings_underlined_learned_and_ignored(ctx):
    book = {}

    def setup(s):
        folder = os.path.join(s.home, "books", "Gate")
        make_project(folder, "Gate", [chapter("Arrival", "chapters/001-arrival.md")],
                     {"chapters/001-arrival.md": TEXT})
        register(s, folder, "Gate")
        english(s)
        book["path"] = folder

    s = Session(ctx.build, setup=setup)
    home = s.home
    words = os.path.join(home, "data", "com.tamsel.tamsel", "spelling")
    try:
        folder = book["path"]
        open_chapter(s, folder)
        # The text as it was opened, not typed: its misspellings are underlined in red.
        check(wait_until(lambda: s.run(UNDERLINED) == ["Zorblax", "Quillonx"], 8), f"underlined: {s.run(UNDERLINED)}")
        check(wait_until(lambda: red_in(s, "Zorblax") > 10, 5), "no red under Zorblax")
        check(red_in(s, "Quillonx") > 10, "no red under Quillonx")
        with open(os.path.join(ctx.artifacts, "spelling-opened.png"), "wb") as f:
            f.write(s.screenshot())
        # Neither the Markdown marks nor the address, whose words are no words of English.
        for text in ("#", "**", "every", "https://qwzrtx.example/blorfq", "dawn"):
            eq(red_in(s, text), 0, f"red under {text!r}")
        # The word list's folder is the data folder's, for the owner alone.
        eq(stat.S_IMODE(os.stat(words).st_mode), 0o700, "the word-list folder's mode")

        # Learn Spelling on the name: its underline goes, and the name is in the list.
        menu_choice(s, "Zorblax", "l")
        check(wait_until(lambda: s.run(UNDERLINED) == ["Quillonx"], 5), f"after Learn: {s.run(UNDERLINED)}")
        check(wait_until(lambda: red_in(s, "Zorblax") == 0, 3), "red under Zorblax after Learn")
        check("Zorblax" in (read(os.path.join(words, "en_US.dic")) or "").split(), "Zorblax not in the word list")
        # Ignore Spelling on the other: its underline goes for this run.
        # ("I" also starts the menu's Unicode entry, where the first press goes; the second
        # goes on to Ignore.)
        menu_choice(s, "Quillonx", "i", "i", "Return")
        check(wait_until(lambda: s.run(UNDERLINED) == [], 5), f"after Ignore: {s.run(UNDERLINED)}")
        check(wait_until(lambda: red_in(s, "Quillonx") == 0, 3), "red under Quillonx after Ignore")
        check("Quillonx" not in (read(os.path.join(words, "en_US.dic")) or ""), "an ignored word was learned")
    finally:
        s.close(keep_home=True)

    # Started again with the same HOME: the learned name stays right, the ignored word is not.
    s = Session(ctx.build, setup=english, home=home)
    try:
        open_chapter(s, book["path"])
        check(wait_until(lambda: s.run(UNDERLINED) == ["Quillonx"], 8), f"underlined after the restart: {s.run(UNDERLINED)}")
        check(wait_until(lambda: red_in(s, "Quillonx") > 10, 5), "no red under Quillonx after the restart")
        eq(red_in(s, "Zorblax"), 0, "red under the learned Zorblax after the restart")
        check(find(s, ".cm-content[spellcheck=false]") is not None, "the web view's checker is on in the text")
    finally:
        s.close()


TESTS = [test_existing_misspellings_underlined_learned_and_ignored]
