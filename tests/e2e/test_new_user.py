"""End-to-end checks of a new user's first book: the welcome screen, the new-book wizard with
the system's folder chooser, the chapter editor's smart quotes and autosave, the recent list
after a restart, and the editor's read-only states (a final chapter under the lock, a chapter
file that cannot be read)."""
import ctypes
import ctypes.util
import json
import os
import shutil
import subprocess
import time

import e2e
from e2e import Failure, Session, check, eq, wait_until

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


# --- WebDriver elements and keys -------------------------------------------------------

def find(s, xpath):
    """The WebDriver id of the first element at `xpath`, or None."""
    reply = s.request("POST", f"/session/{s.sid}/element", {"using": "xpath", "value": xpath})
    value = reply.get("value")
    if isinstance(value, dict) and ELEMENT in value:
        return value[ELEMENT]
    return None


def wait_for(s, xpath, timeout=10, what=None):
    element = wait_until(lambda: find(s, xpath), timeout, step=0.1)
    check(element, f"{what or xpath} did not appear within {timeout} s")
    return element


def click(s, element):
    reply = s.request("POST", f"/session/{s.sid}/element/{element}/click", {})
    value = reply.get("value")
    if isinstance(value, dict) and "error" in value:
        raise Failure(f"click failed: {value}")


def type_into(s, element, text):
    """Sends `text` as key presses to `element` (it is focused first, as a click would)."""
    reply = s.request("POST", f"/session/{s.sid}/element/{element}/value", {"text": text})
    value = reply.get("value")
    if isinstance(value, dict) and "error" in value:
        raise Failure(f"typing failed: {value}")


def press_keys(s, text, pause_ms=0, timeout=30):
    """Key presses sent to whatever has the focus (as when typing at a read-only view),
    `pause_ms` apart; `timeout` seconds for all of them."""
    actions = []
    for ch in text:
        if pause_ms and actions:
            actions.append({"type": "pause", "duration": pause_ms})
        actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
    reply = s.request("POST", f"/session/{s.sid}/actions",
                      {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]}, timeout)
    value = reply.get("value")
    if isinstance(value, dict) and "error" in value:
        raise Failure(f"key presses failed: {value}")


def chord(s, *keys):
    """The keys pressed together (modifiers first) and let go."""
    actions = [{"type": "keyDown", "value": k} for k in keys]
    actions += [{"type": "keyUp", "value": k} for k in reversed(keys)]
    reply = s.request("POST", f"/session/{s.sid}/actions",
                      {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    value = reply.get("value")
    if isinstance(value, dict) and "error" in value:
        raise Failure(f"key presses failed: {value}")
    s.request("DELETE", f"/session/{s.sid}/actions")


def button(text):
    return f"//button[normalize-space()='{text}']"


def click_button(s, text, timeout=10):
    element = wait_for(s, button(text), timeout, f"button {text!r}")
    check(wait_until(lambda: s.request("GET", f"/session/{s.sid}/element/{element}/enabled")
                     .get("value") is True, timeout, step=0.1), f"button {text!r} stays disabled")
    click(s, element)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


# --- The system's folder chooser -------------------------------------------------------

def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)


def chooser_window(title):
    """The X window id of a visible top-level window named `title`, or None."""
    out = xdotool("search", "--onlyvisible", "--name", f"^{title}$").stdout.split()
    return out[-1] if out else None


def window_closed(wid):
    """True once the X window `wid` is unmapped or gone."""
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, timeout=20)
    return info.returncode != 0 or "IsViewable" not in info.stdout


def choose_folder_in_chooser(title, folder, chosen):
    """Picks `folder` in the GTK file chooser named `title` as a person would: the home
    folder, the location entry opened with Ctrl+L, the path typed, Enter. `chosen()` tells
    when the page has the answer."""
    wid = wait_until(lambda: chooser_window(title), 15, step=0.2)
    check(wid, f"no file chooser window named {title!r}")
    # With no window manager the chooser does not take the keyboard focus by itself.
    xdotool("windowfocus", "--sync", wid)
    time.sleep(0.3)
    # The chooser opens on its "Recent" list, where it accepts nothing: Alt+Home goes to the
    # home folder first, as a person would click "Home".
    xdotool("key", "--clearmodifiers", "alt+Home")
    time.sleep(0.3)
    xdotool("key", "--clearmodifiers", "ctrl+l")
    time.sleep(0.3)
    xdotool("type", "--delay", "20", folder)
    time.sleep(0.3)
    # The location entry may show its completion list, which takes the first Enter.
    for _ in range(3):
        xdotool("key", "Return")
        if wait_until(lambda: window_closed(wid), 3, step=0.1):
            break
    else:
        raise Failure("the file chooser stayed open after Enter")
    check(wait_until(chosen, 10, step=0.1), "the page did not get the chosen folder")


