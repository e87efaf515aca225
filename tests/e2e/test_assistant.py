"""End-to-end tests of the assistant panel in the real window: the Anthropic service is a
loopback server speaking the messages stream (TAMSEL_API_BASE_ANTHROPIC), the key lives in a
real gnome-keyring of the test's D-Bus session, and the local model is the stand-in
llama-server of tests/support."""
import glob
import http.server
import json
import os
import threading
import time

import e2e
from e2e import Session, check, eq, wait_until
from test_news import tap
from test_session import (book_setup, config_dir, editor_text, find, open_from_welcome, press, read, wait_for,
                          write)
from test_workspace import actions, wait_text
from test_threads_extract import Keyring
from test_settings import button
from test_updates import type_keys

ENTER = "\ue007"
SUPPORT = os.path.join(e2e.ROOT, "tests", "support")
MODEL = "claude-haiku-4-5"
ERROR_BODY = '{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}'


def event(data):
    return f"event: {data['type']}\ndata: {json.dumps(data)}\n\n".encode()


def text_events(*pieces):
    out = b""
    for p in pieces:
        out += event({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": p}})
    return out + event({"type": "message_stop"})


def tool_events(call_id, name, arguments):
    return (event({"type": "content_block_start", "index": 0,
                   "content_block": {"type": "tool_use", "id": call_id, "name": name}})
            + event({"type": "content_block_delta", "index": 0,
                     "delta": {"type": "input_json_delta", "partial_json": arguments}})
            + event({"type": "content_block_stop", "index": 0})
            + event({"type": "message_stop"}))


class AnthropicServer:
    """Answers each POST /v1/messages with the next scripted reply and records the bodies.
    A reply is ("events", bytes), ("status", code, reason, body), ("stream", pieces, seconds)
    (each piece a pause apart), ("late", seconds, bytes) (nothing at all for that long, then
    the events) or ("hold", first_text): the last streams its text, then pings until the
    client goes away (recorded in `closed`)."""

    def __init__(self):
        self.bodies = []
        self.replies = []
        self.closed = threading.Event()
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length))
                with owner.lock:
                    owner.bodies.append((self.path, self.headers.get("x-api-key"), body))
                    reply = owner.replies.pop(0) if owner.replies else ("events", text_events("Unscripted."))
                if reply[0] == "late":
                    time.sleep(reply[1])
                    reply = ("events", reply[2])
                if reply[0] == "status":
                    data = reply[3].encode()
                    self.send_response(reply[1], reply[2])
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.end_headers()
                if reply[0] == "events":
                    self.wfile.write(reply[1])
                    return
                if reply[0] == "stream":
                    for piece in reply[1]:
                        self.wfile.write(text_events(piece)[: -len(event({"type": "message_stop"}))])
                        self.wfile.flush()
                        time.sleep(reply[2])
                    self.wfile.write(event({"type": "message_stop"}))
                    return
                self.wfile.write(text_events(reply[1])[: -len(event({"type": "message_stop"}))])
                self.wfile.flush()
                try:
                    for _ in range(200):
                        time.sleep(0.1)
                        self.wfile.write(event({"type": "ping"}))
                        self.wfile.flush()
                except OSError:
                    owner.closed.set()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def script(self, *replies):
        with self.lock:
            self.replies = list(replies)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# --- the page -------------------------------------------------------------------------------

def composer(s):
    return wait_for(s, ".ai-input", 10)


def ask(s, text):
    tap(s, composer(s))
    type_keys(s, text)
    press(s, ENTER)


def composer_free(s):
    return s.run("const t = document.querySelector('.ai-input'); return !!t && !t.disabled;")


def labels(s):
    return s.run("return [...document.querySelectorAll('.ai-msg-label')].map(e => e.innerText.trim())")


def last_answer(s):
    return s.run("const m = [...document.querySelectorAll('[data-testid=ai-assistant-message] .ai-bubble')];"
                 " return m.length ? m[m.length - 1].innerText.trim() : null;")


def threads(folder):
    files = glob.glob(os.path.join(folder, ".tamsel", "chats", "*.json"))
    return [json.loads(read(f)) for f in files]


def user_texts(body):
    return [b["text"] for m in body["messages"] if m["role"] == "user"
            for b in (m["content"] if isinstance(m["content"], list) else []) if b.get("type") == "text"]


