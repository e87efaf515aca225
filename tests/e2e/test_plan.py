"""End-to-end tests of the plan mode in the real window, driven with real pointer and key
actions and checked on disk: the plan header and extraction badge, the overview's writing
figures, the beat sheet, the threads view, the corkboard and the codex view. One window
serves the tests in turn; the last one restarts the program to see what survives."""
import json
import os
import time

import axe
from e2e import Failure, Session, check, eq, wait_until
from test_session import CONTROL, ELEMENT, chapter, find, make_project, read, wait_for, write
from test_workspace import ENTER, actions, answer_box, by_text, keys, move_to, pointer, project_json, type_text, wait_text
from test_workspace import tap as tap_in_view

CHAPTERS = 12
FILES = [f"chapters/{i:03d}-c{i}.md" for i in range(1, CHAPTERS + 1)]
# Chapter i holds i × 10 words after its heading line ("# Ci" is one more word).
TEXTS = {f: f"# C{i}\n\n" + "word " * (i * 10) + "\n" for i, f in enumerate(FILES, 1)}
TOTAL_WORDS = sum(i * 10 + 1 for i in range(1, CHAPTERS + 1))


def shown(s, el):
    """Scrolls the element to the middle of its scrolling box, so the pointer can reach it."""
    s.run("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", {ELEMENT: el})
    return el


def tap(s, el, button=0):
    tap_in_view(s, shown(s, el), button)


def local_day(back):
    return time.strftime("%Y-%m-%d", time.localtime(time.time() - back * 86400))


def plan_book(s, folder, title):
    structure = []
    for i, f in enumerate(FILES, 1):
        node = chapter(f"C{i}", f)
        if i <= 3:
            node["threads"] = ["Grief"]
        if i == 4:
            node["threads"] = ["Heist"]
        if i == 2:
            node["thread_suggestions"] = [
                {"name": n, "evidence": f"{n} shows", "description": "", "confidence": 0.8}
                for n in ("Storm", "Debt", "Exile")]
        structure.append(node)
    make_project(folder, title, structure, TEXTS)
    data = json.loads(read(os.path.join(folder, "project.json")))
    data["collections"] = [{"id": "first", "name": "First", "files": [FILES[10], FILES[11]]},
                           {"id": "second", "name": "Second", "files": [FILES[10]]}]
    write(os.path.join(folder, "project.json"), json.dumps(data, indent=2))
    days = {local_day(0): {"words_written": 250, "goal_words": 500, "sessions": 1},
            local_day(1): {"words_written": 500, "goal_words": 500, "sessions": 1},
            local_day(2): {"words_written": 600, "goal_words": 500, "sessions": 2}}
    write(os.path.join(folder, ".tamsel", "writing-stats.json"),
          json.dumps({"days": days, "last_edited_chapter": FILES[1], "last_edited_at": None}))


class Shared:
    s = None
    folder = None
    other = None
    # What the tests left for the restart to keep: the threads zoomed in, the corkboard
    # free-form, the codex's characters collapsed and its auto-extract button used.
    zoomed = False
    freeform = False
    codex_used = False


def setup(s):
    Shared.folder = os.path.join(s.home, "books", "Plan")
    Shared.other = os.path.join(s.home, "books", "Other")
    plan_book(s, Shared.folder, "Plan")
    make_project(Shared.other, "Other", [chapter("O1", "chapters/001-o1.md")],
                 {"chapters/001-o1.md": "# O1\n\nElsewhere.\n"})
    write(os.path.join(s.env["XDG_CONFIG_HOME"], "com.tamsel.tamsel", "projects.json"), json.dumps({"projects": [
        {"path": Shared.folder, "title": "Plan", "last_opened": "2024-05-02T10:00:00"},
        {"path": Shared.other, "title": "Other", "last_opened": "2024-05-01T10:00:00"}]}))


def window(ctx):
    if Shared.s is None:
        Shared.s = Session(ctx.build, setup=setup)
    return Shared.s


def close_shared_window():
    """Closes the shared window (the last test closes it itself); a new one starts afresh."""
    if Shared.s is not None:
        Shared.s.close()
        Shared.s = None
    Shared.zoomed = Shared.freeform = Shared.codex_used = False


