"""End-to-end test of the extraction view in the real window: the thread review accepts a
thread on every chapter that the run suggested it for, and Ctrl+E without a usable model
shows why nothing started."""
import json
import os
import threading
import time

from e2e import Session, check, eq, wait_until
from test_session import config_dir, find, open_from_welcome, read, register, write
from test_session import ELEMENT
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


# --- runs, the draft review and its merge, against a loopback Groq service ------------------

GROQ_MODEL = "llama-3.1-8b-instant"
DRAFT_ID = "codex-extract-1700000000000000"


def candidate(id, kind, name, files, aliases=()):
    return {"id": id, "kind": kind, "name": name, "aliases": list(aliases), "tags": [],
            "summary": f"About {name}.", "body": "", "chapter_files": files, "confidence": 0.8,
            "evidence": [{"chapter_file": files[0], "chapter_title": "C1", "quote": f"{name} was there."}]}


def draft_fixture(folder, guild_id):
    files = ["chapters/001-c1.md", "chapters/002-c2.md"]
    return {"id": DRAFT_ID, "project_path": folder, "provider": "groq", "model": GROQ_MODEL,
            "created": "2024-05-01T10:00:00Z", "updated": "2024-05-01T10:00:00Z", "chapter_count": 3,
            "candidates": [candidate("cand-character-sam", "character", "Sam", files[:1]),
                           candidate("cand-character-sam-cooper", "character", "Sam Cooper", files[1:2]),
                           candidate("cand-character-mara", "character", "Mara", files[:1]),
                           candidate("cand-place-harbor", "place", "Harbor", files[:1])],
            "enrichments": [{"id": "enr-guild", "entry_id": guild_id, "kind": "lore", "name": "Ledger Guild",
                             "summary": "The guild keeps the ledger.", "new_facts": ["The guild meets at dawn."],
                             "evidence": [], "chapter_files": files[:1], "confidence": 0.7}]}


MERGED = json.dumps({"name": "Sam Cooper", "aliases": ["Sam"], "tags": [], "summary": "A sailor.",
                     "body": "", "confidence": 0.9, "merged_from_indices": [1, 2]})


def card(s, name):
    """The check box of the candidate card whose title is `name`."""
    index = s.run("return [...document.querySelectorAll('[data-testid=candidate-card]')]"
                  ".findIndex(c => c.querySelector('input[type=checkbox]') &&"
                  " [...c.querySelectorAll('*')].some(e => e.children.length === 0 && e.textContent.trim() === arguments[0]));",
                  name)
    check(index is not None and index >= 0, f"no candidate card {name!r}")
    boxes = s.request("POST", f"/session/{s.sid}/elements",
                      {"using": "css selector", "value": "[data-testid=candidate-card] input[type=checkbox]"})["value"]
    return list(boxes[index].values())[0]


def seen_tap(s, el):
    """Scrolls the element into view, as a person would, then presses it."""
    s.run("arguments[0].scrollIntoView({block: 'center'}); return true;", {ELEMENT: el})
    tap(s, el)


def button_caption(s):
    return s.run("const b = document.querySelector('.extraction-view .extract-button'); return b && b.textContent.trim()")


# Every caption the extract button shows from now on, in order.
RECORD_CAPTIONS = """
const b = document.querySelector('.extraction-view .extract-button');
window.__captions = [b.textContent.trim()];
const seen = new MutationObserver(() => {
  const now = b.textContent.trim();
  if (window.__captions[window.__captions.length - 1] !== now) window.__captions.push(now);
});
seen.observe(b, {childList: true, characterData: true, subtree: true});
return true;
"""


