#!/usr/bin/env python3
"""The assistant panel in the real window: a stored thread of 200 messages (about 300 KB,
40 tool calls) drawn from the press on its name to the next frame (target under 200 ms),
then, with it shown, chunks appended to a 20 KB reply streamed from a loopback Anthropic
server, each measured from its event to the next frame (target: median under 16 ms).
Prints the figures; it reports and never fails on them.

    bench/assistant_page.py --build build

Runs itself under a D-Bus session and Xvfb when there is no display.
"""
import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import e2e  # noqa: E402
import window_bench  # noqa: E402
from test_assistant import AnthropicServer, ask  # noqa: E402
from test_news import tap  # noqa: E402
from test_session import book_setup, config_dir, open_from_welcome, wait_for, write  # noqa: E402
from test_threads_extract import Keyring  # noqa: E402

DRAW_TARGET_MS = 200.0
CHUNK_TARGET_MS = 16.0
CHUNKS = 60


def big_thread():
    messages = []
    n = 0
    while len(messages) < 200:
        n += 1
        messages.append({"role": "user", "content": f"Question {n}: " + "what happens next? " * 20, "ts": "2026-01-01T00:00:00.000Z"})
        if n % 2 == 0 and sum(1 for m in messages if m["role"] == "tool") < 40:
            call = {"id": f"toolu_{n}", "name": "read_chapter", "arguments": json.dumps({"file": f"chapters/{n}.md"}),
                    "output": {"text": "Chapter text. " * 150}}
            messages.append({"role": "assistant", "content": "**Answer** with `code` and\n- a list\n- of items\n" + "Prose. " * 150,
                             "tool_calls": [call], "ts": "2026-01-01T00:00:00.000Z"})
            messages.append({"role": "tool", "content": json.dumps(call["output"]), "tool_call_id": call["id"],
                             "ts": "2026-01-01T00:00:00.000Z"})
        else:
            messages.append({"role": "assistant", "content": "1. first\n2. second\n\n" + "Prose. " * 180,
                             "ts": "2026-01-01T00:00:00.000Z"})
    return {"id": "big", "title": "Big thread", "created": "2026-01-01T00:00:00Z", "updated": "2026-01-01T00:00:00Z",
            "messages": messages[:200]}


DRAW = """
window.__draw = null;
const expected = arguments[0];
document.addEventListener('pointerdown', (e) => {
  if (!e.target.closest || !e.target.closest('.ai-thread-name')) return;
  const start = performance.now();
  const list = document.querySelector('.ai-messages');
  const obs = new MutationObserver(() => {
    const shown = document.querySelectorAll('[data-testid=ai-user-message], [data-testid=ai-assistant-message]').length;
    if (shown < expected) return;
    obs.disconnect();
    requestAnimationFrame(() => { window.__draw = performance.now() - start; });
  });
  obs.observe(list, {childList: true, subtree: true});
}, true);
return true;
"""

CHUNK_LISTENER = """
window.__chunks = [];
await window.__TAMSEL__.listen('ai-stream-chunk', () => {
  const start = performance.now();
  requestAnimationFrame(() => window.__chunks.push(performance.now() - start));
});
return true;
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    a = parser.parse_args()
    window_bench.rerun_under_display()
    server = AnthropicServer()
    holder, keyring = {}, {}
    books = book_setup(holder)
    thread = big_thread()

    def setup(s):
        books(s)
        s.env["TAMSEL_API_BASE_ANTHROPIC"] = server.url
        write(os.path.join(config_dir(s), "settings.json"),
              json.dumps({"ai": {"default_model": {"provider": "anthropic", "model": "claude-haiku-4-5"}}}))
        chats = os.path.join(holder["path"], ".tamsel", "chats")
        write(os.path.join(chats, "big.json"), json.dumps(thread, indent=2))
        small = {"id": "small", "title": "Small", "created": "2026-02-01T00:00:00Z", "updated": "2026-02-01T00:00:00Z",
                 "messages": [{"role": "user", "content": "hi", "ts": "2026-02-01T00:00:00.000Z"}]}
        write(os.path.join(chats, "small.json"), json.dumps(small))
        keyring["k"] = Keyring(s.env)

    s = e2e.Session(os.path.abspath(a.build), setup=setup)
    try:
        s.invoke("set_api_key", {"provider": "anthropic", "key": "sk-bench"})
        s.run("location.reload(); return true;")
        e2e.wait_until(lambda: s.run("return document.readyState") == "complete", 10)
        open_from_welcome(s, holder["path"], "It was a dark night.")
        size = len(json.dumps(thread))
        s.run(DRAW, sum(1 for m in thread["messages"] if m["role"] != "tool"))
        tap(s, wait_for(s, ".ai-thread-current", 10))
        names = s.request("POST", f"/session/{s.sid}/elements", {"using": "css selector", "value": ".ai-thread-name"})["value"]
        index = s.run("return [...document.querySelectorAll('.ai-thread-name')].findIndex(b => b.innerText === 'Big thread')")
        tap(s, list(names[index].values())[0])
        e2e.wait_until(lambda: s.run("return window.__draw") is not None, 20)
        draw = s.run("return window.__draw")

        # A reply of 20 KB, then small chunks some frames apart each.
        server.script(("stream", ["Word " * 4000] + ["more words "] * CHUNKS, 0.08))
        s.run_async(CHUNK_LISTENER)
        ask(s, "Stream please")
        e2e.wait_until(lambda: len(s.run("return window.__chunks")) > CHUNKS // 2 and
                       s.run("return !document.querySelector('[data-testid=ai-streaming]')"), 30)
        chunks = s.run("return window.__chunks")[1:]
    finally:
        s.close()
        keyring.get("k") and keyring["k"].close()
        server.close()
    print(f"assistant_page: a {len(thread['messages'])}-message thread ({size // 1024} KB) drawn in "
          f"{draw:.1f} ms (target under {DRAW_TARGET_MS:.0f} ms: {'met' if draw is not None and draw < DRAW_TARGET_MS else 'missed'})"
          if draw is not None else "assistant_page: the thread was not drawn")
    if chunks:
        median = statistics.median(chunks)
        print(f"assistant_page: {len(chunks)} chunks, event to next frame median {median:.2f} ms "
              f"(target under {CHUNK_TARGET_MS:.0f} ms: {'met' if median < CHUNK_TARGET_MS else 'missed'})")
    else:
        print("assistant_page: no chunks were measured")
    return 0


if __name__ == "__main__":
    sys.exit(main())
