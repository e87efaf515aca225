"""End-to-end tests of a book whose project.json cannot be read: the welcome screen says
which file and why, and opens the book from the copy kept of it, or from its chapter files
when there is none, with the damaged file kept beside it."""
import json
import os

from e2e import Session, check, eq, wait_until
from test_session import TWO_CHAPTERS, chapter, click, editor_text, read, register, wait_for, write


def damaged_book(s, keep_copy):
    """A registered book of two chapters whose project.json is cut in half; with
    `keep_copy`, the copy the program keeps of it is there as a write left it."""
    folder = os.path.join(s.home, "books", "Night.tamsel")
    structure = [chapter("The One", "chapters/001-one.md"), chapter("The Two", "chapters/002-two.md")]
    good = json.dumps({"title": "Night", "structure": structure}, indent=2)
    for file, text in TWO_CHAPTERS.items():
        write(os.path.join(folder, file), text)
    os.makedirs(os.path.join(folder, ".tamsel", "snapshots"), exist_ok=True)
    if keep_copy:
        write(os.path.join(folder, ".tamsel", "project.json.bak"), good)
    write(os.path.join(folder, "project.json"), good[: len(good) // 2])
    register(s, folder, "Night")
    return folder, good


def open_damaged(s, folder, offer_text, button_text):
    click(s, wait_for(s, f".welcome-entry-open[title='{folder}']"))
    offer = wait_for(s, ".welcome-damaged", 10)
    text = s.run("return document.querySelector('.welcome-damaged').textContent")
    check(os.path.join(folder, "project.json") in text and "EOF while parsing" in text and offer_text in text,
          f"offer text: {text!r}")
    button = wait_for(s, ".welcome-damaged-open")
    eq(s.run("return document.querySelector('.welcome-damaged-open').textContent"), button_text, "offer button")
    check(offer, "no offer")
    click(s, button)
    check(wait_until(lambda: "It was a dark night." in (editor_text(s) or ""), 10),
          f"first chapter not shown: {editor_text(s)!r}")


def test_a_book_cut_in_half_opens_from_its_kept_copy(ctx):
    book = {}

    def setup(s):
        book["folder"], book["good"] = damaged_book(s, keep_copy=True)
    s = Session(ctx.build, setup=setup)
    try:
        folder = book["folder"]
        half = read(os.path.join(folder, "project.json"))
        open_damaged(s, folder, os.path.join(folder, ".tamsel", "project.json.bak"), "Open from the kept copy")
        eq(read(os.path.join(folder, "project.1.bak")), half, "the damaged file kept")
        eq(json.loads(read(os.path.join(folder, "project.json")))["structure"][0]["title"], "The One",
           "structure from the copy")
        check(wait_until(lambda: s.run("return document.body.textContent").find("The Two") >= 0, 5),
              "the copy's second chapter is not listed")
    finally:
        s.close()


def test_a_book_without_a_copy_opens_from_its_chapter_files(ctx):
    book = {}

    def setup(s):
        book["folder"], _ = damaged_book(s, keep_copy=False)
    s = Session(ctx.build, setup=setup)
    try:
        folder = book["folder"]
        half = read(os.path.join(folder, "project.json"))
        open_damaged(s, folder, "opened with a structure made from its chapter files", "Open from the chapter files")
        eq(read(os.path.join(folder, "project.1.bak")), half, "the damaged file kept")
        rebuilt = json.loads(read(os.path.join(folder, "project.json")))
        eq([(c["title"], c["file"]) for c in rebuilt["structure"]],
           [("One", "chapters/001-one.md"), ("Two", "chapters/002-two.md")], "structure from the chapter files")
    finally:
        s.close()


TESTS = [
    test_a_book_cut_in_half_opens_from_its_kept_copy,
    test_a_book_without_a_copy_opens_from_its_chapter_files,
]
