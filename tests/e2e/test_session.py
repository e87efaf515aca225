"""End-to-end tests of working on a book in the real window: the recent-projects registry,
chapter creation through the bridge, opening a project from the welcome screen, the window
title, autosave, the day's statistics, outside edits, the close handshake with a failing save,
the start-up theme and the blocked reload and developer keys."""
import json
import os
import signal
import subprocess
import threading
import time

import e2e
from e2e import Session, check, eq, wait_until

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
CONTROL, SHIFT, END, F5 = "\ue009", "\ue008", "\ue010", "\ue035"


# --- files on disk -------------------------------------------------------------------------

def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError):
        return None


def make_project(folder, title, structure, texts):
    """A project folder with `project.json` and the chapter files of `texts` (file: text)."""
    write(os.path.join(folder, "project.json"),
          json.dumps({"title": title, "structure": structure}, indent=2))
    for file, text in texts.items():
        write(os.path.join(folder, file), text)
    return folder


def chapter(title, file):
    return {"type": "chapter", "title": title, "file": file}


def config_dir(s):
    return os.path.join(s.env["XDG_CONFIG_HOME"], "com.tamsel.tamsel")


def register(s, folder, title):
    """Puts the project into the registry of recent projects in the session's config folder."""
    write(os.path.join(config_dir(s), "projects.json"), json.dumps({"projects": [
        {"path": folder, "title": title, "last_opened": "2024-05-01T10:00:00"}]}))


TWO_CHAPTERS = {
    "chapters/001-one.md": "# One\n\nIt was a dark night.\n",
    "chapters/002-two.md": "# Two\n\nMorning came late.\n",
}


def book_setup(holder, texts=TWO_CHAPTERS, title="T"):
    """A setup that puts a registered project on disk; its folder goes into holder["path"]."""
    def setup(s):
        folder = os.path.join(s.home, "books", "T")
        structure = [chapter(os.path.basename(f)[4:-3].title(), f) for f in texts]
        make_project(folder, title, structure, texts)
        register(s, folder, title)
        holder["path"] = folder
    return setup


# --- WebDriver ----------------------------------------------------------------------------

def find(s, css):
    reply = s.request("POST", f"/session/{s.sid}/element", {"using": "css selector", "value": css})
    value = reply.get("value")
    if isinstance(value, dict) and ELEMENT in value:
        return value[ELEMENT]
    return None


def wait_for(s, css, timeout=5):
    el = wait_until(lambda: find(s, css), timeout)
    check(el, f"no element {css}")
    return el


def click(s, el):
    reply = s.request("POST", f"/session/{s.sid}/element/{el}/click", {})
    check(reply.get("value") is None, f"click failed: {reply}")


def send_keys(s, el, text):
    reply = s.request("POST", f"/session/{s.sid}/element/{el}/value", {"text": text})
    check(reply.get("value") is None, f"send keys failed: {reply}")


def stale(s, el):
    value = s.request("GET", f"/session/{s.sid}/element/{el}/name").get("value")
    return isinstance(value, dict) and value.get("error") == "stale element reference"


def press(s, *keys):
    """Presses the keys together (modifiers first) and lets them go, as one chord."""
    actions = [{"type": "keyDown", "value": k} for k in keys]
    actions += [{"type": "keyUp", "value": k} for k in reversed(keys)]
    reply = s.request("POST", f"/session/{s.sid}/actions",
                      {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    check(reply.get("value") is None, f"key actions failed: {reply}")
    s.request("DELETE", f"/session/{s.sid}/actions")


def right_click_on_screen(x, y):
    """A real right click of the X pointer (WebDriver's synthesized one never opens WebKit's
    context menu, so it could not show that the menu stays shut)."""
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True, timeout=10)


def editor_text(s):
    return s.run("const c = document.querySelector('.cm-content');"
                 " return c ? [...c.querySelectorAll('.cm-line')].map(l => l.textContent)"
                 ".join('\\n') : null;")


def title():
    return (e2e.main_window() or ("",))[0]


def open_from_welcome(s, folder, expected_text):
    """Clicks the project in the welcome screen's recent list and waits for its first chapter."""
    entry = wait_for(s, f".welcome-entry-open[title='{folder}']")
    click(s, entry)
    # The caret goes to the end of the chapter's text, which a long chapter scrolls to; the
    # text at its start is looked for from the top (Ctrl+Home, as the author would press it).
    check(wait_until(lambda: s.run("return !!document.activeElement.closest('.cm-editor')"), 5),
          "the editor did not take the focus")
    chord = [{"type": "keyDown", "value": CONTROL}, {"type": "keyDown", "value": "\ue011"},
             {"type": "keyUp", "value": "\ue011"}, {"type": "keyUp", "value": CONTROL}]
    s.request("POST", f"/session/{s.sid}/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": chord}]})
    s.request("DELETE", f"/session/{s.sid}/actions")
    check(wait_until(lambda: expected_text in (editor_text(s) or ""), 5),
          f"first chapter not shown: {editor_text(s)!r}")
    return wait_for(s, ".cm-content")