# --- Helpers of the open book ----------------------------------------------------------

def editor_lines(s):
    """The text of the editor's lines as shown (widgets left out)."""
    return s.run("return Array.from(document.querySelectorAll('.cm-content .cm-line'))"
                 ".map(l => { const c = l.cloneNode(true);"
                 " c.querySelectorAll('.cm-paragraph-count, .cm-widgetBuffer').forEach(w => w.remove());"
                 " return c.textContent; })")


def editor_editable(s):
    return s.run("const c = document.querySelector('.cm-content');"
                 " return c ? c.getAttribute('contenteditable') : null")


def header_title(s):
    return s.run("const h = document.querySelector('.cm-chapter-header .cm-chapter-title');"
                 " return h ? h.textContent : null")


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_window(wid):
    """Asks the X window to close the way a window manager's close button does: a
    WM_DELETE_WINDOW message of the WM_PROTOCOLS kind."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    check(display, "cannot open the X display")
    try:
        ev = _ClientMessage()
        ev.type = 33  # ClientMessage
        ev.send_event = 1
        ev.display = display
        ev.window = wid
        ev.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        ev.data[1] = 0  # CurrentTime
        check(x11.XSendEvent(display, wid, 0, 0, ctypes.byref(ev)) != 0, "XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def close_program(s):
    """Closes the main window as a person would and waits for the program to end."""
    win = wait_until(e2e.main_window, 5)
    check(win, "no main window to close")
    close_window(int(win[1], 16))
    status = s.exit_status(15)
    check(status is not None, "the program did not exit after its window was closed")
    eq(status[0], 0, "exit code after closing")


def make_book(s, title, settings=None):
    """A book made through the back end, for the checks that are not about the wizard;
    answers its folder and its first chapter's file."""
    ok, entry = s.invoke("create_project", {"args": {
        "parent_dir": s.home, "title": title, "author": "", "language": "en", "genre": "",
        "logline": "", "target_word_count": None, "pov": "", "tense": ""}})
    check(ok, f"create_project: {entry}")
    path = entry["path"]
    if settings:
        ok, current = s.invoke("read_settings", {"projectPath": path})
        check(ok, f"read_settings: {current}")
        ok, written = s.invoke("write_settings", {"projectPath": path,
                                                  "settings": {**current, **settings}})
        check(ok, f"write_settings: {written}")
    return path, os.path.join(path, "chapters", "001-chapter-one.md")


def open_folder(s, path):
    """Opens a book with "Open a folder..." and the folder chooser, up to its editor."""
    click_button(s, "Open a folder...")
    choose_folder_in_chooser("Open a Tamsel project", path,
                             lambda: header_title(s) is not None or find(s, "//*[@role='alert']"))
    if not wait_until(lambda: header_title(s) == "Chapter One", 15):
        alert = s.run("const a = document.querySelector('[role=alert]');"
                      " return a && a.textContent")
        raise Failure(f"the book did not open: header {header_title(s)!r}, alert {alert!r}")


def type_in_editor(s, text, read_only=False):
    """Key presses at the end of the editor's text (at a read-only editor: to the focus,
    after a click into the text)."""
    content = wait_for(s, "//div[contains(@class,'cm-content')]")
    if read_only:
        click(s, content)
        press_keys(s, text)
        return
    # A click into the text and Ctrl+End, as a writer moves the caret: the editor takes both
    # as its own input, in order, so the keys that follow go to the end. (A selection set in
    # the page from a script reaches the editor's state only at its next selection event,
    # and an update of the editor before that puts its old caret back at the start.)
    click(s, content)
    chord(s, "\ue009", "\ue010")
    type_into(s, content, text)


# --- Tests -----------------------------------------------------------------------------

