"""End-to-end test of exporting a book through the bridge of the real window: the Markdown
and plain-text files of both commands byte for byte, file names and page sizes, the
characters a PDF has no face for, and the replies of bad formats, unknown collections, bad
options and an unreadable chapter."""
import json
import os
import re
import subprocess

from e2e import Session, check, eq

EQ, DASH = "=" * 60, "-" * 60


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode()


def chapter(title, file, status="draft"):
    return {"type": "chapter", "title": title, "file": file, "status": status}


def make_book(root, title="My Book: Part 1"):
    """A book with links, a part holding a missing chapter, a chapter outside the project,
    a CRLF chapter, an empty part and two collections."""
    book = os.path.join(root, "book")
    project = {
        "title": title, "author": "  Ann Writer ", "created": "2024-05-01",
        "structure": [
            chapter("Opening", "chapters/001-opening.md", "final"),
            {"type": "part", "title": "Book One", "children": [
                chapter("Lost", "chapters/002-lost.md"),
                chapter("Escape", "../outside.md", "final"),
                chapter("Windows", "chapters/003-crlf.md", "revised")]},
            {"type": "part", "title": "Empty Part", "children": []}],
        "collections": [
            {"id": "c1", "name": "Second pass", "files": ["chapters/001-opening.md", "chapters/003-crlf.md"]},
            {"id": "c2", "name": "???", "files": ["chapters/001-opening.md"]}],
    }
    write(os.path.join(book, "project.json"), json.dumps(project, indent=2))
    write(os.path.join(book, "chapters/001-opening.md"),
          "It began with [[Mira Vale|Mira]] at the gate.\n\n***\n\nShe waited for [[ Tom ]].  \n\n\n")
    write(os.path.join(root, "outside.md"), "Outside text.\n")
    write(os.path.join(book, "chapters/003-crlf.md"), "Line one\r\nline two\r\n\r\n---\r\n\r\nAfter.\r\n")
    return book


OPENING = "It began with Mira at the gate.\n\n***\n\nShe waited for Tom."
CRLF = "Line one\r\nline two\r\n\r\n---\r\n\r\nAfter."
OPENING_C = "It began with [[Mira Vale|Mira]] at the gate.\n\n* * *\n\nShe waited for [[ Tom ]]."
CRLF_C = "Line one\nline two\n\n* * *\n\nAfter."

EXPECTED = {
    ("export_project", "md", None): (
        "My-Book-Part-1.md",
        "# My Book: Part 1\n\n## Opening\n\n" + OPENING + "\n\n## Lost\n\n\n\n## Windows\n\n" + CRLF + "\n\n"),
    ("export_project", "txt", None): (
        "My-Book-Part-1.txt",
        "My Book: Part 1\n\nOpening\n\n" + OPENING + "\n\nLost\n\n\n\nWindows\n\n" + CRLF + "\n\n"),
    ("compile_manuscript", "md", None): (
        "My-Book-Part-1-manuscript.md",
        "# My Book: Part 1\n\n**By Ann Writer**\n\n---\n\n## Opening\n\n" + OPENING_C +
        "\n\n## Part: Book One\n\n\n\n## Lost\n\n\n\n## Escape\n\n\n\n## Windows\n\n" + CRLF_C + "\n\n"),
    ("compile_manuscript", "txt", "c1"): (
        "My-Book-Part-1-Second-pass-manuscript.txt",
        "My Book: Part 1\nBy Ann Writer\n\n" + EQ + "\n\nOpening\n" + DASH + "\n\n" + OPENING_C +
        "\n\nPart: Book One\n" + DASH + "\n\n\n\nWindows\n" + DASH + "\n\n" + CRLF_C + "\n\n"),
}