def session(ctx):
    """The shared window, showing the plan book in plan mode: each test can run alone, or
    after the others, which leave the book open in plan mode or the welcome screen shown."""
    s = window(ctx)
    # The welcome screen (of a new window, or after the last test went back to it) or the
    # workspace: wait until one of them is drawn before looking which.
    shown = wait_for(s, ".welcome-entry-open, [data-testid=chapter-tabs], [data-testid=plan-tab]", 10)
    if s.run("return arguments[0].matches('.welcome-entry-open')", {ELEMENT: shown}):
        open_book(s, Shared.folder)
    if find(s, "[data-testid=plan-tab]") is None:
        to_plan(s)
    return s


def open_book(s, folder):
    # The mode is remembered: the book opens in plan mode after a restart in plan mode.
    tap(s, wait_for(s, f".welcome-entry-open[title='{folder}']"))
    wait_for(s, "[data-testid=chapter-tabs], [data-testid=plan-tab]", 8)


def to_plan(s):
    keys(s, CONTROL, "2")
    wait_for(s, "[data-testid=plan-tab]")


def plan_tab(s, view):
    tap(s, wait_for(s, f"[data-plan-view={view}]"))


def text_of(s, css):
    return s.run("const e = document.querySelector(arguments[0]); return e && e.textContent;", css)


def node(folder, file):
    for n in project_json(folder)["structure"]:
        if n.get("file") == file:
            return n
    return None


def choose(s, select_css, label):
    """Picks an option of a choice field with the keyboard: focus by a click, close the
    list, then type the label's first letters (the field follows the typed text)."""
    el = wait_for(s, select_css)
    tap(s, el)
    # The list the click opens is the engine's own popup, which the page cannot see: it is
    # given a moment to open, so that the Escape closes it and not a view of the page.
    time.sleep(0.2)
    keys(s, "\ue00c")
    if not wait_until(lambda: s.run("return !!document.activeElement?.matches(arguments[0])", select_css), 2):
        raise Failure(f"{select_css} did not take the focus")
    type_text(s, label)
    ok = wait_until(lambda: s.run("const e = document.querySelector(arguments[0]);"
                                  " return e.options[e.selectedIndex].textContent", select_css) == label, 3)
    check(ok, f"{select_css} did not choose {label!r}")


def test_plan_header_badge_and_overview(ctx):
    s = session(ctx)
    plan_tab(s, "overview")
    # The overview's scan reads the unopened chapters: the header counts every file.
    want = f"{CHAPTERS} chapters · {TOTAL_WORDS:,} words"
    check(wait_until(lambda: (text_of(s, "[data-testid=plan-header-line]") or "").replace("\u202f", ",") in
                     (want, want.replace(",", "")), 8),
          f"header line: {text_of(s, '[data-testid=plan-header-line]')!r}")
    eq(text_of(s, "[data-plan-view=extraction]"), "Extraction3", "extraction tab with its badge")
    # The writing statistics of the fixture.
    figures = text_of(s, ".dash-figures") or ""
    for part in ("Words today250/ 500 goal · 50%", "Writing streak2 days", "Goal-met days in a row"):
        check(part in figures, f"{part!r} not in {figures!r}")
    eq((text_of(s, "[data-testid=dash-heat-line]") or "").replace(",", ""), "1350 words · 3 writing days",
       "last 30 days line")
    check("Plan · Chapter 02 · C2" in (text_of(s, ".dash-continue") or ""), "last edited chapter button")


def test_plan_beats(ctx):
    s = session(ctx)
    plan_tab(s, "beats")
    choose(s, "[data-testid=beats-framework]", "Three-Act Structure")
    check(wait_until(lambda: project_json(Shared.folder).get("beats_framework") == "three-act", 5),
          f"beats_framework: {project_json(Shared.folder).get('beats_framework')}")
    wait_for(s, "[data-beat=plot-point-1]")
    tap(s, by_text(s, "[data-beat=midpoint] .beat-actions button", "Pick"))
    tap(s, wait_for(s, f"[data-testid=beat-picker] [data-file='{FILES[2]}']"))
    check(wait_until(lambda: node(Shared.folder, FILES[2]).get("beat") == "midpoint", 5), "picked beat on disk")
    tap(s, wait_text(s, "[data-beat=midpoint] .beat-actions button", "Clear"))
    check(wait_until(lambda: not node(Shared.folder, FILES[2]).get("beat"), 5), "cleared beat on disk")


