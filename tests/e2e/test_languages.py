"""End-to-end tests of the interface languages in the real window: the texts of the welcome
screen and the workspace in each language, the page's language attribute, the choice kept
over a restart, an unknown stored language, and Japanese drawn with a CJK face."""
import base64
import os
import re
import subprocess

from e2e import Session, check, eq, wait_until
from test_session import book_setup, click, open_from_welcome, wait_for

# A dotted lower-camel name of an interface text, as a key would show if it had no text.
RAW_KEY = re.compile(
    r"\b(common|news|status|welcome|newProject|import|settings|sidebar|tabs|inspector|plan|"
    r"codex|modes|lens|shortcuts|history|ai|find|revision|glossary|toast|editor)"
    r"\.[a-zA-Z][a-zA-Z0-9-]*(\.[a-zA-Z0-9-]+)*\b")

# A text of each language that the welcome screen and the workspace show.
WELCOME = {"uk": "Почати нову книгу", "de": "Neues Buch beginnen", "es": "Empezar un libro nuevo",
           "fr": "Commencer un nouveau livre", "ja": "新しい本を始める"}
WORKSPACE = {"uk": "Письмо", "de": "Schreiben", "es": "Escribir", "fr": "Écrire", "ja": "執筆"}


def visible_text(s):
    return s.run("return document.body.innerText") or ""


def reload_in(s, code):
    s.run("localStorage.setItem('tamsel.locale', arguments[0]); return true;", code)
    s.request("POST", f"/session/{s.sid}/refresh", {})
    check(wait_until(lambda: s.run("return document.readyState") == "complete", 10),
          "the page did not load again")
    wait_for(s, ".welcome")


def no_raw_keys(s, where):
    text = visible_text(s)
    found = sorted({m.group(0) for m in RAW_KEY.finditer(text)})
    check(not found, f"raw keys on {where}: {found}")
    return text


def test_each_language_on_the_welcome_screen_and_workspace(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        for code in ("uk", "de", "es", "fr", "ja"):
            reload_in(s, code)
            eq(s.run("return document.documentElement.lang"), code, "page language")
            text = no_raw_keys(s, f"the {code} welcome screen")
            check(WELCOME[code] in text, f"{code} welcome screen: {text[:300]!r}")
            open_from_welcome(s, book["path"], "It was a dark night.")
            # The mode rail shows its labels in capitals.
            check(wait_until(lambda: WORKSPACE[code].upper() in visible_text(s).upper(), 5),
                  f"{code} workspace: {visible_text(s)[:300]!r}")
            no_raw_keys(s, f"the {code} workspace")
    finally:
        s.close()


def screenshot(s, name, ctx):
    png = base64.b64decode(s.request("GET", f"/session/{s.sid}/screenshot")["value"])
    with open(os.path.join(ctx.artifacts, name), "wb") as f:
        f.write(png)


def test_language_survives_a_restart_and_unknown_starts_in_english(ctx):
    s = Session(ctx.build)
    home = s.home
    try:
        reload_in(s, "ja")
    finally:
        s.close(keep_home=True)
    s = Session(ctx.build, home=home)
    try:
        wait_for(s, ".welcome")
        eq(s.run("return document.documentElement.lang"), "ja", "language after a restart")
        check(WELCOME["ja"] in visible_text(s), "the Japanese texts after a restart")
        # The page's own fonts carry no CJK glyphs: a system face must draw them.
        faces = subprocess.run(["fc-list", ":lang=ja", "family"], capture_output=True,
                               text=True).stdout
        check(faces.strip(), "no font on the system covers Japanese")
        screenshot(s, "window-ja.png", ctx)
        reload_in(s, "pt")
        eq(s.run("return document.documentElement.lang"), "en", "a stored 'pt' starts in")
        check("Start a new book" in visible_text(s), "English texts for a stored 'pt'")
    finally:
        s.close()


TESTS = [
    test_each_language_on_the_welcome_screen_and_workspace,
    test_language_survives_a_restart_and_unknown_starts_in_english,
]