def test_export_through_the_bridge(ctx):
    s = Session(ctx.build)
    try:
        book = make_book(os.path.join(s.home, "one"))
        exports = os.path.join(book, ".tamsel", "exports")
        for (cmd, fmt, coll), (name, text) in EXPECTED.items():
            args = {"projectPath": book, "format": fmt}
            if coll:
                args["options"] = {"collection_id": coll, "preset": "standard"}
            ok, reply = s.invoke(cmd, args)
            check(ok, f"{cmd} {fmt} failed: {reply}")
            eq(reply, {"path": os.path.join(exports, name), "missing_characters": []}, f"{cmd} {fmt} reply")
            eq(read(reply["path"]), text, f"{cmd} {fmt} bytes")
        eq(read(os.path.join(s.home, "one", "outside.md")), "Outside text.\n", "outside file")

        # File names: title slugs and collection-name slugs.
        for title, name in (("Café au lait", "Caf-au-lait.md"), (" Two  Spaces ", "-Two--Spaces-.md"),
                            ("¡¿!?", "export.md"), ("snake_case-Title", "snake_case-Title.md")):
            b = make_book(os.path.join(s.home, "slug", str(len(name))), title)
            ok, reply = s.invoke("export_project", {"projectPath": b, "format": "md"})
            check(ok, f"export of {title!r} failed: {reply}")
            eq(os.path.basename(reply["path"]), name, f"file name of {title!r}")
        b = make_book(os.path.join(s.home, "coll"), "My Book")
        for options, name in (({"collection_id": "c1"}, "My-Book-Second-pass-manuscript.epub"),
                              ([None, " c2 "], "My-Book-export-manuscript.epub")):
            ok, reply = s.invoke("compile_manuscript", {"projectPath": b, "format": "epub", "options": options})
            check(ok, f"compile {options} failed: {reply}")
            eq(os.path.basename(reply["path"]), name, f"compiled name for {options}")
            eq(reply["missing_characters"], [], f"compiled EPUB for {options}")

        # Page sizes.
        for page, size in (("A4", "595.276 x 841.89"), ("a4", "595.276 x 841.89"), ("A4 ", "612 x 792"),
                           ("letter", "612 x 792"), ("us-letter", "612 x 792"), ("", "612 x 792"),
                           (None, "612 x 792")):
            args = {"projectPath": book, "format": "pdf"}
            if page is not None:
                args["pageSize"] = page
            ok, reply = s.invoke("export_project", args)
            check(ok, f"pdf {page!r} failed: {reply}")
            eq(reply["missing_characters"], [], f"pdf {page!r}: characters without a face")
            info = subprocess.run(["pdfinfo", reply["path"]], capture_output=True, text=True).stdout
            check(re.search(r"Page size:\s+" + re.escape(size), info), f"{page!r}: {info}")

        # A character no face has (U+0378 is unassigned): drawn as the replacement mark and
        # named once in the PDF's reply, of both commands; the EPUB names none.
        signs = make_book(os.path.join(s.home, "signs"))
        write(os.path.join(signs, "chapters/003-crlf.md"), "A sign \u0378 here,\r\n\r\nand \u0378 there.\r\n")
        for cmd, fmt, name, missing in (("export_project", "pdf", "My-Book-Part-1.pdf", ["\u0378"]),
                                        ("compile_manuscript", "pdf", "My-Book-Part-1-manuscript.pdf", ["\u0378"]),
                                        ("export_project", "epub", "My-Book-Part-1.epub", [])):
            ok, reply = s.invoke(cmd, {"projectPath": signs, "format": fmt})
            check(ok, f"{cmd} {fmt} of the signs book failed: {reply}")
            eq(reply, {"path": os.path.join(signs, ".tamsel", "exports", name), "missing_characters": missing},
               f"{cmd} {fmt} of the signs book")
        pdf = os.path.join(signs, ".tamsel", "exports", "My-Book-Part-1.pdf")
        text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout
        check("A sign \ufffd here," in text, f"{pdf}: {text!r}")

        # Bad formats: the folder is made first and stays.
        fresh = make_book(os.path.join(s.home, "fresh"))
        fresh_exports = os.path.join(fresh, ".tamsel", "exports")
        for fmt in ("MD", " md", "markdown"):
            ok, reply = s.invoke("export_project", {"projectPath": fresh, "format": fmt})
            eq([ok, reply], [False, f"invalid argument: unsupported export format: {fmt}"], f"format {fmt!r}")
        check(os.path.isdir(fresh_exports) and not os.listdir(fresh_exports), "exports folder made, empty")
        ok, reply = s.invoke("compile_manuscript", {"projectPath": fresh, "format": "markdown"})
        eq([ok, reply], [False, "invalid argument: unsupported manuscript format: markdown"], "compile format")

        # Unknown collection and bad options: nothing made.
        other = make_book(os.path.join(s.home, "other"))
        ok, reply = s.invoke("compile_manuscript", {"projectPath": other, "format": "md",
                                                    "options": {"collection_id": " nope "}})
        eq([ok, reply], [False, "invalid argument: collection not found: nope"], "unknown collection")
        for options in ([None, None, None, None], ["final"]):
            ok, reply = s.invoke("compile_manuscript", {"projectPath": other, "format": "md", "options": options})
            check(not ok and reply.startswith("invalid args `options` for command `compile_manuscript`: "),
                  f"options {options}: {reply}")
        check(not os.path.exists(os.path.join(other, ".tamsel")), "no folder for refused calls")
        ok, reply = s.invoke("compile_manuscript", {"projectPath": other, "format": "md",
                                                    "options": [["final"]]})
        check(ok, f"[['final']] failed: {reply}")
        eq(read(reply["path"]), "# My Book: Part 1\n\n**By Ann Writer**\n\n---\n\n## Opening\n\n" + OPENING_C +
           "\n\n## Part: Book One\n\n\n\n## Escape\n\n\n\n", "final chapters only")

        # An unreadable chapter: every format's earlier file stays as it was, and no
        # temporary file is left.
        write(os.path.join(book, "chapters/003-crlf.md"), b"bad \xc3\x28 bytes")
        kept = {}
        for fmt in ("docx", "epub", "pdf"):
            path = os.path.join(exports, "My-Book-Part-1." + fmt)
            write(path, b"earlier " + fmt.encode())
            kept[path] = b"earlier " + fmt.encode()
        for fmt in ("md", "docx", "epub", "pdf"):
            ok, reply = s.invoke("export_project", {"projectPath": book, "format": fmt})
            check(not ok and reply.startswith("io: "), f"{fmt} with a bad chapter: {reply}")
        eq(read(os.path.join(exports, "My-Book-Part-1.md")), EXPECTED[("export_project", "md", None)][1],
           "earlier Markdown")
        for path, data in kept.items():
            with open(path, "rb") as f:
                eq(f.read(), data, f"{path} untouched")
        eq([n for n in os.listdir(exports) if n.endswith(".tmp")], [], "temporary files")

        # A FIFO named as a chapter and as a chat thread: each answers an error at once,
        # and the window goes on answering the next call.
        fifo_book = make_book(os.path.join(s.home, "fifo"))
        fifo = os.path.join(fifo_book, "chapters", "002-lost.md")
        os.mkfifo(fifo)
        ok, reply = s.invoke("export_project", {"projectPath": fifo_book, "format": "epub"})
        eq([ok, reply], [False, "io: not a regular file: " + fifo], "FIFO chapter")
        chat = os.path.join(fifo_book, ".tamsel", "chats", "waiting.json")
        os.makedirs(os.path.dirname(chat))
        os.mkfifo(chat)
        ok, reply = s.invoke("read_chat_thread", {"projectPath": fifo_book, "id": "waiting"})
        eq([ok, reply], [False, "io: not a regular file: " + chat], "FIFO chat thread")
        ok, reply = s.invoke("list_chat_threads", {"projectPath": fifo_book})
        eq([ok, reply], [True, []], "threads beside a FIFO")

        # A link planted as the output file: refused, the target unchanged.
        target = os.path.join(s.home, "precious.pdf")
        write(target, "precious")
        link_book = make_book(os.path.join(s.home, "linked"))
        os.makedirs(os.path.join(link_book, ".tamsel", "exports"))
        os.symlink(target, os.path.join(link_book, ".tamsel", "exports", "My-Book-Part-1.pdf"))
        ok, reply = s.invoke("export_project", {"projectPath": link_book, "format": "pdf"})
        check(not ok and reply.startswith("io: "), f"linked output: {reply}")
        eq(read(target), "precious", "link target")
    finally:
        s.close()


TESTS = [test_export_through_the_bridge]
