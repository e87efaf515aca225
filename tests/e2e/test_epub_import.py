"""End-to-end tests of reading hostile EPUB books in the real window: each preview answers
within 10 s, the program keeps answering, its memory stays under 1 GiB, nothing outside the
book is read or fetched, and readable chapters beside a hostile document are still there."""
import json
import os
import struct
import tempfile
import time
import zlib

import e2e
from e2e import Session, check, eq, wait_until

SECRET = "OUTSIDE-FILE-SECRET-TEXT"


# --- a small ZIP writer: raw entries with the sizes and flags a test wants ------------------

def write_zip(path, entries, cut=None):
    """entries: (name, data, {"deflated": bytes, "size": n, "flags": f}) or (name, data)."""
    out = bytearray()
    central = bytearray()
    for entry in entries:
        name, data = entry[0], entry[1]
        opts = entry[2] if len(entry) > 2 else {}
        raw = name.encode()
        if "deflated" in opts:
            body, method, size, crc = opts["deflated"], 8, opts["size"], 0
        else:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            body = c.compress(data) + c.flush()
            method, size, crc = 8, len(data), zlib.crc32(data)
        flags = opts.get("flags", 0) | 0x800
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc,
                           len(body), size, len(raw), 0) + raw + body
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, 0x21,
                               crc, len(body), size, len(raw), 0, 0, 0, 0, 0, offset) + raw
    start = len(out)
    out += central
    count = len(entries)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), start, 0)
    with open(path, "wb") as f:
        f.write(out if cut is None else out[:cut])


def inflating_gigabyte():
    """A deflate stream that inflates to 1 GiB of zeros, built from one repeated block."""
    chunk = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    third = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    assert again == third
    return first + again * 1022 + c.compress(chunk) + c.flush(), 1 << 30


def words(n, stem="w"):
    return " ".join(f"{stem}{i + 1}" for i in range(n))


def page(body):
    return ("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
            f"</head><body>{body}</body></html>").encode()


CONTAINER = (b"<?xml version=\"1.0\"?><container version=\"1.0\" "
             b"xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
             b"<rootfile full-path=\"OEBPS/p.opf\" media-type=\"application/oebps-package+xml\"/>"
             b"</rootfiles></container>")


def package(items, spine, title="Hostile", prolog=""):
    manifest = "".join(f"<item id=\"{i}\" href=\"{h}\" media-type=\"application/xhtml+xml\"/>"
                       for i, h in items)
    refs = "".join(f"<itemref idref=\"{i}\"/>" for i in spine)
    return (f"<?xml version=\"1.0\"?>{prolog}<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
            f"<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>{title}</dc:title></metadata>"
            f"<manifest><item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>{manifest}"
            f"</manifest><spine toc=\"ncx\">{refs}</spine></package>").encode()


def ncx(points, prolog=""):
    navs = "".join(f"<navPoint><navLabel><text>{label}</text></navLabel><content src=\"{src}\"/></navPoint>"
                   for label, src in points)
    return (f"<?xml version=\"1.0\"?>{prolog}<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
            f"version=\"2005-1\"><navMap>{navs}</navMap></ncx>").encode()


def book_with(hostile_items, hostile_docs, title="Hostile", prolog="", ncx_prolog="", extra=(), spine=None):
    """A book whose spine holds the hostile documents (or the ids of `spine`) and then one
    readable chapter."""
    items = list(hostile_items) + [("ok", "ok.xhtml")]
    spine = (list(spine) if spine is not None else [i for i, _ in hostile_items]) + ["ok"]
    return ([("META-INF/container.xml", CONTAINER),
             ("OEBPS/p.opf", package(items, spine, title, prolog)),
             ("OEBPS/toc.ncx", ncx([("Readable", "ok.xhtml")], ncx_prolog)),
             ("OEBPS/ok.xhtml", page(f"<p>{words(25, 'readable')}</p>"))]
            + list(hostile_docs) + list(extra))


def nested(tag, depth):
    return page(f"<{tag}>" * depth + words(30) + f"</{tag}>" * depth)