def cloud_session(ctx, server, holder, more_setup=None, ai=None):
    """`ai`: the stored AI settings (by default, the cloud model as the default model)."""
    books = book_setup(holder)
    keyring = {}

    def setup(s):
        books(s)
        if more_setup:
            more_setup(s, holder["path"])
        s.env["TAMSEL_API_BASE_ANTHROPIC"] = server.url
        write(os.path.join(config_dir(s), "settings.json"),
              json.dumps({"ai": ai or {"default_model": {"provider": "anthropic", "model": MODEL}}}))
        keyring["k"] = Keyring(s.env)

    s = Session(ctx.build, setup=setup)
    eq(s.invoke("set_api_key", {"provider": "anthropic", "key": "sk-ant-e2e"}), [True, None], "store the key")
    # The page reads which providers have keys as it starts.
    s.reload()
    check(wait_until(lambda: find(s, ".welcome-entry-open") is not None, 10), "the page did not come back")
    open_from_welcome(s, holder["path"], "It was a dark night.")
    return s, keyring["k"]


def shown(s, css):
    # A yes or no from the page: an element handed back while the page redraws it can fail to
    # come across the driver.
    return s.run("return !!document.querySelector(arguments[0])", css)


def close_all(*things):
    for thing in things:
        if thing:
            thing.close()


def test_assistant_answer_and_tool_round(ctx):
    server = AnthropicServer()
    holder = {}
    s, keyring = None, None
    try:
        # The local model is the default; the chat has a cloud model of its own, which the
        # picker names and the question goes to.
        s, keyring = cloud_session(ctx, server, holder, ai={
            "default_model": {"provider": "gemma_local", "model": "gemma4-auto-local"},
            "action_models": {"chat": {"provider": "anthropic", "model": MODEL}}})
        folder = holder["path"]
        picker = lambda: s.run("const e = document.querySelector('.ai-picker-label'); return e ? e.textContent : null")
        check(wait_until(lambda: picker() == "Claude Haiku 4.5", 10), f"model picker {picker()!r}")
        server.script(("events", text_events("Hi ", "there.")))
        ask(s, "Hello Veyra")
        check(wait_until(lambda: last_answer(s) == "Hi there.", 15), f"answer: {last_answer(s)!r}")
        # The back end checked the chapter as evidence: the answer's label names it.
        eq(labels(s), ["Veyra · Checked One context"], "answer label")
        path, key, body = server.bodies[0]
        eq((path, key, body["model"]), ("/v1/messages", "sk-ant-e2e", MODEL), "request")
        # The question goes out inside the evidence packet of the open chapter.
        sent = user_texts(body)
        eq(len(sent), 1, f"sent texts {sent}")
        check(sent[0].startswith("<tamsel_evidence>\nrequest_intent: active_chapter_context\n") and
              "  title: One\n  file: chapters/001-one.md\n" in sent[0] and
              sent[0].endswith("</tamsel_evidence>\n\n<user_request>\nHello Veyra\n</user_request>"),
              f"sent text {sent[0]!r}")
        check(wait_until(lambda: len(threads(folder)) == 1 and len(threads(folder)[0]["messages"]) == 2, 5),
              "thread file not written")
        thread = threads(folder)[0]
        eq(thread["title"], "Hello Veyra", "thread title")
        eq([(m["role"], m["content"]) for m in thread["messages"]],
           [("user", "Hello Veyra"), ("assistant", "Hi there.")], "stored messages")

        # A tool round: the card, the stored call with its output, then the tool message.
        args = '{"file":"chapters/001-one.md"}'
        server.script(("events", tool_events("toolu_1", "get_chapter_metadata", args)),
                      ("events", text_events("It is a draft.")))
        ask(s, "What status?")
        check(wait_until(lambda: last_answer(s) is not None and last_answer(s).endswith("It is a draft."), 15),
              f"answer after the tool: {last_answer(s)!r}")
        check("Veyra · used get_chapter_metadata" in labels(s), f"labels {labels(s)}")
        eq(s.run("return [...document.querySelectorAll('.tool-card-args')].map(e => e.innerText)"),
           ['(file: "chapters/001-one.md")'], "card summary")
        check(wait_until(lambda: len(threads(folder)[0]["messages"]) == 5, 5), "tool round not stored")
        stored = threads(folder)[0]["messages"]
        eq([m["role"] for m in stored], ["user", "assistant", "user", "assistant", "tool"], "roles")
        call = stored[3]["tool_calls"][0]
        eq((call["id"], call["name"], call["arguments"]), ("toolu_1", "get_chapter_metadata", args), "stored call")
        check(isinstance(call.get("output"), dict), f"stored output {call.get('output')!r}")
        eq(stored[4]["tool_call_id"], "toolu_1", "tool message")
        eq(json.loads(stored[4]["content"]), call["output"], "tool message content")
        # The next question sends the round back as tool_use and tool_result.
        server.script(("events", text_events("Fine.")))
        ask(s, "Thanks")
        check(wait_until(lambda: len(server.bodies) == 4, 15), "third question not sent")
        history = server.bodies[3][2]["messages"]
        uses = [b for m in history if m["role"] == "assistant" for b in m["content"] if b["type"] == "tool_use"]
        results = [b for m in history if m["role"] == "user" for b in m["content"] if b["type"] == "tool_result"]
        eq([(u["id"], u["name"], u["input"]) for u in uses],
           [("toolu_1", "get_chapter_metadata", {"file": "chapters/001-one.md"})], "tool_use sent back")
        eq([r["tool_use_id"] for r in results], ["toolu_1"], "tool_result sent back")
    finally:
        close_all(s, keyring, server)