def test_new_user_first_book(ctx):
    s = Session(ctx.build)
    home = s.home
    restarted = None
    try:
        parent = os.path.join(home, "Writing")
        os.makedirs(parent)
        # No projects yet: the recent list says so.
        wait_for(s, "//*[contains(normalize-space(), 'Recent projects')]", what="the welcome screen")
        wait_for(s, "//aside[contains(@class,'welcome-recent')]//div[contains(@class,'welcome-muted')"
                    " and not(contains(normalize-space(), 'Loading'))]", what="the empty recent list")
        check(find(s, "//li[contains(@class,'welcome-entry')]") is None, "a recent project at first start")

        click_button(s, "Start a new book")
        wizard = "//*[@data-testid='new-project-wizard']"
        wait_for(s, wizard, what="the wizard")
        type_into(s, wait_for(s, wizard + "//label[.//span[normalize-space()='Title']]//input"),
                  "The Lantern Road")
        type_into(s, wait_for(s, wizard + "//label[.//span[normalize-space()='Author']]//input"),
                  "Ada Quill")
        click_button(s, "Browse...")
        location = wait_for(s, wizard + "//input[@aria-label='Location']")
        shown = lambda: s.run("return arguments[0].value", {ELEMENT: location})  # noqa: E731
        choose_folder_in_chooser("Choose where to save the project", parent, lambda: shown() != "")
        eq(shown().rstrip("/"), parent, "location after the chooser")
        check(find(s, wizard + "//*[contains(normalize-space(), 'the-lantern-road')]"),
              "no folder preview")
        # Each step starts with the keyboard on its first field, which shows a ring.
        focused = ("const e = document.activeElement; const st = getComputedStyle(e);"
                   " return [e.tagName, e.placeholder || e.textContent.trim(),"
                   " (st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) > 0) || st.boxShadow !== 'none'];")
        click_button(s, "Next")   # to the book
        check(wait_until(lambda: s.run(focused)[:2] == ["INPUT", "Fantasy, literary, cozy mystery..."], 3),
              f"focus on the book step: {s.run(focused)}")
        check(s.run(focused)[2], "the genre field shows no focus mark")
        click_button(s, "Next")   # to the voice
        check(wait_until(lambda: s.run(focused) == ["BUTTON", "First person", True], 3),
              f"focus on the voice step: {s.run(focused)}")
        click_button(s, "Next")   # to the daily practice
        check(wait_until(lambda: s.run(focused)[0] == "INPUT" and s.run(focused)[2], 3),
              f"focus on the daily practice step: {s.run(focused)}")
        goal = wait_for(s, wizard + "//label[.//span[normalize-space()='Daily word goal']]//input")
        s.request("POST", f"/session/{s.sid}/element/{goal}/clear", {})
        type_into(s, goal, "750")
        click_button(s, "Next")   # to the seeded world
        click_button(s, "Create")

        # The editor on the first chapter.
        check(wait_until(lambda: header_title(s) == "Chapter One", 15),
              f"editor header: {header_title(s)!r}")
        book = os.path.join(parent, "the-lantern-road.tamsel")
        check(os.path.isdir(book), f"no book folder at {book}: {os.listdir(parent)}")
        chapter = os.path.join(book, "chapters", "001-chapter-one.md")
        eq(read(chapter), "# Chapter One\n\nBegin your story here.\n", "new chapter file")

        # A new paragraph with dialogue at the end of the text.
        type_in_editor(s, "\ue007" + '"It\'s late," she said.')
        curly = "\u201cIt\u2019s late,\u201d she said."
        check(wait_until(lambda: curly in (read(chapter) or ""), 10),
              f"chapter file after the autosave: {read(chapter)!r}")
        check('"' not in read(chapter) and "'" not in read(chapter),
              f"straight quotes saved: {read(chapter)!r}")

        close_program(s)
        with open(os.path.join(book, ".tamsel", "settings.json")) as f:
            settings = json.load(f)
        eq(settings.get("goal_words"), 750, "goal_words in .tamsel/settings.json")
        s.close(keep_home=True)

        # Started again: the book is in the recent list; opening it shows the text.
        restarted = Session(ctx.build, home=home)
        entry = wait_for(restarted, "//li[contains(@class,'welcome-entry')]"
                                    "//button[.//span[normalize-space()='The Lantern Road']]",
                         what="the book in the recent list")
        meta = restarted.run("return arguments[0].querySelector('.welcome-entry-meta').textContent",
                             {ELEMENT: entry})
        check(meta.startswith("Ada Quill"), f"recent entry meta: {meta!r}")
        click(restarted, entry)
        check(wait_until(lambda: header_title(restarted) == "Chapter One", 15),
              "the book did not open in the editor")
        check(wait_until(lambda: curly in (editor_lines(restarted) or []), 10),
              f"editor lines after reopening: {editor_lines(restarted)!r}")
    finally:
        s.close(keep_home=True)
        if restarted is not None:
            restarted.close()
        else:
            shutil.rmtree(home, ignore_errors=True)