def type_at_end(s, text):
    content = wait_for(s, ".cm-content")
    click(s, content)
    press(s, CONTROL, END)
    if text:
        send_keys(s, content, text)
    return content


def watch_file(path, stop):
    """Polls the file from another thread; the result holds the time of its first change."""
    result = {"original": read(path), "first_change": None}

    def poll():
        while not stop.is_set():
            if read(path) != result["original"]:
                result["first_change"] = time.time()
                return
            time.sleep(0.01)
    threading.Thread(target=poll, daemon=True).start()
    return result


def watch_titles(stop):
    seen = []

    def poll():
        while not stop.is_set():
            t = title()
            if not seen or seen[-1] != t:
                seen.append(t)
            time.sleep(0.03)
    threading.Thread(target=poll, daemon=True).start()
    return seen


# The page keeps its stores in its modules; the chapter list that would open a second chapter
# is not part of the page yet. The zustand stores are found through the subscribe functions
# React keeps as dependencies of its store subscriptions; the project store is the one whose
# state has `openChapterTab`. Its state arrives with its next change.
CAPTURE_PROJECT_STORE = """
const root = document.getElementById('root');
const key = Object.keys(root).find(k => k.startsWith('__reactContainer$'));
const subscribes = new Set();
const stack = [root[key]];
while (stack.length) {
  const fiber = stack.pop();
  if (!fiber) continue;
  let hook = typeof fiber.type === 'function' ? fiber.memoizedState : null;
  while (hook && typeof hook === 'object' && 'baseQueue' in hook) {
    const effect = hook.memoizedState;
    const dep = effect && Array.isArray(effect.deps) && effect.deps.length === 1 ? effect.deps[0] : null;
    if (typeof dep === 'function' && /\\.add\\(/.test(String(dep)) && /\\.delete\\(/.test(String(dep)))
      subscribes.add(dep);
    hook = hook.next;
  }
  stack.push(fiber.child, fiber.sibling);
}
// Some of these call their listeners with no state (the marks' between-keys subscription): a
// listener that threw there would break the store change that called it.
for (const subscribe of subscribes)
  subscribe((state) => { if (typeof state?.openChapterTab === 'function') window.__projectState = state; });
return subscribes.size;
"""


# --- tests --------------------------------------------------------------------------------

