"""End-to-end test of the extraction view in the real window: the thread review accepts a
thread on every chapter that the run suggested it for, and Ctrl+E without a usable model
shows why nothing started."""
import json
import os

from e2e import Session, check, eq, wait_until
from test_session import config_dir, open_from_welcome, read, register, write
from test_workspace import CONTROL, keys, tap, wait_for, wait_text

NO_KEY = "No API key configured for Anthropic. Open AI Settings to add one."


def suggested(title, file, confidence):
    return {"type": "chapter", "title": title, "file": file, "thread_suggestions": [
        {"name": "Debt", "evidence": f"owed in {title}", "description": "Money owed to the guild.",
         "confidence": confidence}]}


def setup_book(holder):
    def setup(s):
        folder = os.path.join(s.home, "books", "Debts")
        files = [f"chapters/00{i}-c{i}.md" for i in (1, 2, 3)]
        structure = [suggested(f"C{i}", f, 0.6 + i / 10) for i, f in enumerate(files, 1)]
        write(os.path.join(folder, "project.json"), json.dumps({"title": "Debts", "structure": structure}))
        for i, f in enumerate(files, 1):
            write(os.path.join(folder, f), f"# C{i}\n\nThe ledger of chapter {i}.\n")
        register(s, folder, "Debts")
        write(os.path.join(config_dir(s), "settings.json"), json.dumps(
            {"ai": {"default_model": {"provider": "anthropic", "model": "claude-sonnet-5"}}}))
        holder["path"] = folder
    return setup


def chapters_of(folder):
    with open(os.path.join(folder, "project.json")) as f:
        return json.load(f)["structure"]


def test_thread_review_accepts_everywhere_and_ctrl_e_explains(ctx):
    holder = {}
    s = Session(ctx.build, setup=setup_book(holder))
    try:
        folder = holder["path"]
        open_from_welcome(s, folder, "The ledger of chapter 1.")
        tap(s, wait_for(s, "button.mode-rail-button[title^='Plan']"))
        tap(s, wait_for(s, "button[data-plan-view=extraction]"))
        wait_for(s, "[data-testid=extraction-view]")
        wait_for(s, "[data-testid=thread-group]")
        check(wait_until(lambda: "Debt3 chapters" in s.run(
            "return document.querySelector('[data-testid=thread-group]').textContent"), 3), "group text")

        # Ctrl+E with a provider that has no key: the reason, and nothing started.
        keys(s, CONTROL, "e")
        check(wait_until(lambda: s.run("const a = document.querySelector('.extraction-view [role=alert]');"
                                       " return a && a.textContent") == NO_KEY, 5), "no start error shown")
        eq(s.run("return document.querySelector('.extract-button').title"), f"Last run failed: {NO_KEY}", "button tooltip")

        # Accept everywhere writes the thread into all three chapters in one go.
        tap(s, wait_text(s, "[data-testid=thread-group] button", "Accept everywhere"))
        def accepted():
            nodes = chapters_of(folder)
            return all("Debt" in n.get("threads", []) and not n.get("thread_suggestions") for n in nodes)
        check(wait_until(accepted, 5), f"project.json: {read(os.path.join(folder, 'project.json'))}")
        check(wait_until(lambda: s.run("return document.querySelectorAll('[data-testid=thread-group]').length") == 0, 5),
              "the accepted thread is still offered")
    finally:
        s.close()


TESTS = [test_thread_review_accepts_everywhere_and_ctrl_e_explains]