def test_plan_threads(ctx):
    s = session(ctx)
    plan_tab(s, "threads")
    wait_for(s, "[data-thread-row=Grief]")
    # Rename through the menu.
    tap(s, wait_for(s, "[data-thread-row=Grief] [data-thread-menu-button]"))
    tap(s, wait_text(s, "[data-thread-menu] [role=menuitem]", "Rename…"))
    wait_for(s, "[data-testid=threads-rename]")
    keys(s, CONTROL, "a")
    type_text(s, "Loss")
    keys(s, ENTER)
    check(wait_until(lambda: node(Shared.folder, FILES[0]).get("threads") == ["Loss"], 5), "renamed on disk")
    eq(wait_until(lambda: text_of(s, "[data-testid=threads-message]"), 5), "Renamed in 3 chapters.", "rename message")
    # Delete asks with the exact text, then writes.
    tap(s, wait_for(s, "[data-thread-row=Heist] [data-thread-menu-button]"))
    tap(s, wait_text(s, "[data-thread-menu] [role=menuitem]", "Delete thread…"))
    eq(text_of(s, ".threads-confirm-text"),
       "Delete thread “Heist”? This removes it from 1 chapter and clears its description.", "confirmation")
    tap(s, wait_text(s, "[data-testid=threads-confirm] button", "OK"))
    check(wait_until(lambda: not node(Shared.folder, FILES[3]).get("threads"), 5), "deleted on disk")
    check(wait_until(lambda: text_of(s, "[data-testid=threads-message]") == "Deleted “Heist” from 1 chapter.", 5),
          f"delete message: {text_of(s, '[data-testid=threads-message]')!r}")
    zoom_in_twice(s)


def zoom_in_twice(s):
    """Zooms the threads view in twice (kept for the restart)."""
    tap(s, wait_for(s, "[aria-label='Zoom in']"))
    tap(s, wait_for(s, "[aria-label='Zoom in']"))
    eq(text_of(s, "[data-testid=threads-zoom-reset]"), "150%", "zoom label")
    Shared.zoomed = True


def to_freeform(s):
    tap(s, wait_for(s, "[data-view-mode=freeform]"))
    wait_for(s, "[data-testid=cork-board]")


def card(s, file):
    return shown(s, wait_for(s, f"[data-cork-card='{file}'] .cork-summary"))


def test_plan_corkboard(ctx):
    s = session(ctx)
    plan_tab(s, "corkboard")
    wait_for(s, "[data-testid=corkboard]")
    # Grouped by status, a draft card dropped on the empty "Final" section becomes final.
    choose(s, "[data-testid=cork-group]", "Status")
    tap(s, wait_for(s, "[data-density=compact]"))
    target = shown(s, wait_for(s, "[data-cork-section=final] .cork-drop-hint"))
    source = wait_for(s, f"[data-cork-card='{FILES[9]}'] .cork-summary")
    actions(s, pointer(move_to(source), {"type": "pointerDown", "button": 0}, {"type": "pause", "duration": 50},
                       move_to(source, 0, 20), {"type": "pause", "duration": 50}, move_to(target),
                       {"type": "pause", "duration": 50}, {"type": "pointerUp", "button": 0}))
    check(wait_until(lambda: node(Shared.folder, FILES[9]).get("status") == "final", 5),
          f"status after the drop: {node(Shared.folder, FILES[9]).get('status')}")
    # Tension 12 in the card editor is stored as 10.
    tap(s, by_text(s, f"[data-cork-card='{FILES[1]}'] .cork-card-actions button", "Edit"))
    field = wait_for(s, "[data-testid=cork-editor] input[type=number][max='10']")
    tap(s, field)
    type_text(s, "12")
    tap(s, wait_text(s, "[data-testid=cork-editor] button", "Save metadata"))
    check(wait_until(lambda: node(Shared.folder, FILES[1]).get("tension") == 10, 5),
          f"tension on disk: {node(Shared.folder, FILES[1]).get('tension')}")
    # A freeform drag is stored snapped to the 24 px grid.
    to_freeform(s)
    first = card(s, FILES[0])
    actions(s, pointer(move_to(first), {"type": "pointerDown", "button": 0}, {"type": "pause", "duration": 50},
                       move_to(first, 25, 18), {"type": "pause", "duration": 50}, move_to(first, 50, 37),
                       {"type": "pause", "duration": 50}, {"type": "pointerUp", "button": 0}))

    def stored():
        return project_json(Shared.folder).get("corkboard_layout", {}).get("freeform_positions", {}).get(FILES[0])
    check(wait_until(lambda: stored() is not None, 5), "no stored position")
    p = stored()
    check(p["x"] % 24 == 0 and p["y"] % 24 == 0 and p != {"x": 24, "y": 24}, f"stored position {p}")
    eq(project_json(Shared.folder)["corkboard_layout"].get("view_mode"), "freeform", "stored view")
    Shared.freeform = True
    # Deleting a chapter in two collections cleans both and leaves the file in the trash.
    tap(s, by_text(s, f"[data-cork-card='{FILES[10]}'] .cork-card-actions button", "Delete"))
    answer_box("Delete chapter", ok=True)
    trash = os.path.join(s.env["XDG_DATA_HOME"], "Trash", "files", os.path.basename(FILES[10]))
    check(wait_until(lambda: os.path.exists(trash), 5), "deleted chapter not in the trash")
    check(wait_until(lambda: [c.get("files", []) for c in project_json(Shared.folder).get("collections", [])] ==
                     [[FILES[11]], []], 5), f"collections: {project_json(Shared.folder).get('collections')}")