def test_draft_merge_apply_and_runs_that_fail_or_stop(ctx):
    from test_threads_extract import GroqServer, Keyring
    server = GroqServer()
    holder = {}

    def setup(s):
        setup_book(holder)(s)
        folder = holder["path"]
        s.env["TAMSEL_API_BASE_GROQ"] = server.url
        write(os.path.join(config_dir(s), "settings.json"), json.dumps(
            {"ai": {"default_model": {"provider": "groq", "model": GROQ_MODEL}, "extract_mode": "separate"}}))
        holder["keyring"] = Keyring(s.env)

    s = Session(ctx.build, setup=setup)
    try:
        folder = holder["path"]
        eq(s.invoke("set_api_key", {"provider": "groq", "key": "gsk-e2e"}), [True, None], "store the key")
        ok, guild = s.invoke("create_codex_entry", {"projectPath": folder, "kind": "lore", "name": "Ledger Guild"})
        check(ok, f"create_codex_entry: {guild}")
        write(os.path.join(folder, ".tamsel", "codex-extract-drafts", DRAFT_ID + ".json"),
              json.dumps(draft_fixture(folder, guild["id"])))
        s.reload()

        def back():
            try:
                return s.run("return document.readyState === 'complete' && !!document.querySelector('.welcome-entry-open')")
            except Exception:
                return False  # still unloading
        check(wait_until(back, 10), "the page did not come back")
        open_from_welcome(s, folder, "The ledger of chapter 1.")
        keys(s, CONTROL, "2")
        seen_tap(s, wait_for(s, "button[data-plan-view=extraction]"))
        wait_for(s, "[data-testid=codex-draft-review]")
        eq(s.run("return document.querySelectorAll('[data-testid=candidate-card]').length"), 4, "fixture candidates")

        # Merge duplicates: the service's answer joins "Sam" into "Sam Cooper".
        server.script(("text", MERGED))
        seen_tap(s, wait_text(s, "[data-testid=codex-draft-review] button", "Merge duplicates"))
        check(wait_until(lambda: "Merged 1 duplicate." in s.run(
            "return document.querySelector('[data-testid=codex-draft-review]').textContent"), 10),
            "no merge report")
        eq(len(server.bodies), 1, "merge requests")
        eq(s.run("return document.querySelectorAll('[data-testid=candidate-card]').length"), 3, "candidates after the merge")

        # Apply with "Harbor" unchecked: two entries, the draft file gone, the toast.
        seen_tap(s, card(s, "Harbor"))
        seen_tap(s, wait_text(s, "[data-testid=codex-draft-review] button", "Apply selected (3)"))
        toast = lambda: s.run("return [...document.querySelectorAll('.toast-message')].map(t => t.textContent)")
        check(wait_until(lambda: any(t.startswith("Created 2 entries and linked ") for t in toast()), 10),
              f"toasts {toast()}")
        eq(toast(), ["Created 2 entries and linked 2 chapters. · 1 updated"], "apply toast")
        drafts = os.path.join(folder, ".tamsel", "codex-extract-drafts")
        check(wait_until(lambda: not os.listdir(drafts), 5), f"drafts left: {os.listdir(drafts)}")
        codex = os.path.join(folder, ".tamsel", "codex")
        names = sorted(n for n in os.listdir(codex) if n.endswith(".md"))
        eq(len(names), 3, f"entry files {names}")
        texts = "".join(read(os.path.join(codex, n)) for n in names)
        check("Sam Cooper" in texts and "Mara" in texts and "Harbor" not in texts, f"entry files: {texts}")
        check("The guild meets at dawn." in read(os.path.join(codex, guild["id"] + ".md")), f"enriched entry: {texts}")
        check(wait_until(lambda: find(s, "[data-testid=codex-draft-review]") is None, 5), "the review stayed")

        # A run whose model answers 503: the back end's text behind "Last run failed: ".
        server.script(("status", 503, "Service Unavailable", '{"error":"over capacity"}'))
        seen_tap(s, wait_for(s, ".extraction-view .extract-button"))
        box = lambda: s.run("const a = document.querySelector('.extract-error-box'); return a && a.textContent")
        check(wait_until(lambda: box() and "503 Service Unavailable" in box(), 10), f"error box {box()!r}")
        check('{"error":"over capacity"}' in box(), f"error box {box()!r}")
        eq(s.run("return document.querySelector('.extraction-view .extract-button').title"),
           f"Last run failed: {box()}", "button tooltip")
        eq(len(server.bodies), 1, "requests of the failed run")

        # Separate mode: Stop during the first chapter's request ends the run there.
        release = threading.Event()
        server.script(("hold", release, '{"entities": []}'))
        seen_tap(s, wait_for(s, ".extraction-view .extract-button"))
        check(wait_until(lambda: len(server.bodies) == 1, 10), "first chapter not requested")
        system = server.bodies[0][2]["messages"][0]["content"]
        check(system.startswith("You extract draft world-bible Codex candidates"), f"separate run's first call: {system[:80]!r}")
        check("The ledger of chapter 1." in server.bodies[0][2]["messages"][1]["content"], "first chapter's text not sent")
        check(wait_until(lambda: (button_caption(s) or "").startswith("Stop"), 5), f"caption {button_caption(s)!r}")
        # The stop ends the request in flight within about a second, held or not, so the
        # "Stopping…" caption can be gone before a poll would read it: the page records each
        # caption the button shows from the press on.
        s.run(RECORD_CAPTIONS)
        seen_tap(s, wait_for(s, ".extraction-view .extract-button"))
        captions = lambda: s.run("return window.__captions")
        check(wait_until(lambda: "Stopping…" in captions(), 5), f"captions after the press {captions()!r}")
        release.set()
        check(wait_until(lambda: button_caption(s) == "Extract", 10), f"caption after Stop {button_caption(s)!r}")
        time.sleep(1.0)
        eq(len(server.bodies), 1, "requests after Stop")
    finally:
        s.close()
        server.close()
        if holder.get("keyring"):
            holder["keyring"].close()


TESTS.append(test_draft_merge_apply_and_runs_that_fail_or_stop)