def test_final_chapter_locked_at_once(ctx):
    s = Session(ctx.build)
    try:
        book, chapter = make_book(s, "Locked Book", {"lock_final_chapters": True})
        open_folder(s, book)
        eq(editor_editable(s), "true", "a draft chapter is editable")
        type_in_editor(s, " Draft words.")
        check(wait_until(lambda: "Draft words." in (read(chapter) or ""), 10),
              f"draft edit not saved: {read(chapter)!r}")
        # The status set as the chapter list would: the open editor turns read-only.
        ok, reply = s.invoke("set_chapter_status", {"projectPath": book,
                                                     "file": "chapters/001-chapter-one.md",
                                                     "status": "final"})
        check(ok, f"set_chapter_status: {reply}")
        check(wait_until(lambda: editor_editable(s) == "false", 10),
              f"the final chapter stays editable: contenteditable={editor_editable(s)!r}")
        before = editor_lines(s)
        type_in_editor(s, " Locked words.", read_only=True)
        time.sleep(0.3)
        eq(editor_lines(s), before, "editor text after typing into the final chapter")
        check("Locked words." not in read(chapter), "typing reached the final chapter's file")
        # Back to draft: editable again.
        ok, reply = s.invoke("set_chapter_status", {"projectPath": book,
                                                     "file": "chapters/001-chapter-one.md",
                                                     "status": "draft"})
        check(ok, f"set_chapter_status: {reply}")
        check(wait_until(lambda: editor_editable(s) == "true", 10),
              "the chapter stays read-only after going back to draft")
    finally:
        s.close()


def test_unreadable_chapter_read_only_with_retry(ctx):
    s = Session(ctx.build)
    try:
        book, chapter = make_book(s, "Broken Book")
        # A directory where the chapter file should be: reading it fails (even for root).
        os.remove(chapter)
        os.mkdir(chapter)
        open_folder(s, book)
        bar = wait_for(s, "//*[contains(@class,'editor-load-failure')]", what="the failure bar")
        text = s.run("return arguments[0].textContent", {ELEMENT: bar})
        check("could not be read" in text, f"failure bar text: {text!r}")
        eq(editor_editable(s), "false", "an unreadable chapter is read-only")
        type_in_editor(s, "Overwrite it", read_only=True)
        time.sleep(1.5)   # longer than the autosave delay: nothing may be written
        check(os.path.isdir(chapter), "the unreadable chapter was replaced")
        eq(os.listdir(chapter), [], "the unreadable chapter's folder")
        # Mended on disk: Retry shows the text, editable, and the bar goes.
        os.rmdir(chapter)
        with open(chapter, "w") as f:
            f.write("# Chapter One\n\nThe mended text.\n")
        click_button(s, "Retry")
        check(wait_until(lambda: "The mended text." in (editor_lines(s) or []), 10),
              f"editor after retry: {editor_lines(s)!r}")
        check(wait_until(lambda: editor_editable(s) == "true", 5), "still read-only after retry")
        check(wait_until(lambda: find(s, "//*[contains(@class,'editor-load-failure')]") is None, 5),
              "the failure bar stays after retry")
        type_in_editor(s, " More.")
        check(wait_until(lambda: "The mended text.\n More." in (read(chapter) or ""), 10),
              f"edit after retry not saved: {read(chapter)!r}")
    finally:
        s.close()


TESTS = [
    test_new_user_first_book,
    test_final_chapter_locked_at_once,
    test_unreadable_chapter_read_only_with_retry,
]
