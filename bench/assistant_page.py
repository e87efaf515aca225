#!/usr/bin/env python3
"""The assistant panel in the real window: a stored thread of 200 messages (about 300 KB,
40 tool calls) timed from the click on its name until the frame that shows it is drawn
(median of several openings; target under 200 ms), then, with it shown, a text operation
whose reply streams from a loopback Anthropic server: 20 KB at once, then small chunks, each
timed from its event to the next frame (target: median under 16 ms).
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


# Each click on a thread's name is timed from the click until the frame that shows all of its
# messages has been drawn: the next animation frame, then a task, which runs only once that
# frame's style, layout and paint are done. The start of that frame, the moment all rows are in
# the page and the time from the pointer's press to the click are kept as well.
DRAW = """
window.__draws = [];
const expected = arguments[0];
let pressed = null;
document.addEventListener('pointerdown', (e) => {
  if (e.target.closest && e.target.closest('[data-thread-id=big] .ai-thread-name')) pressed = performance.now();
}, true);
document.addEventListener('click', (e) => {
  if (!e.target.closest || !e.target.closest('[data-thread-id=big] .ai-thread-name')) return;
  const start = performance.now();
  const press = pressed === null ? 0 : start - pressed;
  const count = () => document.querySelectorAll('[data-testid=ai-user-message], [data-testid=ai-assistant-message]').length;
  const finish = () => {
    const shown = performance.now() - start;
    requestAnimationFrame(() => {
      const frame = performance.now() - start;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => window.__draws.push({press, shown, frame, drawn: performance.now() - start});
      channel.port2.postMessage(0);
    });
  };
  const obs = new MutationObserver(() => {
    if (count() < expected) return;
    obs.disconnect();
    finish();
  });
  obs.observe(document.querySelector('.ai-messages'), {childList: true, subtree: true});
}, true);
return true;
"""

# The text of a text operation streams into its card chunk by chunk (a chat answer, which always
# carries its evidence, arrives whole at its end). Every chunk after the first, which alone makes
# the reply 20 KB long, is timed from its event to the next frame and to that frame drawn.
CHUNK_LISTENER = """
window.__chunks = [];
await window.__TAMSEL__.listen('ai-stream-chunk', (p) => {
  if (!p || typeof p.delta !== 'string' || p.delta.length > 1000) return;
  const start = performance.now();
  const card = document.querySelector('[data-testid=ai-transform-result]');
  const before = card ? card.textContent.length : 0;
  requestAnimationFrame(() => {
    const frame = performance.now() - start;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => window.__chunks.push({frame, drawn: performance.now() - start, before});
    channel.port2.postMessage(0);
  });
});
return true;
"""

# The stored thread read through the bridge alone, as the page reads it when its name is pressed.
READ = """
const times = [];
for (let n = 0; n < 5; n++) {
  const start = performance.now();
  await window.__TAMSEL__.invoke('read_chat_thread', {projectPath: arguments[0], id: 'big'});
  times.push(performance.now() - start);
}
return times;
"""

DRAW_ROUNDS = 7
# About 20 KB of prose in paragraphs, as a continued passage comes back.
REPLY = "\n\n".join(["Word " * 120] * 34) + "\n\n"


def shown(s):
    return s.run("return document.querySelectorAll('[data-testid=ai-user-message], [data-testid=ai-assistant-message]').length")


def loaded(s):
    """True once the reloaded page is complete; a script sent while it reloads may fail."""
    try:
        return s.run("return document.readyState") == "complete"
    except e2e.Failure:
        return False


def medians(rows):
    """The median of each timing of the rows."""
    return {k: statistics.median(r[k] for r in rows) for k in rows[0]}


def open_thread(s, thread_id):
    tap(s, wait_for(s, ".ai-thread-current", 10))
    tap(s, wait_for(s, f"[data-thread-id={thread_id}] .ai-thread-name", 10))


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
        e2e.wait_until(lambda: loaded(s), 10)
        open_from_welcome(s, holder["path"], "It was a dark night.")
        size = len(json.dumps(thread))
        expected = sum(1 for m in thread["messages"] if m["role"] != "tool")
        s.run(DRAW, expected)
        for n in range(DRAW_ROUNDS):
            open_thread(s, "big")
            e2e.wait_until(lambda: len(s.run("return window.__draws")) > n, 20)
            if n + 1 < DRAW_ROUNDS:
                open_thread(s, "small")
                e2e.wait_until(lambda: shown(s) == 1, 20)
        draws = s.run("return window.__draws")
        reads = s.run_async(READ, holder["path"])

        # With the big thread shown, "continue" from the cursor streams a 20 KB reply, then
        # small chunks some frames apart.
        tap(s, wait_for(s, ".cm-content", 10))
        server.script(("stream", [REPLY] + ["more words "] * CHUNKS, 0.08))
        s.run_async(CHUNK_LISTENER)
        ask(s, "/continue")
        result = lambda: s.run("const c = document.querySelector('[data-testid=ai-transform-result]');"
                               " return c ? c.textContent : ''")
        e2e.wait_until(lambda: result().endswith("more words " * CHUNKS) and
                       s.run("return !document.querySelector('.ai-transform-card .ai-pulse-dot')"), 60)
        chunks = s.run("return window.__chunks")
        still = shown(s)
    finally:
        s.close()
        keyring.get("k") and keyring["k"].close()
        server.close()
    if draws:
        m = medians(draws)
        print(f"assistant_page: a {len(thread['messages'])}-message thread ({size // 1024} KB, 40 tool calls) drawn in "
              f"{m['drawn']:.1f} ms median of {len(draws)} (next frame at {m['frame']:.1f} ms; "
              f"target under {DRAW_TARGET_MS:.0f} ms: {'met' if m['drawn'] < DRAW_TARGET_MS else 'missed'})")
        print("assistant_page: draws " + ", ".join(f"{d['drawn']:.0f}" for d in draws) + " ms; of the median: rows in the page at "
              f"{m['shown']:.1f} ms (the thread's read alone {statistics.median(reads):.1f} ms); "
              f"press to click {m['press']:.1f} ms")
        first = draws[0]
        print(f"assistant_page: the first opening in the window: rows in the page at {first['shown']:.0f} ms, "
              f"drawn at {first['drawn']:.0f} ms")
    else:
        print("assistant_page: the thread was not drawn")
    long_enough = [c for c in chunks if c["before"] >= len(REPLY)]
    if long_enough:
        m = medians(long_enough)
        print(f"assistant_page: {len(long_enough)} chunks appended to a reply of {len(REPLY) // 1024}+ KB below "
              f"{still} messages, event to next frame median {m['frame']:.2f} ms, to that frame drawn {m['drawn']:.2f} ms "
              f"(target under {CHUNK_TARGET_MS:.0f} ms: {'met' if m['frame'] < CHUNK_TARGET_MS else 'missed'})")
    else:
        print("assistant_page: no chunks were measured")
    return 0


if __name__ == "__main__":
    sys.exit(main())
