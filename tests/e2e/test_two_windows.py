"""End-to-end test of two running copies of the program on one book: every change of each
lands, and project.json always parses while they work."""
import json
import os
import shutil
import tempfile
import threading

from e2e import Session, check, eq

CHANGES = 200


def test_two_programs_on_one_book_lose_no_change(ctx):
    base = tempfile.mkdtemp(prefix="tamsel-two-")
    book = os.path.join(base, "book")
    os.makedirs(os.path.join(book, "chapters"))
    structure = [{"type": "chapter", "title": t, "file": f"chapters/{t}.md"} for t in ("a", "b")]
    with open(os.path.join(book, "project.json"), "w") as f:
        json.dump({"title": "Shared", "structure": structure}, f)
    for t in ("a", "b"):
        with open(os.path.join(book, "chapters", f"{t}.md"), "w") as f:
            f.write(f"# {t}\n")

    # Each program appends to the tags of its own chapter, reading the book afresh before
    # every change: a change the other program wrote over would be missing at the end.
    body = """
      const [projectPath, file, count] = arguments;
      for (let i = 0; i < count; i++) {
        const p = await window.__TAMSEL__.invoke("open_project", {path: projectPath});
        const tags = p.structure.find(n => n.file === file).tags;
        await window.__TAMSEL__.invoke("update_chapter_metadata",
            {projectPath, file, patch: {tags: [...tags, String(i)]}});
      }
      return count;
    """
    sessions = []
    try:
        sessions = [Session(ctx.build), Session(ctx.build)]
        check(sessions[0].pid() != sessions[1].pid(), "one program for both sessions")
        results, errors = {}, []
        unparsable = []
        done = threading.Event()

        def work(session, name):
            try:
                results[name] = session.run_async(body, book, f"chapters/{name}.md", CHANGES)
            except Exception as e:  # reported below
                errors.append(f"{name}: {e}")

        def read_all_the_time():
            path = os.path.join(book, "project.json")
            while not done.is_set():
                with open(path, "rb") as f:
                    text = f.read()
                try:
                    json.loads(text)
                except ValueError as e:
                    unparsable.append(str(e))

        reader = threading.Thread(target=read_all_the_time)
        reader.start()
        workers = [threading.Thread(target=work, args=(s, n)) for s, n in zip(sessions, "ab")]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        done.set()
        reader.join()

        eq(errors, [], "errors of the programs")
        eq(results, {"a": CHANGES, "b": CHANGES}, "changes made")
        eq(unparsable[:3], [], "project.json read while both programs wrote")
        with open(os.path.join(book, "project.json")) as f:
            final = json.load(f)
        want = [str(i) for i in range(CHANGES)]
        for node in final["structure"]:
            eq(node["tags"], want, f"tags of {node['file']}")
        leftovers = [n for n in os.listdir(book) if n.endswith(".tmp")]
        eq(leftovers, [], "temporary files left")
    finally:
        for s in sessions:
            s.close()
        shutil.rmtree(base, ignore_errors=True)


TESTS = [test_two_programs_on_one_book_lose_no_change]