def test_list_projects_answers_the_registry(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        ok, entries = s.invoke("list_projects", {})
        check(ok and isinstance(entries, list), f"list_projects answered {entries!r}")
        eq([(e.get("path"), e.get("title")) for e in entries], [(book["path"], "T")],
           "registered projects")
        # The welcome screen lists it too.
        wait_for(s, ".welcome-entry-title")
        eq(s.run("return [...document.querySelectorAll('.welcome-entry-title')]"
                 ".map(e => e.textContent)"), ["T"], "recent projects on the welcome screen")

        # A damaged list is kept beside it before anything writes it, and the page says where.
        damaged = '{"projects": [{"path": "/six/books", "title": "cut off'
        registry = os.path.join(config_dir(s), "projects.json")
        write(registry, damaged)
        s.request("POST", f"/session/{s.sid}/refresh", {})
        copy = os.path.join(config_dir(s), "projects.1.bak")
        check(wait_until(lambda: copy in (s.run(
            "return [...document.querySelectorAll('.toast[data-kind=error] .toast-detail')]"
            ".map(e => e.title).join('|')") or ""), 10), "no notice of the damaged list")
        eq(s.run("return document.querySelector('.toast[data-kind=error] .toast-message').textContent"),
           "The list of recent books was damaged and could not be read.", "notice")
        eq(read(copy), damaged, "kept copy")
        check(not os.path.exists(registry), "the damaged list was left in place")
    finally:
        s.close()


def test_create_chapter_through_the_bridge(ctx):
    s = Session(ctx.build)
    try:
        four = {f"chapters/00{i}-c{i}.md": f"# C{i}\n\n" for i in range(1, 5)}
        flat = make_project(os.path.join(s.home, "Flat"), "Flat",
                            [chapter(f"C{i}", f"chapters/00{i}-c{i}.md") for i in range(1, 5)], four)
        ok, reply = s.invoke("create_chapter", {"projectPath": flat, "title": "The Storm",
                                                "after": None})
        check(ok, f"create_chapter failed: {reply}")
        eq(sorted(reply), ["file", "project"], "reply keys")
        eq(reply["file"], "chapters/005-the-storm.md", "new file")
        eq(read(os.path.join(flat, "chapters/005-the-storm.md")), "# The Storm\n\n", "new file's text")
        eq(reply["project"]["structure"][-1],
           {**reply["project"]["structure"][-1], "type": "chapter", "title": "The Storm",
            "file": "chapters/005-the-storm.md"}, "new node")
        eq(len(reply["project"]["structure"]), 5, "nodes after creation")
        with open(os.path.join(flat, "project.json")) as f:
            eq([n["file"] for n in json.load(f)["structure"]][-1], "chapters/005-the-storm.md",
               "node in project.json")

        # `after` a chapter inside a part puts the new node in that part, right after it.
        parted = make_project(
            os.path.join(s.home, "Parted"), "Parted",
            [chapter("Prologue", "chapters/001-prologue.md"),
             {"type": "part", "title": "Part One",
              "children": [chapter("A", "chapters/002-a.md"), chapter("B", "chapters/003-b.md")]}],
            {"chapters/001-prologue.md": "", "chapters/002-a.md": "", "chapters/003-b.md": ""})
        ok, reply = s.invoke("create_chapter", {"projectPath": parted, "title": "Between",
                                                "after": "chapters/002-a.md"})
        check(ok, f"create_chapter in a part failed: {reply}")
        eq(reply["file"], "chapters/004-between.md", "file in a part")
        structure = reply["project"]["structure"]
        eq(len(structure), 2, "top-level nodes")
        eq([c["file"] for c in structure[1]["children"]],
           ["chapters/002-a.md", "chapters/004-between.md", "chapters/003-b.md"], "part's children")

        # A file of the new name already there is taken as it is.
        kept = "# Found\n\nWritten before.\n"
        write(os.path.join(flat, "chapters/006-the-calm.md"), kept)
        ok, reply = s.invoke("create_chapter", {"projectPath": flat, "title": "The Calm",
                                                "after": None})
        check(ok, f"create_chapter over an existing file failed: {reply}")
        eq(reply["file"], "chapters/006-the-calm.md", "adopted file")
        eq(read(os.path.join(flat, "chapters/006-the-calm.md")), kept, "adopted file's text")
    finally:
        s.close()


def test_open_project_title_autosave_and_statistics(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        open_from_welcome(s, book["path"], "It was a dark night.")
        check(wait_until(lambda: title() == "Tamsel \u2014 T", 5), f"window title {title()!r}")
        path = os.path.join(book["path"], "chapters/001-one.md")
        content = type_at_end(s, "")  # caret at the end of the chapter

        # Type steadily for about two seconds: the save comes about 800 ms after the first
        # change, while typing goes on, not 800 ms after the last keystroke.
        words = " Rain fell on the roof and the gutters sang all night long"
        stop = threading.Event()
        titles = watch_titles(stop)
        change = watch_file(path, stop)
        start = time.time()
        for i, ch in enumerate(words):
            while time.time() < start + i * 0.04:
                time.sleep(0.005)
            send_keys(s, content, ch)
        last = time.time()
        check(last - start > 2.0, f"typing took only {last - start:.2f} s")
        check(wait_until(lambda: (read(path) or "").rstrip("\n").endswith(words), 5),
              f"chapter file after typing: {read(path)!r}")
        stop.set()
        first = change["first_change"]
        check(first is not None, "the chapter file never changed")
        delay = first - start
        check(0.5 <= delay <= 1.8, f"first save {delay:.2f} s after the first keystroke")
        check(first < last, f"first save {first - last:.2f} s after the last keystroke")
        check("Tamsel \u2014 T \u2022" in titles, f"titles while typing: {titles}")
        check(wait_until(lambda: title() == "Tamsel \u2014 T", 5),
              f"title after saving: {title()!r}")

        # The day's statistics record the words written.
        stats_path = os.path.join(book["path"], ".tamsel", "writing-stats.json")
        written = len(words.split())

        def words_written():
            try:
                days = json.loads(read(stats_path) or "{}").get("days", {})
            except ValueError:
                return None
            return sum(d.get("words_written", 0) for d in days.values())
        check(wait_until(lambda: words_written() == written, 5),
              f"words written in {stats_path}: {words_written()} of {written}")
        stats = json.loads(read(stats_path))
        eq(stats.get("last_edited_chapter"), "chapters/001-one.md", "last edited chapter")
    finally:
        s.close()


def test_outside_edit_reloads_but_own_save_does_not(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        s.run_async("window.__changes = []; await window.__TAMSEL__.listen('project-file-changed',"
                    " p => window.__changes.push(p)); return true;")
        open_from_welcome(s, book["path"], "It was a dark night.")
        path = os.path.join(book["path"], "chapters/001-one.md")
        # The editor keeps its view; a state made anew draws every line anew.
        view = wait_for(s, ".cm-line")

        # Another program rewrites the clean chapter: the editor shows the new text.
        time.sleep(0.3)  # the watcher starts with the project
        write(path + ".other", "# One\n\nA storm broke at dawn.\n")
        os.replace(path + ".other", path)
        check(wait_until(lambda: "A storm broke at dawn." in (editor_text(s) or ""), 5),
              f"outside edit not shown: {editor_text(s)!r}")
        check(stale(s, view), "the editor was not rebuilt from the new text")

        # The program's own save is seen by the watcher but does not rebuild the editor.
        view = wait_for(s, ".cm-line")
        content = type_at_end(s, " Then calm.")
        check(wait_until(lambda: (read(path) or "").rstrip("\n").endswith("Then calm."), 5),
              f"own save: {read(path)!r}")
        s.run("window.__changes = []; return true;")
        content = type_at_end(s, " Birds.")
        check(wait_until(lambda: (read(path) or "").rstrip("\n").endswith("Birds."), 5),
              f"second own save: {read(path)!r}")
        check(wait_until(lambda: "001-one.md" in json.dumps(s.run("return window.__changes")), 5),
              "the watcher did not report the own save")
        time.sleep(0.5)
        check(not stale(s, view), "the own save rebuilt the editor")
        text = editor_text(s)
        check("A storm broke at dawn." in text and "Then calm. Birds." in text, f"editor text {text!r}")
    finally:
        s.close()


def test_close_saves_every_chapter_it_can(ctx):
    book = {}
    s = Session(ctx.build, setup=book_setup(book))
    try:
        first_path = os.path.join(book["path"], "chapters/001-one.md")
        second_path = os.path.join(book["path"], "chapters/002-two.md")
        open_from_welcome(s, book["path"], "It was a dark night.")
        check(s.run(CAPTURE_PROJECT_STORE) > 0, "no store subscriptions found")
        # The first chapter's file becomes a folder: saving it fails from now on.
        os.remove(first_path)
        os.mkdir(first_path)
        type_at_end(s, " First.")
        check(wait_until(lambda: s.run("return !!window.__projectState"), 5),
              "the project store was not found")
        check(wait_until(lambda: title() == "Tamsel \u2014 T \u2022", 5), f"title {title()!r}")
        # The second chapter, opened as its tab would open it.
        s.run("window.__projectState.openChapterTab('chapters/002-two.md'); return true;")
        check(wait_until(lambda: "Morning came late." in (editor_text(s) or ""), 5),
              f"second chapter not shown: {editor_text(s)!r}")
        type_at_end(s, " Second.")
        # Autosave stops at the failing first chapter, so both stay unsaved.
        time.sleep(1.2)
        eq(read(second_path), TWO_CHAPTERS["chapters/002-two.md"], "second chapter before close")
        eq(title(), "Tamsel \u2014 T \u2022", "title with unsaved chapters")

        sent = time.time()
        os.kill(s.pid(), signal.SIGTERM)
        status = s.exit_status(10)
        check(status is not None, "the window did not close")
        eq(status[0], 0, "exit code")
        check(status[1] - sent < 2.5, f"closing took {status[1] - sent:.1f} s (no confirmation)")
        saved = read(second_path) or ""
        check(saved.startswith(TWO_CHAPTERS["chapters/002-two.md"]) and saved.endswith(" Second."),
              f"second chapter after close: {read(second_path)!r}")
        check(os.path.isdir(first_path), "the first chapter's folder was replaced")
    finally:
        s.close()


def type_keys(s, text):
    """Types the text with key actions, one key down and up per character."""
    actions = []
    for ch in text:
        actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
    reply = s.request("POST", f"/session/{s.sid}/actions",
                      {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    check(reply.get("value") is None, f"key actions failed: {reply}")
    s.request("DELETE", f"/session/{s.sid}/actions")


SLOW_WRITE_S = 4.0


def test_close_waits_for_a_slowed_save(ctx):
    """Every chapter write takes 4 s, longer than the close's grace period: a close while
    an autosave is under way, with more text typed since, waits for that save and for the
    page's own save after it, and the file holds every typed word."""
    book = {}
    one = {"chapters/001-one.md": TWO_CHAPTERS["chapters/001-one.md"]}
    plain = book_setup(book, one)

    def setup(s):
        plain(s)
        s.env["TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS"] = str(int(SLOW_WRITE_S * 1000))
    s = Session(ctx.build, setup=setup)
    try:
        path = os.path.join(book["path"], "chapters/001-one.md")
        content = open_from_welcome(s, book["path"], "It was a dark night.")
        click(s, content)
        press(s, CONTROL, END)
        type_keys(s, " Slow.")
        # The autosave comes 0.8 s after the last key and is held in the write for 4 s.
        time.sleep(1.5)
        eq(read(path), one["chapters/001-one.md"], "chapter while its save is held")
        type_keys(s, " Slower.")
        check(wait_until(lambda: "Slower." in (editor_text(s) or ""), 5), "second text not typed")

        sent = time.time()
        os.kill(s.pid(), signal.SIGTERM)
        status = s.exit_status(30)
        check(status is not None, "the program did not end")
        eq(status[0], 0, "exit code")
        took = status[1] - sent
        saved = read(path) or ""
        eq(saved, one["chapters/001-one.md"] + " Slow. Slower.", "chapter after close")
        # The held autosave ended some 2.5 s after the close, the close's own save 4 s later.
        check(took >= SLOW_WRITE_S, f"closed after {took:.1f} s, before the page's save")
    finally:
        s.close()


def unreadable_settings(s):
    # A folder where the settings file belongs: reading it fails.
    os.makedirs(os.path.join(config_dir(s), "settings.json"))


def test_stored_theme_shows_before_the_settings(ctx):
    s = Session(ctx.build, setup=unreadable_settings)
    try:
        ok, value = s.invoke("read_app_settings", {})
        check(not ok, f"settings were readable: {value!r}")
        for stored, shown in (("midnight", "midnight"), ("sepia", "veyra"), ("parchment", "parchment")):
            s.run("localStorage.setItem('tamsel.lastTheme', arguments[0]); return true;", stored)
            s.request("POST", f"/session/{s.sid}/refresh", {})
            check(wait_until(lambda: s.run("return document.readyState") == "complete", 10),
                  "the page did not load again")
            check(wait_until(lambda: s.run("return !!document.querySelector('.welcome')"), 5),
                  "the welcome screen did not come back")
            eq(s.run("return document.documentElement.getAttribute('data-theme')"), shown,
               f"theme with stored {stored!r}")
    finally:
        s.close()


def test_reload_and_developer_keys_and_context_menu_blocked(ctx):
    s = Session(ctx.build)
    try:
        wait_for(s, ".welcome")
        s.run("window.__marker = 1; window.__keys = []; window.__menus = [];"
              " document.addEventListener('keydown', e => {"
              "   if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) window.__keys.push(e.key); });"
              " document.addEventListener('contextmenu', e => window.__menus.push(e.defaultPrevented));"
              " return true;")
        before = windows()
        press(s, F5)
        press(s, CONTROL, "r")
        press(s, CONTROL, SHIFT, "i")
        press(s, "x")  # an ordinary key still reaches the page's handlers
        check(wait_until(lambda: "x" in (s.run("return window.__keys") or []), 5),
              f"keys seen: {s.run('return window.__keys')}")
        eq(s.run("return window.__keys"), ["x"], "keys that reached the page's handlers")
        eq(s.run("return window.__marker"), 1, "page state after F5 and Ctrl+R")
        check(s.run("return !!document.elementFromPoint(400, 400)?.closest('.welcome')"),
              "the welcome screen is not under the pointer")
        right_click_on_screen(400, 400)
        check(wait_until(lambda: s.run("return window.__menus.length") > 0, 5), "no contextmenu event")
        eq(s.run("return window.__menus"), [True], "context menu default prevented")
        time.sleep(0.5)
        eq(windows() - before, set(), "windows opened by the right click")
    finally:
        s.close()


def windows():
    """The mapped top-level windows of the X screen (a context menu would be a new one)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("0x"):
            wid = line.split(" ", 1)[0]
            attrs = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            if "IsViewable" in attrs:
                found.add(wid)
    return found


TESTS = [
    test_list_projects_answers_the_registry,
    test_create_chapter_through_the_bridge,
    test_open_project_title_autosave_and_statistics,
    test_outside_edit_reloads_but_own_save_does_not,
    test_close_saves_every_chapter_it_can,
    test_close_waits_for_a_slowed_save,
    test_stored_theme_shows_before_the_settings,
    test_reload_and_developer_keys_and_context_menu_blocked,
]