def test_assistant_stop_error_and_counting(ctx):
    server = AnthropicServer()
    holder = {}
    s, keyring = None, None
    try:
        s, keyring = cloud_session(ctx, server, holder)
        # More than the 64 bytes the back end gathers before it sends a chunk on.
        server.script(("hold", "Partial answer. " * 6))
        ask(s, "Tell me a long story")
        stop = wait_until(lambda: find(s, ".ai-stop"), 15)
        check(stop, "no Stop button")
        # The back end holds the answer until it ends (it checks it against its evidence),
        # so nothing is shown before Stop.
        check(wait_until(lambda: len(server.bodies) == 1, 10), "the question did not reach the server")
        check(not composer_free(s), "composer usable while streaming")
        tap(s, stop)
        check(server.closed.wait(10), "the server's connection stayed open after Stop")
        check(wait_until(lambda: composer_free(s), 10), "composer not freed after Stop")

        # A 401 shows the back end's text in the error bar for six seconds.
        server.script(("status", 401, "Unauthorized", ERROR_BODY))
        ask(s, "Again")
        expected = f"api error: anthropic api 401 Unauthorized: {ERROR_BODY}"
        alert = lambda: s.run("const a = document.querySelector('.ai-error-text'); return a ? a.innerText : null")
        check(wait_until(lambda: alert() == expected, 15), f"error bar: {alert()!r}")
        # Watched until it goes: the same text all along, and gone after about six seconds.
        shown = time.time()
        seen = set()
        check(wait_until(lambda: seen.add(alert()) or None in seen, 9, step=0.1), "error bar still shown")
        eq(seen - {None}, {expected}, "error bar's text while shown")
        check(time.time() - shown >= 5.5, "error bar cleared too early")

        # A counting question is answered without the service.
        before = len(server.bodies)
        answers = lambda: s.run("return document.querySelectorAll('[data-testid=ai-assistant-message]').length")
        count = answers()
        ask(s, "How many words are in this chapter?")
        check(wait_until(lambda: answers() == count + 1, 15), f"no counting answer: {last_answer(s)!r}")
        check("word" in last_answer(s).lower(), f"counting answer: {last_answer(s)!r}")
        time.sleep(0.5)
        eq(len(server.bodies), before, "requests at the server for a counting question")
    finally:
        close_all(s, keyring, server)