def hostile_books(folder, dtd_url):
    secret_path = os.path.join(folder, "secret.txt")
    with open(secret_path, "w") as f:
        f.write(SECRET)
    laughs = "<!ENTITY lol \"lol\">" + "".join(
        f"<!ENTITY lol{i} \"{('&lol' + ('' if i == 1 else str(i - 1)) + ';') * 10}\">" for i in range(1, 10))
    entities = (f"<!ENTITY xxe SYSTEM \"file://{secret_path}\">"
                f"<!ENTITY net SYSTEM \"{dtd_url}/entity\">")
    prolog = f"<!DOCTYPE package SYSTEM \"{dtd_url}/package.dtd\" [{laughs}{entities}]>"
    ncx_prolog = f"<!DOCTYPE ncx SYSTEM \"{dtd_url}/ncx.dtd\" [{laughs}{entities}]>"
    gigabyte, size = inflating_gigabyte()
    lt = page("<p>" + "&lt;a x " * 300_000 + "</p>")
    # A chapter of 1 MiB of prose in paragraphs, and one short page.
    mebibyte = page("".join(f"<p>{words(90, f'p{i}w')}</p>" for i in range(2000)))[:(1 << 20) - 20] + b"</p></body></html>"
    short = page(f"<p>{words(25, 'short')}</p>")
    books = {
        "repeat400": (book_with([("r", "r.xhtml")], [("OEBPS/r.xhtml", mebibyte)], spine=["r"] * 400), None),
        "repeat2000": (book_with([("r", "r.xhtml")], [("OEBPS/r.xhtml", mebibyte)], spine=["r"] * 2000),
                       "not a valid EPUB: more than 512 MiB would be unpacked from the book"),
        "repeat60000": (book_with([("r", "r.xhtml")], [("OEBPS/r.xhtml", short)], spine=["r"] * 60_000),
                        "EPUB has more than 5000 chapters"),
        "flat": (book_with([("f", "f.xhtml")], [("OEBPS/f.xhtml", page("<p>" * (10 << 20)))]), None),
        "gigabyte": (book_with([("big", "big.xhtml")],
                               [("OEBPS/big.xhtml", b"", {"deflated": gigabyte, "size": size})]), None),
        "entries": ([("META-INF/container.xml", CONTAINER)] +
                    [(f"filler/{i}", b"x") for i in range(20_000)], "not a valid EPUB: "),
        "laughs": (book_with([], [], "&lol9;&xxe;&net;", prolog, ncx_prolog), None),
        "xxe": (book_with([("x", "x.xhtml")],
                          [("OEBPS/x.xhtml", (f"<?xml version=\"1.0\"?><!DOCTYPE html SYSTEM \"{dtd_url}/html.dtd\" "
                                              f"[{entities}]><html><body><p>&xxe; &net; {words(25)}</p></body></html>").encode())],
                          "&xxe;", prolog), None),
        "hrefs": (book_with([("up", "../../../" + secret_path.lstrip("/")), ("abs", secret_path),
                             ("dots", "a/../../../secret.xhtml")], [("secret.xhtml", page(words(25, "climbed")))]), None),
        "spans": (book_with([("s", "s.xhtml")], [("OEBPS/s.xhtml", nested("span", 1_000_000))]), None),
        "divs": (book_with([("d", "d.xhtml")], [("OEBPS/d.xhtml", nested("div", 200_000))]), None),
        "lt": (book_with([("lt", "lt.xhtml")], [("OEBPS/lt.xhtml", lt)]), None),
        "encrypted": (book_with([("e", "e.xhtml")], [("OEBPS/e.xhtml", page(words(25, "hidden")), {"flags": 1})]), None),
    }
    paths = {}
    for name, (entries, _) in books.items():
        paths[name] = os.path.join(folder, name + ".epub")
        write_zip(paths[name], entries)
    # A truncated archive: the readable book cut in the middle of its central directory.
    paths["truncated"] = os.path.join(folder, "truncated.epub")
    write_zip(paths["truncated"], book_with([], []), cut=600)
    expected_errors = {name: err for name, (_, err) in books.items()}
    expected_errors["truncated"] = "not a valid EPUB: "
    # A FIFO with no writer where the book should be.
    paths["fifo"] = os.path.join(folder, "fifo.epub")
    os.mkfifo(paths["fifo"])
    expected_errors["fifo"] = "not a regular file: " + paths["fifo"]
    return paths, expected_errors


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def preview_hostile(ctx, names):
    recorder = e2e.Recorder()
    folder = tempfile.mkdtemp(prefix="tamsel-hostile-")
    s = Session(ctx.build)
    try:
        paths, errors = hostile_books(folder, f"http://127.0.0.1:{recorder.port}")
        for name in names:
            # The preview runs while the page makes another call, which is answered at once.
            start = time.time()
            ok, reply, other_ms, other_first = s.run_async(
                "const book = window.__TAMSEL__.invoke('preview_epub', {path: arguments[0]})"
                "  .then(v => [true, v], e => [false, e]).then(r => { bookAt = performance.now(); return r; });"
                "let bookAt = null;"
                "const asked = performance.now();"
                "await window.__TAMSEL__.invoke('list_projects', {});"
                "const otherAt = performance.now();"
                "const [ok, reply] = await book;"
                "return [ok, reply, otherAt - asked, bookAt === null || otherAt <= bookAt];", paths[name])
            took = time.time() - start
            check(took < 10, f"{name}: preview took {took:.1f} s")
            check(other_ms < 1000, f"{name}: another call took {other_ms:.0f} ms during the preview")
            if name in SLOW_BOOKS:
                check(other_first, f"{name}: another call was answered only after the preview")
            text = str(reply)
            check(SECRET not in text and "climbed" not in text and "hidden" not in text,
                  f"{name}: outside or hidden text in the preview: {text[:300]}")
            if errors[name]:
                check(not ok and isinstance(reply, str) and reply.startswith("invalid argument: " + errors[name]),
                      f"{name}: {reply!r}")
            else:
                check(ok and isinstance(reply, dict), f"{name}: {reply!r}")
                labels = [c["title"] for c in reply["chapters"]]
                check("Readable" in labels, f"{name}: the readable chapter is missing: {labels}")
            ok, _ = s.invoke("list_projects", {})
            check(ok, f"{name}: the program stopped answering")
        peak = peak_memory_kib(s.pid())
        check(peak < 1024 * 1024, f"peak memory {peak} KiB")
        eq(recorder.hits, [], "requests to the loopback server")
    finally:
        s.close()
        recorder.close()
        e2e.shutil.rmtree(folder, ignore_errors=True)


