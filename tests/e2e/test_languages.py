"""End-to-end tests of the interface languages in the real window: the texts of the welcome
screen, the workspace and the glossary in each language, each language chosen on the settings
screen (at once, kept by Cancel), German number format in the status bar, a French glossary
search, the page's language attribute, the choice kept over a restart, an unknown stored
language, and Japanese drawn with a CJK face."""
import os
import re
import subprocess

from e2e import Session, check, eq, wait_until
from test_news import ESCAPE, tap
from test_session import book_setup, click, find, open_from_welcome, press, wait_for
from test_updates import type_keys

# A dotted lower-camel name of an interface text, as a key would show if it had no text.
RAW_KEY = re.compile(
    r"\b(common|news|status|welcome|newProject|import|settings|sidebar|tabs|inspector|plan|"
    r"codex|modes|lens|shortcuts|history|ai|find|revision|glossary|toast|editor)"
    r"\.[a-zA-Z][a-zA-Z0-9-]*(\.[a-zA-Z0-9-]+)*\b")

# A text of each language that the welcome screen and the workspace show.
WELCOME = {"uk": "Почати нову книгу", "de": "Neues Buch beginnen", "es": "Empezar un libro nuevo",
           "fr": "Commencer un nouveau livre", "ja": "新しい本を始める"}
WORKSPACE = {"uk": "Письмо", "de": "Schreiben", "es": "Escribir", "fr": "Écrire", "ja": "執筆"}
# The settings screen's "App language" label, and the settings button's name, in each language.
APP_LANGUAGE = {"en": "App language", "uk": "Мова застосунку", "de": "Sprache der App",
                "es": "Idioma de la aplicación", "fr": "Langue de l'application", "ja": "アプリの言語"}
IDE_SETTINGS = {"en": "IDE settings", "uk": "Налаштування середовища", "de": "Arbeitsumgebung",
                "es": "Ajustes del entorno", "fr": "Paramètres de l'atelier", "ja": "作業環境の設定"}
ORDER = ["en", "uk", "de", "es", "fr", "ja"]  # the language list, top to bottom
ARROW_UP, ARROW_DOWN = "\ue013", "\ue015"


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
            tap(s, wait_for(s, ".status-bar .status-button[title*='Shift+G']"))
            wait_for(s, ".glossary-panel")
            no_raw_keys(s, f"the {code} glossary")
            press(s, ESCAPE)
            check(wait_until(lambda: find(s, ".glossary-panel") is None, 3), "the glossary stayed open")
    finally:
        s.close()


def lang(s):
    return s.run("return document.documentElement.lang")


def choose_language(s, code):
    """Opens the settings screen and moves the language list to `code` with the arrow keys, as
    a person does with a focused list; the label's text gives the list the focus (a pointer
    press on the list itself opens the system's pop-up menu, which WebDriver cannot reach)."""
    tap(s, wait_for(s, f"button[aria-label=\"{IDE_SETTINGS[lang(s)]}\"]"))
    wait_for(s, ".settings-screen")
    tap(s, wait_for(s, ".settings-field .settings-label"))
    check(wait_until(lambda: s.run("return document.activeElement.tagName") == "SELECT", 3),
          "the language list has no focus")
    steps = ORDER.index(code) - ORDER.index(lang(s))
    for _ in range(abs(steps)):
        before = lang(s)
        press(s, ARROW_DOWN if steps > 0 else ARROW_UP)
        check(wait_until(lambda: lang(s) != before, 3), f"the arrow key left the language at {before}")
        now = lang(s)
        # At once, before any Save: the label, the page language, and no raw key anywhere.
        check(wait_until(lambda: APP_LANGUAGE[now] in visible_text(s), 3),
              f"{now} settings screen: {visible_text(s)[:300]!r}")
        no_raw_keys(s, f"the {now} settings screen")
    eq(lang(s), code, "chosen language")


def cancel_settings(s):
    footer = s.request("POST", f"/session/{s.sid}/elements",
                       {"using": "css selector", "value": ".settings-footer .btn"})["value"]
    tap(s, list(footer[0].values())[0])
    check(wait_until(lambda: find(s, ".settings-screen") is None, 3), "the settings screen stayed open")


def test_languages_chosen_on_the_settings_screen(ctx):
    # One chapter of 12,345 words: a sentence of 5, then paragraphs of 100.
    filler = "\n\n".join(" ".join(["w"] * min(100, 12340 - i)) for i in range(0, 12340, 100))
    texts = {"chapters/001-one.md": "It was a dark night.\n\n" + filler + "\n"}
    book = {}
    s = Session(ctx.build, setup=book_setup(book, texts=texts))
    try:
        wait_for(s, ".welcome")
        eq(lang(s), "en", "starting language")
        # Each language in turn, down the list; Cancel keeps the last one.
        choose_language(s, "ja")
        cancel_settings(s)
        eq(lang(s), "ja", "language after Cancel")
        eq(s.run("return localStorage.getItem('tamsel.locale')"), "ja", "stored language after Cancel")
        check(WELCOME["ja"] in visible_text(s), "the Japanese welcome screen after Cancel")

        # German: the book's total of 12,345 words in the status bar.
        choose_language(s, "de")
        cancel_settings(s)
        open_from_welcome(s, book["path"], "It was a dark night.")
        status = lambda: s.run("return document.querySelector('.status-bar').innerText") or ""
        check(wait_until(lambda: "12.345 gesamt" in status(), 5), f"status bar: {status()!r}")

        # French: the glossary finds the POV term by its English alias, under its French label.
        choose_language(s, "fr")
        cancel_settings(s)
        tap(s, wait_for(s, ".status-bar .status-button[title*='Shift+G']"))
        wait_for(s, ".glossary-panel")
        check(wait_until(lambda: s.run("return document.activeElement.type") == "text", 3), "no search focus")
        type_keys(s, "person")
        labels = lambda: s.run("return [...document.querySelectorAll('.glossary-item-label')].map(e => e.innerText)")
        check(wait_until(lambda: "Point de vue" in labels(), 3), f"glossary results: {labels()}")
    finally:
        s.close()


def screenshot(s, name, ctx):
    png = s.screenshot()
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
    test_languages_chosen_on_the_settings_screen,
    test_language_survives_a_restart_and_unknown_starts_in_english,
]
