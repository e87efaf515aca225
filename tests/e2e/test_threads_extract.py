"""End-to-end test of thread extraction through the real bridge: the Groq service is a
loopback server (TAMSEL_API_BASE_GROQ), the key lives in a real gnome-keyring of the test's
D-Bus session, and the run's progress events arrive in the page."""
import http.server
import json
import math
import os
import subprocess
import threading
import time

from e2e import Session, check, eq, wait_until
from test_session import write

SYSTEM_CHARS = 267


def sse(text):
    chunk = json.dumps({"choices": [{"delta": {"content": text}}]})
    return f"data: {chunk}\n\ndata: [DONE]\n\n".encode()


class GroqServer:
    """Answers each chat-completions request with the next scripted reply and records the
    request bodies. A reply is ("text", content), ("status", code, reason, body) or
    ("hold", threading.Event, content): the last waits for the event before answering."""

    def __init__(self):
        self.bodies = []
        self.replies = []
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length))
                with owner.lock:
                    owner.bodies.append((self.path, self.headers.get("Authorization"), body))
                    reply = owner.replies.pop(0) if owner.replies else ("text", '{"threads": []}')
                if reply[0] == "hold":
                    reply[1].wait(20)
                    reply = ("text", reply[2])
                if reply[0] == "status":
                    data = reply[3].encode()
                    self.send_response(reply[1], reply[2])
                    self.send_header("Content-Type", "application/json")
                else:
                    data = sse(reply[1])
                    self.send_response(200)
                    self.send_header("Content-Type", "text/event-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def script(self, *replies):
        with self.lock:
            self.bodies.clear()
            self.replies = list(replies)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Keyring:
    """A gnome-keyring-daemon (password "test") on the test run's D-Bus session, with the
    session's own HOME, stopped by its process id. It replaces any keyring that an earlier
    test's program had the bus start (that one has no unlocked login collection)."""

    def __init__(self, env):
        self.proc = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--replace", "--unlock",
             "--components=secrets"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(b"test")
        self.proc.stdin.close()
        check(wait_until(self.ready, 10, 0.1), "gnome-keyring-daemon did not come up")

    def ready(self):
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
             "string:org.freedesktop.secrets"], capture_output=True, text=True).stdout
        return f"uint32 {self.proc.pid}" in out

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def chapter(title, file, **extra):
    return {"type": "chapter", "title": title, "file": file, **extra}


def book(folder, structure, texts):
    write(os.path.join(folder, "project.json"), json.dumps({"title": "B", "structure": structure}))
    for file, text in texts.items():
        write(os.path.join(folder, file), text)
    return folder


def suggestions_of(folder, file):
    with open(os.path.join(folder, "project.json")) as f:
        project = json.load(f)
    nodes = list(project["structure"])
    while nodes:
        n = nodes.pop(0)
        if n.get("type") == "part":
            nodes[:0] = n.get("children", [])
        elif n.get("file") == file:
            return n.get("thread_suggestions", [])
    return None


THREADS = json.dumps({"threads": [
    {"name": "Known", "evidence": "e", "description": "d", "confidence": 0.9},
    {"name": " The  Map ", "evidence": "hid the map", "description": "A hidden map.", "confidence": 0.7},
    {"name": "Weak", "evidence": "e", "description": "d", "confidence": 0.4}]})
OLD = {"name": "Old lead", "evidence": "e", "description": "d", "confidence": 0.5}
MODEL = "llama-3.1-8b-instant"


def brief(events):
    return [(e["state"], e["chapter_index"], e["total_chapters"], e["current_chapter"],
             e["suggestions_added"]) for e in events]