def test_hostile_archives_and_documents(ctx):
    preview_hostile(ctx, ["gigabyte", "entries", "truncated", "encrypted", "spans", "divs"])


def test_hostile_xml_and_hrefs(ctx):
    preview_hostile(ctx, ["laughs", "xxe", "hrefs", "lt"])


# Books whose reading takes long enough that a call made after the preview's is answered
# first only when the preview runs off the main thread.
SLOW_BOOKS = {"flat"}


def test_hostile_spines_and_flat_documents(ctx):
    preview_hostile(ctx, ["repeat400", "repeat2000", "repeat60000", "flat", "fifo"])


def test_import_book_from_the_welcome_screen(ctx):
    """The author picks a book in the system's file chooser, leaves one chapter out, picks
    the folder and imports; the new project opens and its files are on disk."""
    import test_new_user as ui
    s = Session(ctx.build)
    try:
        books = os.path.join(s.home, "Books")
        parent = os.path.join(s.home, "Projects")
        os.makedirs(books)
        os.makedirs(parent)
        epub = os.path.join(books, "storm.epub")
        chapters = [("The Calm", "calm"), ("The Storm", "storm"), ("After", "after")]
        items = [(i, f"{i}.xhtml") for _, i in chapters] + [("title", "title.xhtml")]
        # The last two chapters stand in a part: an entry of the navigation holding theirs.
        point = lambda label, src, inner="": (f"<navPoint><navLabel><text>{label}</text></navLabel>"
                                              f"<content src=\"{src}\"/>{inner}</navPoint>")
        parted_ncx = ncx([("The Calm", "calm.xhtml")]).replace(
            b"</navMap>", point("Weather", "storm.xhtml", point("The Storm", "storm.xhtml") +
                                point("After", "after.xhtml")).encode() + b"</navMap>")
        write_zip(epub, [("META-INF/container.xml", CONTAINER),
                         ("OEBPS/p.opf", package(items, ["title"] + [i for _, i in chapters], "Storm Book")),
                         ("OEBPS/toc.ncx", parted_ncx),
                         ("OEBPS/title.xhtml", page("<h1>Storm Book</h1><p>A novel</p>"))] +
                  [(f"OEBPS/{i}.xhtml", page(f"<h1>{t}</h1><p>{words(20 + n, i)}</p>"))
                   for n, (t, i) in enumerate(chapters)])

        ui.click_button(s, "Import EPUB")
        ui.click_button(s, "Choose EPUB file...")
        titles = lambda: s.run("return [...document.querySelectorAll('.import-chapter-title')]"
                               ".map(e => e.textContent)")
        ui.choose_folder_in_chooser("Choose an EPUB to import", epub, lambda: len(titles() or []) == 3)
        eq(titles(), ["The Calm", "The Storm", "After"], "chapters in the preview")
        eq(s.run("return [...document.querySelectorAll('.import-chapters li')].map(e => e.textContent)"),
           ["The Calm20 words", "Weather", "The Storm21 words", "After22 words"], "the part above its chapters")
        eq(s.run("return [...document.querySelectorAll('.import-chapter-words')].map(e => e.textContent)"),
           ["20 words", "21 words", "22 words"], "word counts in the preview")
        # The title page made no chapter; the preview says so, and why.
        eq(s.run("return [...document.querySelectorAll('.import-left-out-list li')].map(e => e.textContent)"),
           ["Storm Bookunder 20 words · 2 words"], "what was left out")
        ui.click(s, ui.wait_for(s, "//li[.//span[normalize-space()='The Storm']]//input[@type='checkbox']"))
        check(wait_until(lambda: s.run("return document.querySelector('[data-testid=import-count]').textContent")
                         .endswith("/ 3"), 5), "the left-out chapter is not counted out")
        location = lambda: s.run("const i = document.querySelector('.import-panel input[readonly]');"
                                 " return i ? i.value : ''")
        alert = lambda: s.run("const a = document.querySelector('.import-panel [role=alert]');"
                              " return a ? a.textContent : ''")
        # A folder inside another project is refused by the chooser, with the reason.
        old = os.path.join(s.home, "old.tamsel")
        os.makedirs(os.path.join(old, "chapters"))
        with open(os.path.join(old, "project.json"), "w") as f:
            f.write("{}")
        ui.click_button(s, "Browse...")
        ui.choose_folder_in_chooser("Choose where to save the imported project", os.path.join(old, "chapters"),
                                    lambda: alert() != "")
        eq(alert(), "invalid argument: parent folder is inside an existing project: " + old, "the refusal")
        eq(location(), "", "the location after the refusal")
        ui.click_button(s, "Browse...")
        ui.choose_folder_in_chooser("Choose where to save the imported project", parent, lambda: location() != "")
        eq(location(), parent, "the chosen location")
        ui.click_button(s, "Import")
        folder = os.path.join(parent, "storm-book.tamsel")
        check(wait_until(lambda: os.path.exists(os.path.join(folder, "project.json")), 10),
              "the project folder was not made")
        eq(sorted(os.listdir(os.path.join(folder, "chapters"))), ["001-the-calm.md", "002-after.md"],
           "chapter files")
        check(wait_until(lambda: s.run("return !document.querySelector('[data-testid=import-dialog]')"), 10),
              "the dialog stayed open")
        with open(os.path.join(folder, "project.json")) as f:
            structure = json.load(f)["structure"]
        eq([(n["type"], n["title"], [c["title"] for c in n.get("children", [])]) for n in structure],
           [("chapter", "The Calm", []), ("part", "Weather", ["After"])], "the structure holds the part")
        ok, entries = s.invoke("list_projects", {})
        check(ok and entries and entries[0]["path"] == folder, f"registry: {entries!r}")
    finally:
        s.close()


TESTS = [
    test_import_book_from_the_welcome_screen,
    test_hostile_archives_and_documents,
    test_hostile_xml_and_hrefs,
    test_hostile_spines_and_flat_documents,
]
