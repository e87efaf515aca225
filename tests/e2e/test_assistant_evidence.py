"""End-to-end test of the chat's evidence packets and the one-shot text operations through
the real bridge: the Anthropic service is a loopback server (TAMSEL_API_BASE_ANTHROPIC)
that records each request, the key lives in a real gnome-keyring of the test's D-Bus
session, and the stream events arrive in the page."""
import http.server
import json
import os
import threading

from e2e import Session, check, eq, wait_until
from test_session import write
from test_threads_extract import Keyring


def sse(event, data):
    return f"event: {event}\ndata: {json.dumps(data)}\n\n"


def text_reply(text):
    return (sse("content_block_delta", {"type": "content_block_delta", "index": 0,
                                        "delta": {"type": "text_delta", "text": text}}) +
            sse("message_stop", {"type": "message_stop"})).encode()


class AnthropicServer:
    """Answers every /v1/messages request with a short text stream, or with the scripted
    status, and records the request bodies."""

    def __init__(self):
        self.bodies = []
        self.status = None
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length))
                with owner.lock:
                    owner.bodies.append(body)
                    status = owner.status
                if status:
                    data = status[2].encode()
                    self.send_response(status[0], status[1])
                    self.send_header("Content-Type", "text/plain")
                else:
                    data = text_reply("Fine.")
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

    def last_user_text(self):
        with self.lock:
            body = self.bodies[-1]
        user = [m for m in body["messages"] if m["role"] == "user"][-1]
        content = user["content"]
        if isinstance(content, list):
            content = "".join(b.get("text", "") for b in content)
        return content

    def close(self):
        self.server.shutdown()
        self.server.server_close()


HERE = os.path.dirname(os.path.abspath(__file__))
PACKETS = os.path.join(HERE, "..", "fixtures", "evidence", "salt_road_packets.txt")


