"""End-to-end: axe-core over every view of the page in the real window, in the dark and the
light theme, each reached as a person reaches it (real keys and pointer presses): the
welcome screen and the wizard; the editor, its lenses and the reader's find; the tree's
menus, a prompt, the switcher, the codex quick entry, the glossary, the cheatsheet and the
find panel; the inspector's tabs and the assistant with its menus; every plan view, the
codex entry and the codex menu; every settings section. Any violation of the WCAG 2 A and
AA rules fails, whatever its impact. One window serves the whole walk."""
import json
import os

import axe
from e2e import Session, check, wait_until
from test_plan import plan_book
from test_session import CONTROL, SHIFT, find, register, right_click_on_screen, wait_for, write
from test_workspace import ENTER, ESCAPE, by_text, keys, tap, type_text, wait_text

F10, DOWN = "\ue03a", "\ue015"
ALL = ("minor", "moderate", "serious", "critical")

# The first chapter holds what the editor draws in its own colours: dialogue, emphasis, a
# thought, a callout and a link to a codex entry.
FIRST = ("# C1\n\n\u201cCome in,\u201d said the keeper. *Not again,* she thought. **Loud** words.\n\n"
         "> TODO: the lamp scene\n\nMara saw the [[Mara]] lamp and the harbour.\n\n"
         + "Long words run on here. " * 40 + "\n")


def setup(s):
    folder = os.path.join(s.home, "books", "Audit")
    plan_book(s, folder, "Audit")
    write(os.path.join(folder, "chapters", "001-c1.md"), FIRST)
    data = json.load(open(os.path.join(folder, "project.json")))
    # Every status is shown: the first chapter final, the second revised.
    data["structure"][0]["status"] = "final"
    data["structure"][1]["status"] = "revised"
    data["structure"][0]["pov"] = "Mara"
    data["structure"][5:8] = [{"type": "part", "title": "Part A", "children": data["structure"][5:8]}]
    write(os.path.join(folder, "project.json"), json.dumps(data, indent=2))
    write(os.path.join(folder, ".tamsel", "snapshots", "001-c1.20260105-101010.md"), "# C1\n\nOnce, the keeper.\n")
    register(s, folder, "Audit")