def test_assistant_turn_kept_when_the_book_is_left(ctx):
    """The writer leaves the book while the answer streams: the question is in its thread as
    it was sent, and the answer so far is kept there marked as stopped."""
    server = AnthropicServer()
    holder = {}
    s, keyring = None, None
    try:
        s, keyring = cloud_session(ctx, server, holder)
        folder = holder["path"]
        server.script(("hold", "Partial answer. " * 6))
        ask(s, "Keep this question")
        check(wait_until(lambda: len(server.bodies) == 1, 10), "the question did not reach the server")
        check(wait_until(lambda: any(m["content"] == "Keep this question" for t in threads(folder) for m in t["messages"]), 5),
              f"the question was not kept as it was sent: {threads(folder)}")
        tap(s, wait_text(s, ".status-button", "\u2190 Projects"))
        wait_for(s, ".welcome-entry-open", 8)
        def kept():
            return [(m["role"], m["content"]) for t in threads(folder) for m in t["messages"]]
        check(wait_until(lambda: len(kept()) == 2 and kept()[1][0] == "assistant"
                         and kept()[1][1].endswith("[Stopped: the book was closed before the answer was complete.]"), 8),
              f"the turn in the thread: {kept()}")
        eq(kept()[0], ("user", "Keep this question"), "the question kept")
    finally:
        close_all(s, keyring, server)


def test_assistant_local_model_prompt_and_download(ctx):
    holder = {}
    books = book_setup(holder)
    # The chat asks the runtime for the automatic choice, so the panel uses it too.
    AUTO = "gemma4-auto-local"

    def setup(s):
        books(s)
        s.env["PATH"] = SUPPORT + ":" + s.env.get("PATH", "")
        s.env["STANDIN_SCRIPT"] = os.path.join(s.home, "script.json")
        s.env["STANDIN_LOG"] = os.path.join(s.home, "standin.log")
        write(s.env["STANDIN_SCRIPT"], json.dumps({
            "download": {"steps": [1000, 400000, 900000], "interval": 0.6, "name": "model.gguf"},
            "chat": ["Local ", "answer."]}))
        write(os.path.join(config_dir(s), "settings.json"),
              json.dumps({"ai": {"default_model": {"provider": "gemma_local", "model": AUTO}}}))

    s = Session(ctx.build, setup=setup)
    try:
        folder = holder["path"]
        open_from_welcome(s, folder, "It was a dark night.")
        local_settings = os.path.join(config_dir(s), "local-ai.json")
        ask(s, "Hello local")
        check(wait_until(lambda: shown(s, "[data-testid=local-install-prompt]"), 10), "no install prompt")
        eq(s.run("return document.querySelector('#local-install-title').innerText"), "Download local AI model", "title")
        check(not composer_free(s), "composer usable while the prompt is open")
        tap(s, button(s, ".local-install-buttons .btn", "Cancel"))
        check(wait_until(lambda: not shown(s, "[data-testid=local-install-prompt]"), 5), "prompt stayed")
        time.sleep(0.3)
        check(not os.path.exists(local_settings), "Cancel wrote local-ai.json")
        check(not os.path.exists(os.path.join(folder, ".tamsel", "chats")), "Cancel made a chats folder")
        check(wait_until(lambda: composer_free(s), 5), "composer not freed after Cancel")

        # Download & run: progress while the stand-in downloads, then the answer.
        tap(s, composer(s))
        press(s, ENTER)
        check(wait_until(lambda: shown(s, "[data-testid=local-install-prompt]"), 10), "no second prompt")
        tap(s, button(s, ".local-install-buttons .btn", "Download & run"))
        check(wait_until(lambda: shown(s, "[data-testid=local-progress]"), 15), "no progress shown")
        check(wait_until(lambda: last_answer(s) == "Local answer.", 40), f"local answer: {last_answer(s)!r}")
        check(os.path.exists(local_settings), "no local-ai.json after Download & run")
        eq([(m["role"], m["content"]) for m in threads(folder)[0]["messages"]],
           [("user", "Hello local"), ("assistant", "Local answer.")], "stored local chat")
    finally:
        s.close()


HOME, END, UP, SHIFT, CONTROL = "\ue011", "\ue010", "\ue013", "\ue008", "\ue009"


def lock_second_chapter(s, folder):
    """The book locks final chapters, and its second chapter is final."""
    project = json.loads(read(os.path.join(folder, "project.json")))
    project["structure"][1]["status"] = "final"
    write(os.path.join(folder, "project.json"), json.dumps(project))
    write(os.path.join(folder, ".tamsel", "settings.json"), json.dumps({"lock_final_chapters": True}))


def prompt_of(body):
    content = body["messages"][-1]["content"]
    if isinstance(content, list):
        content = "".join(b.get("text", "") for b in content)
    return content


