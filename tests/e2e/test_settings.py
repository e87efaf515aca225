"""End-to-end test of the settings screen in the real window: sections from the welcome
screen, the live theme preview and its revert, a refused blank title, the stored goal and a
key saved into the real keyring."""
import json
import os
import shutil
import subprocess
import tempfile

from e2e import ROOT, Session, check, eq, wait_until
from test_news import tap
from test_session import (CONTROL, ELEMENT, book_setup, config_dir, find, open_from_welcome, press, read, wait_for,
                          write)
from test_updates import type_keys
from test_workspace import answer_box

BACKSPACE, TAB, ARROW_UP = "\ue003", "\ue004", "\ue013"


def elements(s, css):
    found = s.request("POST", f"/session/{s.sid}/elements", {"using": "css selector", "value": css})["value"]
    return [list(e.values())[0] for e in found]


def button(s, css, text):
    """The element of `css` whose text starts with `text`."""
    def look():
        index = s.run("return [...document.querySelectorAll(arguments[0])]"
                      ".findIndex(b => b.innerText.trim().startsWith(arguments[1]))", css, text)
        return elements(s, css)[index] if index is not None and index >= 0 else None
    el = wait_until(look, 5)
    check(el, f"no {css} with text {text!r}")
    return el


def nav_labels(s):
    return s.run("return [...document.querySelectorAll('.settings-nav-label')].map(e => e.innerText)")


def theme(s):
    return s.run("return document.documentElement.getAttribute('data-theme')")


def replace_text(s, el, text):
    # The AI section is taller than the window: the field is scrolled to first, as a person would.
    s.run("arguments[0].scrollIntoView({block: 'center'}); return true;", {ELEMENT: el})
    tap(s, el)
    press(s, CONTROL, "a")
    press(s, BACKSPACE)
    if text:
        type_keys(s, text)


def unlocked_keyring(s):
    """Starts a keyring unlocked with the password "test" in the session's HOME, in place of
    any other on the bus, and waits until it answers."""
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--replace", "--unlock",
                               "--components=secrets"], env=s.env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon.stdin.write(b"test")
    daemon.stdin.close()

    def owned():
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"], capture_output=True, text=True, env=s.env)
        return "boolean true" in r.stdout
    check(wait_until(owned, 10), "the keyring did not come up")
    return daemon