def codex_files(folder):
    d = os.path.join(folder, ".tamsel", "codex")
    return sorted(os.listdir(d)) if os.path.isdir(d) else []


def new_character(s, name):
    """A new character made from the menu of a right click on the empty lower part of the
    codex browser."""
    browser = wait_for(s, "[data-testid=codex-browser]")
    low = s.run("return arguments[0].getBoundingClientRect().height / 2 - 12", {ELEMENT: browser})
    actions(s, pointer(move_to(browser, 0, int(low)), {"type": "pointerDown", "button": 2},
                       {"type": "pointerUp", "button": 2}))
    tap(s, wait_text(s, ".codex-menu [role=menuitem]", "New character…"))
    wait_for(s, "#tamsel-prompt-input")
    type_text(s, name)
    keys(s, ENTER)
    check(wait_until(lambda: any(name in f for f in codex_files(Shared.folder)), 5),
          f"codex files: {codex_files(Shared.folder)}")


def collapse_and_use_extract(s):
    """Collapses the characters and uses the auto-extract button once (both kept for the
    restart)."""
    tap(s, wait_for(s, "[data-codex-kind=character] .codex-toggle"))
    check(wait_until(lambda: by_text(s, ".codex-entry-name", "maya") is None, 3), "section did not collapse")
    check(text_of(s, "[data-testid=codex-extract]").startswith("Auto extract..."), "long form first")
    tap(s, wait_for(s, "[data-testid=codex-extract]"))
    # The book's model is the local one, not yet downloaded: the run asks first; declining starts nothing.
    tap(s, wait_text(s, "[data-testid=local-install-prompt] .btn", "Cancel"))
    check(wait_until(lambda: s.run("return !document.querySelector('[data-testid=local-install-prompt]')"), 5),
          "install prompt stayed open")
    eq(s.run("return document.querySelectorAll('.extract-button[title^=\"Click to stop\"]').length"), 0, "a run started")
    plan_tab(s, "codex")
    # The view reads what was used once it is shown: the short form comes with its next draw.
    short = lambda: text_of(s, "[data-testid=codex-extract]")
    wait_until(lambda: short() == "Auto extractRun", 5)
    eq(short(), "Auto extractRun", "short form after use")
    Shared.codex_used = True


def test_plan_codex(ctx):
    s = session(ctx)
    plan_tab(s, "codex")
    empty = wait_text(s, ".codex-state div", "No codex entries yet.")
    for name in ("maya", "gone"):
        new_character(s, name)
    del empty
    gone = [f for f in codex_files(Shared.folder) if "gone" in f][0]
    entry = wait_until(lambda: by_text(s, ".codex-entry-name", "gone"), 5)
    check(entry, f"no entry gone in {text_of(s, '[data-testid=codex-browser]')!r}")
    tap(s, entry, button=2)
    tap(s, wait_text(s, ".codex-menu [role=menuitem]", "Delete..."))
    answer_box("Delete entry", ok=True)
    trash = os.path.join(s.env["XDG_DATA_HOME"], "Trash", "files", gone)
    check(wait_until(lambda: os.path.exists(trash), 5), "deleted entry not in the trash")
    check(gone not in codex_files(Shared.folder), "entry file still in the codex folder")
    collapse_and_use_extract(s)