def test_extract_threads_through_the_bridge(ctx):
    server = GroqServer()
    keyring = None
    holder = {}

    def setup(s):
        s.env["TAMSEL_API_BASE_GROQ"] = server.url
        holder["keyring"] = Keyring(s.env)

    s = Session(ctx.build, "/__test__/blank.html", setup=setup)
    keyring = holder["keyring"]
    try:
        folder = book(os.path.join(s.home, "book"), [
            {"type": "part", "title": "Part I", "children": [
                chapter("One", "chapters/one.md", threads=["Known"]),
                chapter("Spaces", "chapters/spaces.md"),
                chapter("Nbsp", "chapters/nbsp.md")]},
            chapter("Two", "chapters/two.md", thread_suggestions=[OLD])],
            {"chapters/one.md": "Anna hid the map.\n", "chapters/spaces.md": "   \n \n",
             "chapters/nbsp.md": "\u00a0\u00a0\n", "chapters/two.md": "Ben read the letter.\n"})
        args = {"project_path": folder, "provider": "groq", "model": MODEL}

        # Refusals that come before any event, the key check first of them.
        s.run_async("window.__ev = []; await window.__TAMSEL__.listen('threads-extract-progress',"
                    " p => window.__ev.push(p)); return true;")
        eq(s.invoke("extract_threads", {"args": args}), [False, "invalid argument: missing api key"],
           "run without a key")
        missing = os.path.join(s.home, "nowhere")
        eq(s.invoke("extract_threads", {"args": {**args, "project_path": missing}}),
           [False, f"invalid argument: not a Tamsel project (missing project.json): {missing}"], "missing folder")
        eq(s.invoke("extract_threads", {"args": {**args, "provider": "x"}}),
           [False, "invalid argument: unknown provider: x"], "unknown provider")
        eq(s.invoke("estimate_threads_extract_cost", {"args": {**args, "provider": "x"}}),
           [False, "invalid argument: unknown provider: x"], "estimate of an unknown provider")
        eq(s.invoke("set_api_key", {"provider": "groq", "key": "gsk-e2e"}), [True, None], "store the key")

        # A run: chapter One gets its filtered suggestion, Two's prose reply is skipped.
        server.script(("text", "Sure! " + THREADS + " Hope that helps."),
                      ("text", "I found no threads in this chapter."))
        ok, reply = s.invoke("extract_threads", {"args": args})
        check(ok, f"extract_threads failed: {reply}")
        events = wait_until(lambda: s.run("return window.__ev"), 5)
        eq(brief(events), [("starting", 0, 3, None, 0), ("extracting", 1, 3, "One", 0),
                           ("extracting", 3, 3, "Two", 1), ("skipped", 3, 3, "Two", 1),
                           ("saved", 3, 3, None, 1)], "events of the run")
        eq(events[3]["error"], "Skipped Two because the model returned incomplete JSON.", "skip message")
        eq(events[0]["provider"], "groq", "event provider")
        eq(events[0]["project_path"], folder, "event project path")
        expected = {"name": "The Map", "evidence": "hid the map", "description": "A hidden map.",
                    "confidence": 0.7}
        eq(reply, {"project_path": folder, "provider": "groq", "model": MODEL, "chapter_count": 3,
                   "per_chapter": [
                       {"file": "chapters/one.md", "title": "One", "suggestions": [expected]},
                       {"file": "chapters/two.md", "title": "Two", "suggestions": []}]}, "reply")
        stored = suggestions_of(folder, "chapters/one.md")
        eq([x["name"] for x in stored], ["The Map"], "stored suggestions")
        check(abs(stored[0]["confidence"] - 0.7) < 1e-6, f"stored confidence {stored[0]}")
        eq(suggestions_of(folder, "chapters/two.md"), [OLD], "skipped chapter keeps its suggestions")
        eq(len(server.bodies), 2, "requests sent")
        eq(server.bodies[0][0], "/openai/v1/chat/completions", "request path")
        eq(server.bodies[0][1], "Bearer gsk-e2e", "key from the keyring")
        prompts = [b[2]["messages"][1]["content"] for b in server.bodies]
        eq(len(server.bodies[0][2]["messages"][0]["content"]), SYSTEM_CHARS, "system prompt length")

        # Its estimate counts those very prompts.
        ok, est = s.invoke("estimate_threads_extract_cost", {"args": args})
        check(ok, f"estimate failed: {est}")
        low = sum(math.ceil((len(p) + SYSTEM_CHARS) / 4) for p in prompts)
        high = sum(math.ceil((len(p) + SYSTEM_CHARS) / 3) for p in prompts)
        eq([est[k] for k in ("call_count", "input_tokens_low", "input_tokens_high",
                             "output_tokens_low", "output_tokens_high")],
           [2, low, high, 2 * 512, 2 * 2048], "estimated counts")
        check(abs(est["total_usd_low"] - (low * 0.05 + 1024 * 0.08) / 1e6) < 1e-12 and
              abs(est["total_usd_high"] - (high * 0.05 + 4096 * 0.08) / 1e6) < 1e-12,
              f"estimated totals {est}")
        eq(est["pricing_note"], "Approximate Groq hosted 8B model pricing.", "price row")

        # A refused request ends the run with an "error" event of the same text.
        s.run("window.__ev = []; return true;")
        server.script(("status", 503, "Service Unavailable", '{"error":"over capacity"}'))
        text = 'api error: groq threads-extract 503 Service Unavailable: {"error":"over capacity"}'
        eq(s.invoke("extract_threads", {"args": args}), [False, text], "503 rejection")
        events = wait_until(lambda: s.run("return window.__ev.length >= 3 && window.__ev"), 5)
        eq(brief(events)[-1], ("error", 1, 3, "One", 0), "error event")
        eq(events[-1]["error"], text, "error event text")
        eq(len(server.bodies), 1, "a cloud 503 is not retried")

        # Three chapters with text; a cancel while the second is extracted.
        three = book(os.path.join(s.home, "three"),
                     [chapter(t, f"chapters/{t}.md") for t in ("a", "b", "c")],
                     {f"chapters/{t}.md": f"Chapter {t}.\n" for t in ("a", "b", "c")})
        args = {**args, "project_path": three}
        release = threading.Event()
        server.script(("text", THREADS), ("hold", release, THREADS), ("text", THREADS))
        s.run("window.__ev = []; window.__run = window.__TAMSEL__.invoke('extract_threads',"
              " {args: arguments[0]}).then(v => [true, v], e => [false, e]); return true;", args)
        check(wait_until(lambda: len(server.bodies) >= 2, 10), "second chapter not requested")
        eq(s.invoke("cancel_extraction", {}), [True, None], "cancel")
        release.set()
        ok, reply = s.run_async("return await window.__run;")
        check(ok, f"cancelled run failed: {reply}")
        events = s.run("return window.__ev")
        # The cancel ends the second chapter's request while it waits for its reply: that
        # chapter counts as not processed.
        eq([(e["state"], e["chapter_index"]) for e in events],
           [("starting", 0), ("extracting", 1), ("extracting", 2), ("cancelled", 1), ("saved", 3)],
           "events of the cancelled run")
        eq((reply["chapter_count"], len(reply["per_chapter"])), (3, 1), "cancelled reply")
        eq(len(server.bodies), 2, "requests of the cancelled run")
    finally:
        s.close()
        if keyring:
            keyring.close()
        server.close()


TESTS = [test_extract_threads_through_the_bridge]