def test_settings_screen(ctx):
    holder = {}
    keyring = {}
    books = book_setup(holder)

    def setup(s):
        books(s)
        keyring["daemon"] = unlocked_keyring(s)
        write(os.path.join(config_dir(s), "settings.json"), json.dumps({"ai": {"action_models": {
            "chat": {"provider": "anthropic", "model": "claude-haiku-4-5"},
            "rephrase": {"provider": "anthropic", "model": "claude-haiku-4-5"}}}}))

    s = Session(ctx.build, setup=setup)
    try:
        # From the welcome screen: no Book section, App shown.
        tap(s, wait_for(s, "button[aria-label='IDE settings']", 10))
        wait_for(s, ".settings-screen")
        labels = nav_labels(s)
        check("Book" not in labels and labels[0] == "App", f"sections {labels}")
        eq(s.run("return document.querySelector('.settings-title').innerText"), "App", "section")

        # The theme shows at once; Cancel puts it back; Save writes it.
        old = theme(s)
        check(old != "midnight", f"starting theme {old}")
        tap(s, button(s, ".settings-segment", "Midnight"))
        check(wait_until(lambda: theme(s) == "midnight", 3), "no live preview")
        tap(s, button(s, ".settings-footer .btn", "Cancel"))
        # Cancel with a change shown asks first.
        answer_box("Settings", ok=True)
        check(wait_until(lambda: theme(s) == old, 3), f"theme after Cancel: {theme(s)}")
        tap(s, wait_for(s, "button[aria-label='IDE settings']"))
        tap(s, button(s, ".settings-segment", "Midnight"))
        tap(s, button(s, ".settings-footer .btn", "Save changes"))
        settings_file = os.path.join(config_dir(s), "settings.json")
        check(wait_until(lambda: '"midnight"' in (read(settings_file) or ""), 5), "theme not stored")
        eq(theme(s), "midnight", "theme after Save")

        # With the book open: a blank title changes nothing.
        open_from_welcome(s, holder["path"], "It was a dark night.")
        project_file = os.path.join(holder["path"], "project.json")
        with open(project_file, "rb") as f:
            before = f.read()
        tap(s, wait_for(s, "button[aria-label='IDE settings']"))
        tap(s, button(s, ".settings-nav-item", "Book"))
        title = wait_for(s, ".settings-body input")
        replace_text(s, title, "")
        tap(s, button(s, ".settings-footer .btn", "Save changes"))
        check(wait_until(lambda: find(s, ".settings-error"), 3), "no error line")
        eq(s.run("return document.querySelector('.settings-error').innerText"), "Title cannot be empty.", "error")
        with open(project_file, "rb") as f:
            eq(f.read(), before, "project.json after a blank title")

        # A goal of 0 is stored as 500; a Groq key goes into the keyring.
        replace_text(s, wait_for(s, ".settings-body input"), "Renamed")
        replace_text(s, wait_for(s, ".settings-body input[type=number]"), "0")
        tap(s, button(s, ".settings-nav-item", "AI settings"))
        replace_text(s, wait_for(s, "#settings-key-groq"), "gsk_e2e_key")
        tap(s, button(s, ".settings-footer .btn", "Save changes"))
        check(wait_until(lambda: find(s, ".settings-screen") is None, 10), "the screen stayed open")
        book_settings = os.path.join(holder["path"], ".tamsel", "settings.json")
        check(wait_until(lambda: read(book_settings) is not None, 5), "no book settings")
        eq(json.loads(read(book_settings))["goal_words"], 500, "stored goal")
        eq(json.loads(read(project_file))["title"], "Renamed", "stored title")
        ok, keyed = s.invoke("list_keyed_providers")
        check(ok and "groq" in keyed, f"keyed providers {keyed}")
        tap(s, wait_for(s, "button[aria-label='IDE settings']"))
        tap(s, button(s, ".settings-nav-item", "AI settings"))
        eq(s.run("return document.querySelector('#settings-key-groq').placeholder"), "\u2022" * 10 + " (saved)",
           "saved placeholder")
        eq(s.run("return document.querySelector('#settings-key-groq').value"), "", "stored key shown")

        # "Use default" for the chat's model removes its entry and keeps the other one.
        toggle = button(s, ".settings-toggle", "> Per-Action Models")
        s.run("arguments[0].scrollIntoView({block: 'center'}); return true;", {ELEMENT: toggle})
        tap(s, toggle)
        wait_for(s, ".settings-action-row select")
        press(s, TAB)
        chat_value = lambda: s.run("return document.querySelector('.settings-action-row select').value")
        check(wait_until(lambda: s.run("return document.activeElement === document.querySelector("
                                       "'.settings-action-row select')"), 3), "the chat's model list has no focus")
        eq(chat_value(), "anthropic::claude-haiku-4-5", "stored chat model shown")
        for _ in range(40):
            if chat_value() == "__default__":
                break
            press(s, ARROW_UP)
        eq(chat_value(), "__default__", "chat model after the arrow keys")
        tap(s, button(s, ".settings-footer .btn", "Save changes"))
        check(wait_until(lambda: find(s, ".settings-screen") is None, 10), "the screen stayed open")
        models = lambda: json.loads(read(settings_file))["ai"].get("action_models", {})
        check(wait_until(lambda: "chat" not in models(), 5), f"action models {models()}")
        eq(sorted(models()), ["rephrase"], "action models kept")
    finally:
        s.close()
        if "daemon" in keyring:
            keyring["daemon"].terminate()
            keyring["daemon"].wait(10)


PACKAGE_MANAGER = "updates for this installation come from the system package manager"


def test_installed_copy_says_where_its_updates_come_from(ctx):
    """The build installed under /usr as a package installs it (DESTDIR), started from its
    own launcher there: the Updates page says what the back end answers, never "Up to
    date" before a check nor a failed check."""
    stage = tempfile.mkdtemp(prefix="tamsel-e2e-installed-")
    s = None
    try:
        installed = subprocess.run(["cmake", "--install", os.path.join(ROOT, ctx.build), "--prefix", "/usr"],
                                   env=dict(os.environ, DESTDIR=stage), capture_output=True, text=True)
        check(installed.returncode == 0, f"install failed: {installed.stderr}")
        copy = os.path.join(stage, "usr", "lib", "tamsel")
        check(os.path.isfile(os.path.join(copy, ".system-package")), "the installed copy has no package mark")
        s = Session(copy)
        tap(s, wait_for(s, "button[aria-label='IDE settings']", 10))
        tap(s, button(s, ".settings-nav-item", "Updates"))
        line = lambda: s.run("const e = document.querySelector('.settings-help[role=status]');"
                             " return e ? e.innerText : null;")
        seen = [line()]
        check(seen[0] in ("Not checked yet", PACKAGE_MANAGER), f"the line before a check: {seen[0]!r}")
        tap(s, button(s, ".settings-body .btn", "Check for updates"))
        check(wait_until(lambda: seen.append(line()) or seen[-1] == PACKAGE_MANAGER, 10),
              f"the Updates page showed {seen}")
        check(not any(l and ("failed" in l or l == "Up to date") for l in seen), f"the Updates page showed {seen}")
        eq(s.run("return !!document.querySelector('.update-strip')"), False, "a failure strip")
    finally:
        if s:
            s.close()
        shutil.rmtree(stage, ignore_errors=True)


TESTS = [test_settings_screen, test_installed_copy_says_where_its_updates_come_from]