def test_accessibility_of_every_view(ctx):
    s = Session(ctx.build, setup=setup)
    found = []
    seen = []

    def audit(view):
        seen.append(view)
        found.extend(axe.problems(s, view, ALL))

    def closes(css):
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, css) is None, 3), f"{css} stayed open")

    def focused(css):
        return s.run("return document.activeElement?.matches(arguments[0]) ?? false", css)

    def right_click(css):
        """A real right click of the X pointer on the element (WebDriver's right button comes
        back up as the left one, and its click would open what was clicked)."""
        wait_for(s, css)
        x, y = s.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                     " return [Math.round(r.left + Math.min(10, r.width / 2)), Math.round(r.top + r.height / 2)]", css)
        right_click_on_screen(x, y)

    def menu_keys(menu, opener):
        """An open menu: its first item has the focus, Down moves to the next, Escape closes it
        back to what opened it."""
        item = f"{menu} [role=menuitem]"
        check(wait_until(lambda: s.run("return document.activeElement === document.querySelector(arguments[0])", item), 3),
              f"{menu}: the first item has not the focus")
        keys(s, DOWN)
        check(s.run("return document.activeElement === document.querySelectorAll(arguments[0])[1]", item),
              f"{menu}: Down did not move to the second item")
        closes(menu)
        check(wait_until(lambda: focused(opener), 3), f"{menu}: Escape left the focus off {opener}")

    try:
        folder = os.path.join(s.home, "books", "Audit")
        ok, entry = s.invoke("create_codex_entry", {"projectPath": folder, "kind": "character", "name": "Mara"})
        check(ok, f"create_codex_entry: {entry}")
        wait_for(s, f".welcome-entry-open[title='{folder}']", 10)
        audit("welcome")
        tap(s, wait_text(s, "button", "Start a new book"))
        wait_for(s, "[data-testid=new-project-wizard] input")
        audit("wizard")
        tap(s, wait_text(s, "[data-testid=new-project-wizard] button", "Cancel"))
        check(wait_until(lambda: find(s, "[data-testid=new-project-wizard]") is None, 3), "the wizard stayed open")

        tap(s, wait_for(s, f".welcome-entry-open[title='{folder}']"))
        wait_for(s, ".cm-content .cm-thought", 10)
        wait_for(s, ".cm-content .cm-wikilink", 5)
        # The first chapter is final: its pill is drawn in the final colours.
        wait_for(s, ".status-pill[data-status=final]")
        audit("editor")

        # The sidebar's menus and a prompt.
        create = wait_text(s, ".sb-buttons button", "Create")
        tap(s, create)
        wait_for(s, ".sb-context [role=menuitem]")
        audit("the Create menu")
        tap(s, wait_text(s, ".sb-context [role=menuitem]", "New part..."))
        wait_for(s, "#tamsel-prompt-input")
        audit("the new part's prompt")
        closes("#tamsel-prompt-input")
        tap(s, wait_text(s, ".sb-buttons button", "Export"))
        wait_for(s, ".sb-export-menu button")
        audit("the Export menu")
        closes(".sb-export-menu")
        # A line's menu from the keyboard, on the line the tree holds.
        s.run("document.querySelector('.sb-tree').focus(); return true")
        keys(s, DOWN)
        keys(s, SHIFT, F10)
        wait_for(s, ".sb-context [role=menuitem]")
        audit("a chapter line's menu")
        closes(".sb-context")
        # A line's menu opened by the pointer takes the same keys, and gives the tree back on that line.
        second = s.run("return document.querySelectorAll('[data-chapter-row]')[1].dataset.chapterRow")
        right_click(f"[data-chapter-row='{second}'] .sb-title")
        wait_for(s, ".sb-context [role=menuitem]")
        menu_keys(".sb-context", ".sb-tree")
        check(s.run("return document.querySelector('.sb-tree').getAttribute('aria-activedescendant')"
                    " === document.querySelector(`[data-chapter-row='${arguments[0]}']`).id", second),
              "the tree is not on the line the menu was opened on")

        # The palettes, the glossary, the cheatsheet and the find panel.
        keys(s, CONTROL, "p")
        wait_for(s, ".palette [role=option]")
        audit("chapter switcher")
        closes(".palette")
        keys(s, CONTROL, "k")
        wait_for(s, ".palette [role=option]")
        audit("codex quick entry")
        closes(".palette")
        keys(s, CONTROL, SHIFT, "G")
        wait_for(s, "[data-testid=glossary] [role=option]")
        audit("glossary")
        # Its own palette follows the theme: a light panel on the light theme's paper.
        for theme, light in (("veyra", False), ("parchment", True)):
            shade = s.run("document.documentElement.setAttribute('data-theme', arguments[0]);"
                          " const [r, g, b] = getComputedStyle(document.querySelector('.glossary-panel')).backgroundColor"
                          ".match(/[0-9.]+/g).map(Number); return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;", theme)
            check((shade > 0.6) == light, f"the glossary's panel in the {theme} theme has the shade {shade:.2f}")
        s.run("document.documentElement.setAttribute('data-theme', 'veyra'); return true")
        closes("[data-testid=glossary]")
        s.run("document.querySelector('.sb-tree').focus(); return true")
        type_text(s, "?")
        wait_for(s, ".cheatsheet")
        audit("cheatsheet")
        closes(".cheatsheet")
        keys(s, CONTROL, SHIFT, "F")
        wait_for(s, ".find-panel input")
        type_text(s, "keeper")
        keys(s, ENTER)
        wait_for(s, ".find-hit")
        audit("find panel")
        closes(".find-panel")

        # The lenses, and the reader's own find.
        s.run("document.querySelector('.cm-content').focus(); return true")
        keys(s, CONTROL, SHIFT, "M")
        wait_for(s, ".focus-lens .cm-content")
        audit("focus lens")
        keys(s, CONTROL, SHIFT, "M")
        wait_for(s, ".editor-column .cm-content")
        keys(s, CONTROL, SHIFT, "R")
        wait_for(s, "[data-testid=book-reader]")
        audit("read lens")
        keys(s, CONTROL, "f")
        wait_for(s, "[data-testid=reader-find-count], .reader-find input")
        audit("the reader's find")
        keys(s, ESCAPE)
        keys(s, ESCAPE)
        check(wait_until(lambda: find(s, "[data-testid=book-reader]") is None, 3), "the reader stayed open")
        wait_for(s, ".cm-content")

        # The inspector's tabs and the assistant with its menus.
        if find(s, ".inspector-panel") is None:
            keys(s, CONTROL, "j")
        tabs = wait_until(lambda: s.run("return [...document.querySelectorAll('.inspector-tab')].map(t => t.dataset.tab)"), 5)
        check(tabs, "no inspector tabs")
        for tab in tabs:
            tap(s, wait_for(s, f".inspector-tab[data-tab={tab}][aria-selected=false], .inspector-tab[data-tab={tab}]"))
            check(wait_until(lambda: s.run("return document.querySelector(`.inspector-tab[data-tab=${arguments[0]}]`)"
                                           ".getAttribute('aria-selected') === 'true'", tab), 3), f"the {tab} tab not shown")
            if tab == "history":
                wait_for(s, ".history-row")
            audit(f"inspector: {tab}")
        if "ai" in tabs:
            tap(s, wait_for(s, ".inspector-tab[data-tab=ai]"))
            wait_for(s, "[data-testid=ai-panel]")
            tap(s, wait_for(s, ".ai-picker-button"))
            wait_for(s, ".ai-model-menu")
            audit("the assistant's model menu")
            menu_keys(".ai-model-menu", ".ai-picker-button")
            tap(s, wait_for(s, "[data-testid=ai-panel] textarea"))
            type_text(s, "/")
            wait_for(s, "[data-testid=ai-command-menu]")
            audit("the assistant's command menu")
            closes("[data-testid=ai-command-menu]")
            tap(s, wait_for(s, ".ai-commands-button"))
            wait_for(s, "[data-testid=ai-command-menu]")
            menu_keys("[data-testid=ai-command-menu]", ".ai-commands-button")

        # The plan's views, a codex entry and the codex menu.
        keys(s, CONTROL, "2")
        wait_for(s, "[data-testid=plan-tab]")
        for view in ("overview", "timeline", "beats", "threads", "corkboard", "codex"):
            tap(s, wait_for(s, f"[data-plan-view={view}]"))
            check(wait_until(lambda: s.run("return document.querySelector(`[data-plan-view=${arguments[0]}]`)"
                                           ".getAttribute('aria-selected') === 'true'", view), 3), f"plan view {view} not shown")
            audit(f"plan: {view}")
        entry_name = wait_until(lambda: by_text(s, ".codex-entry-name", "Mara"), 5)
        check(entry_name, "no codex entry Mara")
        tap(s, entry_name)
        wait_for(s, ".codex-editor-name")
        audit("a codex entry")
        right_click("[data-codex-entry] .codex-entry-name")
        wait_for(s, ".codex-menu [role=menuitem]")
        audit("a codex entry's menu")
        menu_keys(".codex-menu", "[data-codex-entry]")
        # A press outside closes the menu too.
        tap(s, entry_name, button=2)
        wait_for(s, ".codex-menu [role=menuitem]")
        tap(s, wait_for(s, "[data-testid=codex-search]"))
        check(wait_until(lambda: find(s, ".codex-menu") is None, 3), "the codex menu stayed open")
        # The book's model is the local one, not yet downloaded: a run asks first.
        tap(s, wait_for(s, "[data-testid=codex-extract]"))
        wait_for(s, "[data-testid=local-install-prompt]")
        audit("the local model's install prompt")
        tap(s, wait_text(s, "[data-testid=local-install-prompt] .btn", "Cancel"))
        check(wait_until(lambda: find(s, "[data-testid=local-install-prompt]") is None, 3), "the install prompt stayed open")

        # Every settings section.
        tap(s, wait_for(s, "button.mode-rail-button[title='IDE settings']"))
        for label in ("Book", "App", "Typography", "Panels", "Export", "AI settings", "Updates", "Feedback"):
            tap(s, wait_text(s, ".settings-nav-label", label))
            check(wait_until(lambda: by_text(s, ".settings-nav-item.current .settings-nav-label", label), 3),
                  f"settings section {label} not shown")
            audit(f"settings: {label}")
        keys(s, ESCAPE)
        check(found == [], f"axe-core over {len(seen)} views: {axe.report(found)}")
    finally:
        s.close()


# About 40 views, each checked twice: half a minute on a quiet machine.
test_accessibility_of_every_view.time_limit = 110

TESTS = [test_accessibility_of_every_view]