def golden_packets():
    """The expected packets of the book salt_road writes, shared with the C++ tests: each
    follows its "## name" line, without the line break before the next one."""
    packets, current = {}, None
    with open(PACKETS, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("## "):
                current = packets.setdefault(line[3:], [])
            elif current is not None:
                current.append(line)
    return {name: "\n".join(lines).removesuffix("\n") for name, lines in packets.items()}


def without_second_hit(phrase):
    """The phrase packet when the second chapter cannot be read: one hit, and the chapter
    listed as unreadable."""
    head, hits = phrase.split("hits:\n", 1)
    first, rest = hits.split("  - id: hit_2\n", 1)
    head = head.replace("total_hits_returned: 2\n", "total_hits_returned: 1\n")
    head += "  unreadable_chapters: chapters/002-storm.md\n"
    return head + "hits:\n" + first + rest[rest.index("contract:\n"):]


def salt_road(folder):
    write(os.path.join(folder, "project.json"), json.dumps({"title": "Salt Road", "structure": [
        {"type": "part", "title": "Act One", "children": [
            {"type": "chapter", "title": "Arrival", "file": "chapters/001-arrival.md", "pov": "Mara",
             "synopsis": "Mara reaches the coast."}]},
        {"type": "part", "title": "Act Two", "children": [
            {"type": "chapter", "title": "Storm", "file": "chapters/002-storm.md"}]}]}))
    write(os.path.join(folder, "chapters/001-arrival.md"),
          "Mara found the silver key.\n\nShe kept it because her mother had.\n")
    write(os.path.join(folder, "chapters/002-storm.md"),
          "The storm broke.\nMara ran.\nThe Silver Key was gone.\n")
    write(os.path.join(folder, ".tamsel/codex/char-mara-000000.md"),
          "---\nid: char-mara-000000\nkind: character\nname: Mara\naliases: [Mar]\ntags: [lead, pov]\n"
          "created: \"\"\nupdated: \"\"\n---\n\nMara wants the silver key back.\n")
    return folder


def test_evidence_and_text_operations(ctx):
    server = AnthropicServer()
    holder = {}

    def setup(s):
        s.env["TAMSEL_API_BASE_ANTHROPIC"] = server.url
        holder["keyring"] = Keyring(s.env)

    s = Session(ctx.build, "/__test__/blank.html", setup=setup)
    try:
        s.run_async("window.__ev = []; for (const n of ['ai-stream-chunk', 'ai-stream-end', 'ai-stream-error'])"
                    " await window.__TAMSEL__.listen(n, p => window.__ev.push([n, p])); return true;")
        op = {"command": "rephrase", "text": "The door.", "context": None, "provider": "anthropic",
              "model": "claude-x"}
        # Refusals take no id and send no event.
        eq(s.invoke("ai_command", op), [False, "invalid argument: missing api key"], "no key")
        eq(s.invoke("ai_command", {**op, "provider": "foo"}),
           [False, "invalid argument: unknown provider: foo"], "unknown provider")
        eq(s.invoke("set_api_key", {"provider": "anthropic", "key": "sk-e2e"}), [True, None], "store the key")
        ok, first = s.invoke("ai_command", op)
        check(ok and first.startswith("ai-") and first.endswith("-0"), f"first id {first}")
        events = wait_until(lambda: (lambda ev: ev if any(e[0] == "ai-stream-end" for e in ev) else None)(
            s.run("return window.__ev")), 5)
        check(events, "no end event")
        eq(events, [["ai-stream-chunk", {"id": first, "delta": "Fine."}], ["ai-stream-end", {"id": first}]],
           "events of the operation")
        eq(server.bodies[-1]["messages"][-1]["content"] if isinstance(server.bodies[-1]["messages"][-1]["content"], str)
           else server.bodies[-1]["messages"][-1]["content"][0]["text"],
           "Task:\nRewrite the passage in fresh wording while preserving meaning, POV, tense, character voice, "
           "and approximate length. Do not summarize, add new events, or explain the changes.\n\n<passage>\n"
           "The door.\n</passage>", "short prompt")
        ok, second = s.invoke("ai_command", {**op, "context": "Before."})
        check(ok and second.endswith("-1"), f"second id {second}")
        # Its stream is answered and has ended before the service turns to refusing: its
        # events are not taken for those of the next operation, nor is its request refused.
        check(wait_until(lambda: ["ai-stream-end", {"id": second}] in s.run("return window.__ev"), 5),
              f"no end event of the second operation: {s.run('return window.__ev')}")
        server.status = (429, "Too Many Requests", "slow down")
        s.run("window.__ev = []; return true;")
        eq(s.invoke("ai_command", op),
           [False, "api error: anthropic api 429 Too Many Requests: slow down"], "429 rejection")
        events = wait_until(lambda: s.run("return window.__ev.length && window.__ev"), 5)
        eq(events[0][0], "ai-stream-error", "429 event")
        eq(events[0][1]["message"], "anthropic api 429 Too Many Requests: slow down", "429 message")
        check(events[0][1]["id"].endswith("-2"), f"third id {events[0][1]['id']}")
        server.status = None

        # The chat's evidence packets on the two-chapter book.
        folder = salt_road(os.path.join(s.home, "book"))

        def chat(text, active=None):
            ok, reply = s.invoke("ai_chat", {
                "projectPath": folder, "messages": [{"role": "user", "content": text}],
                "provider": "anthropic", "model": "claude-x", "activeContext": active})
            check(ok, f"ai_chat failed for {text!r}: {reply}")
            eq(reply["kind"], "stream", "stream reply")
            check(wait_until(lambda: server.bodies and "<tamsel_evidence>" in server.last_user_text()
                             and server.last_user_text().endswith(f"<user_request>\n{text}\n</user_request>"), 5),
                  f"no request for {text!r}")
            user = server.last_user_text()
            return user[:-len(f"\n\n<user_request>\n{text}\n</user_request>")], reply["trace"]

        golden = golden_packets()
        packet, trace = chat("")
        eq(packet, golden["snapshot"], "snapshot packet")
        eq(trace, ["Loaded project memory for Salt Road", "Checked 2 chapter metrics", "Listed 1 codex entry"],
           "snapshot trace")
        packet, trace = chat("Is Mara's motivation clear?")
        eq(packet, golden["entity"], "entity packet")
        eq(trace, ["Read Mara codex entry", "Read 2 mention excerpts"], "entity trace")
        phrase_q = "Where did I mention the silver key in the book?"
        packet, trace = chat(phrase_q)
        eq(packet, golden["phrase"], "phrase packet")
        eq(trace, ['Searched 2 chapters for "the silver key"', "Read 2 excerpts"], "phrase trace")
        packet, trace = chat("Is Mara's motivation clear by the end of act one?")
        check(packet.startswith("<tamsel_evidence>\nrequest_intent: continuity.motivation_clarity\n"), packet)
        check("    label: Act One\n    inferred: false\n    chapters:\n      - index: 1\n" in packet, packet)
        check("      - index: 2\n" not in packet, "act two is out of scope")
        eq(trace, ["Planned motivation clarity check", "Scoped to Act One", "Read Mara codex entry",
                   "Read 3 focused excerpts"], "analysis trace")
        packet, trace = chat("Why does this chapter drag?",
                             {"activeFile": "chapters/002-storm.md", "activeTitle": "Storm"})
        check(packet.startswith("<tamsel_evidence>\nrequest_intent: analysis.current_chapter\nactive_chapter:\n"
                                "  title: Storm\n  file: chapters/002-storm.md\n  source: disk\n"), packet)
        check("  average_chapter_words: 11\n  active_delta_from_average_words: -1\n"
              "  active_word_percentile: 50\n" in packet, packet)
        eq(trace, ["Checked Storm context"], "active chapter trace")

        # A deleted chapter file is marked; a broken project.json still fails the chat.
        os.remove(os.path.join(folder, "chapters/002-storm.md"))
        packet, trace = chat("What next?")
        check(packet.startswith(golden["snapshot"].split("    - index: 2")[0].replace(
            "total_words: 22", "total_words: 12").replace("total_paragraphs: 3", "total_paragraphs: 2").replace(
            "average_chapter_words: 11", "average_chapter_words: 6")), packet)
        check("      words: 0\n      paragraphs: 0\n      source: unreadable\n      read_error: io: " in packet, packet)
        eq(trace[-1], "Could not read 1 chapter file", "unreadable trace")
        packet, trace = chat(phrase_q)
        eq(packet, without_second_hit(golden["phrase"]), "phrase packet without the deleted chapter")
        eq(trace, ['Searched 2 chapters for "the silver key"', "Read 1 excerpt", "Could not read 1 chapter file"],
           "phrase trace without the deleted chapter")
        write(os.path.join(folder, "project.json"), "{broken")
        ok, reply = s.invoke("ai_chat", {
            "projectPath": folder, "messages": [{"role": "user", "content": "Hello"}],
            "provider": "anthropic", "model": "claude-x", "activeContext": None})
        check(not ok and reply.startswith("json: "), f"broken project.json: {reply}")
    finally:
        s.close()
        if holder.get("keyring"):
            holder["keyring"].close()
        server.close()


TESTS = [test_evidence_and_text_operations]