def test_plan_and_main_views_accessibility(ctx):
    """axe-core in the real window finds no critical or serious violation in the plan views,
    the editor, the assistant panel, every settings section and the welcome screen, in the
    dark and the light theme."""
    s = session(ctx)
    found = []
    to_plan(s)
    for view in ("overview", "timeline", "beats", "threads", "corkboard", "codex"):
        plan_tab(s, view)
        s.settle(f"[data-plan-view={view}][aria-selected=true]")
        found += axe.problems(s, view)
    keys(s, CONTROL, "1")
    wait_for(s, ".cm-content")
    found += axe.problems(s, "editor")
    # Ctrl+J shows or hides the panel: it may be shown already.
    if find(s, "[data-testid=ai-panel]") is None:
        keys(s, CONTROL, "j")
    wait_for(s, "[data-testid=ai-panel]")
    found += axe.problems(s, "assistant")
    tap(s, wait_for(s, "button.mode-rail-button[title='IDE settings']"))
    for label in ("Book", "App", "Typography", "Panels", "Export", "AI settings", "Updates", "Feedback"):
        tap(s, wait_text(s, ".settings-nav-label", label))
        check(wait_until(lambda: text_of(s, ".settings-nav-item.current .settings-nav-label") == label, 5),
              f"settings section {label} not shown")
        s.settle()
        found += axe.problems(s, f"settings: {label}")
    keys(s, "\ue00c")
    tap(s, wait_text(s, ".status-button", "\u2190 Projects"))
    wait_for(s, ".welcome-entry-open", 8)
    found += axe.problems(s, "welcome")
    check(found == [], f"axe-core: {axe.report(found)}")


def test_plan_state_survives_a_restart(ctx):
    s = window(ctx)
    # Without the tests before it (run alone), it leaves the state to keep itself first.
    if not (Shared.zoomed and Shared.freeform and Shared.codex_used):
        s = session(ctx)
        if not Shared.freeform:
            plan_tab(s, "corkboard")
            to_freeform(s)
            check(wait_until(lambda: project_json(Shared.folder).get("corkboard_layout", {}).get("view_mode")
                             == "freeform", 5), "free-form view not stored")
            Shared.freeform = True
        if not Shared.zoomed:
            plan_tab(s, "threads")
            wait_for(s, "[data-thread-row=Grief]")
            zoom_in_twice(s)
        if not Shared.codex_used:
            plan_tab(s, "codex")
            new_character(s, "maya")
            collapse_and_use_extract(s)
    Shared.s = None
    home = s.home
    s.close(keep_home=True)
    s = Session(ctx.build, home=home)
    try:
        # Another project: the auto-extract button is in its long form there.
        open_book(s, Shared.other)
        to_plan(s)
        plan_tab(s, "codex")
        check(wait_until(lambda: (text_of(s, "[data-testid=codex-extract]") or "").startswith("Auto extract..."), 5),
              "long form on the other project")
        keys(s, CONTROL, "1")
        tap(s, wait_text(s, ".status-button", "← Projects"))
        open_book(s, Shared.folder)
        to_plan(s)
        plan_tab(s, "codex")
        wait_for(s, "[data-codex-kind=character]")
        check(by_text(s, ".codex-entry-name", "maya") is None, "collapsed section opened after the restart")
        eq(text_of(s, "[data-testid=codex-extract]"), "Auto extractRun", "short form kept")
        plan_tab(s, "threads")
        eq(wait_until(lambda: text_of(s, "[data-testid=threads-zoom-reset]"), 5), "150%", "zoom after the restart")
        plan_tab(s, "corkboard")
        wait_for(s, "[data-testid=cork-board]")
    finally:
        s.close()


TESTS = [test_plan_header_badge_and_overview, test_plan_beats, test_plan_threads, test_plan_corkboard,
         test_plan_codex, test_plan_and_main_views_accessibility, test_plan_state_survives_a_restart]