def transform_result(s):
    return s.run("const r = [...document.querySelectorAll('[data-testid=ai-transform-result]')];"
                 " return r.length ? r[r.length - 1].innerText.trim() : null;")


def replace_selection(s):
    """Replace selection on the newest card."""
    css = "[data-testid=ai-transform-card] .ai-transform-actions .ai-action"
    index = wait_until(lambda: s.run("const b = [...document.querySelectorAll(arguments[0])];"
                                     " for (let i = b.length - 1; i >= 0; i--)"
                                     "   if (b[i].innerText.trim() === 'Replace selection') return i; return null;", css), 5)
    check(index is not None, "no Replace selection")
    found = s.request("POST", f"/session/{s.sid}/elements", {"using": "css selector", "value": css})["value"]
    tap(s, list(found[index].values())[0])


def drag_over_line(s, text):
    """Selects the editor line holding `text` with a real pointer drag over its text."""
    box = s.run("const text = arguments[0];"
                " const line = [...document.querySelectorAll('.cm-content .cm-line')].find(l => l.textContent.includes(text));"
                " if (!line) return null; const r = document.createRange(); r.selectNodeContents(line); const b = r.getBoundingClientRect();"
                " return [b.left, b.right, (b.top + b.bottom) / 2];", text)
    check(box, f"no editor line {text!r} in {editor_text(s)!r}")
    left, right, y = box
    at = lambda x: {"type": "pointerMove", "origin": "viewport", "x": int(x), "y": int(y), "duration": 0}
    actions(s, {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
        at(left + 1), {"type": "pointerDown", "button": 0}, at((left + right) / 2), at(right - 1),
        {"type": "pointerUp", "button": 0}]})


def test_assistant_rephrase_replaces_and_locked_chapter_stays(ctx):
    server = AnthropicServer()
    holder = {}
    s, keyring = None, None
    try:
        s, keyring = cloud_session(ctx, server, holder, lock_second_chapter)
        folder = holder["path"]
        one = os.path.join(folder, "chapters", "001-one.md")
        # The paragraph selected with keys, then "/rephrase tighter" in the composer.
        tap(s, wait_for(s, ".cm-content"))
        press(s, CONTROL, END)
        press(s, UP)
        press(s, SHIFT, END)
        server.script(("events", text_events("Night fell dark.")))
        ask(s, "/rephrase tighter")
        check(wait_until(lambda: transform_result(s) == "Night fell dark.", 15), f"card: {transform_result(s)!r}")
        eq(len(server.bodies), 1, "requests for the operation")
        body = server.bodies[0][2]
        check("tools" not in body, f"the operation sent tools: {sorted(body)}")
        prompt = prompt_of(body)
        end = "<context>\nNearby paragraph:\nIt was a dark night.\n\nUser instruction: tighter\n</context>"
        check(prompt.endswith(end), f"prompt ends {prompt[-200:]!r}")
        replace_selection(s)
        check(wait_until(lambda: read(one) == "# One\n\nNight fell dark.\n", 10), f"chapter file: {read(one)!r}")

        # The same in the locked final chapter: the card offers Replace, the file stays.
        two = os.path.join(folder, "chapters", "002-two.md")
        before = read(two)
        tap(s, wait_text(s, "[data-chapter-row] .sb-title", "Two"))
        check(wait_until(lambda: "Morning came late." in (editor_text(s) or ""), 5), "second chapter not shown")
        check(wait_until(lambda: s.run("return document.querySelector('.cm-content').getAttribute('contenteditable')")
                         == "false", 5), "final chapter not locked")
        drag_over_line(s, "Morning came late.")
        server.script(("events", text_events("Late morning.")))
        ask(s, "/rephrase tighter")
        check(wait_until(lambda: transform_result(s) == "Late morning.", 15), f"card: {transform_result(s)!r}")
        replace_selection(s)
        time.sleep(1.5)
        eq(read(two), before, "locked chapter file after Replace")
        check("Late morning." not in (editor_text(s) or ""), f"locked editor changed: {editor_text(s)!r}")
    finally:
        close_all(s, keyring, server)


TESTS = [
    test_assistant_answer_and_tool_round,
    test_assistant_stop_error_and_counting,
    test_assistant_turn_kept_when_the_book_is_left,
    test_assistant_local_model_prompt_and_download,
    test_assistant_rephrase_replaces_and_locked_chapter_stays,
]
