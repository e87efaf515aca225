import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../src/base/stores/projectStore";
import {
  clearHeldStreamEvents,
  heldStreamIds,
  initialChatState,
  newChatThreadId,
  toolOutputText,
  useChatStore,
} from "../../src/base/stores/chatStore";
import { appendAssistantMessage, beginStream, bindAiTransformStream } from "../../src/base/session/chatReplies";
import {
  createChatThread,
  deleteChatThread,
  loadChatThreads,
  renameChatThread,
  selectChatThread,
} from "../../src/base/session/chatThreads";
import { registerAiStreamListeners, resetStreamListenersForTests } from "../../src/base/session/streamEvents";
import { FakeBridge, flush, installBridge } from "../support/fakeBridge";
import { chapter, project, resetStores } from "../support/reset";

const P = "/books/one";
const Q = "/books/two";
let bridge: FakeBridge;
let written: { projectPath: string; thread: { id: string; title: string; messages: Record<string, unknown>[] } }[];

const chat = () => useChatStore.getState();

async function openProject(path: string) {
  useProjectStore.getState().setProject(project(path, [chapter("chapters/a.md", "A")]));
  await flush();
}

beforeEach(async () => {
  resetStores();
  useChatStore.setState(initialChatState());
  clearHeldStreamEvents();
  bridge = installBridge();
  written = [];
  bridge.on("list_chat_threads", () => []);
  bridge.on("write_chat_thread", (a) => {
    written.push(a as (typeof written)[number]);
    const t = a.thread as Record<string, unknown>;
    return { ...t, updated: "2026-01-01T00:00:00Z", created: t.created || "2026-01-01T00:00:00Z" };
  });
  resetStreamListenersForTests();
  registerAiStreamListeners();
  await openProject(P);
  await createChatThread(P, "T");
  written = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe("stream events", () => {
  it("a chunk and an end that arrive before the reply binds the id finish the reply in order", async () => {
    bridge.emit("ai-stream-chunk", { id: "s1", delta: "Hello " });
    bridge.emit("ai-stream-chunk", { id: "s1", delta: "world" });
    bridge.emit("ai-stream-end", { id: "s1" });
    expect(chat().messages).toEqual([]);
    beginStream("s1", ["Active chapter"]);
    await flush();
    expect(chat().streaming).toBeNull();
    expect(chat().messages.map((m) => [m.role, m.content, m.trace])).toEqual([["assistant", "Hello world", ["Active chapter"]]]);
    expect(written).toHaveLength(1);
    expect(heldStreamIds()).toEqual([]);
  });

  it("held chunks come before later ones", () => {
    bridge.emit("ai-stream-chunk", { id: "s1", delta: "a" });
    beginStream("s1", []);
    bridge.emit("ai-stream-chunk", { id: "s1", delta: "b" });
    expect(chat().streaming).toEqual({ content: "ab", toolCalls: [] });
  });

  it("holds at most 17 ids: the next held event drops the first one", () => {
    for (let i = 1; i <= 17; i++) bridge.emit("ai-stream-chunk", { id: `s${i}`, delta: "x" });
    expect(heldStreamIds()).toHaveLength(17);
    bridge.emit("ai-stream-chunk", { id: "s18", delta: "x" });
    expect(heldStreamIds()).toEqual([...Array.from({ length: 16 }, (_, i) => `s${i + 2}`), "s18"]);
  });

  it("drops entries older than 30 s only when another event is held", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    bridge.emit("ai-stream-chunk", { id: "old", delta: "x" });
    vi.setSystemTime(1_030_000);
    bridge.emit("ai-stream-chunk", { id: "edge", delta: "x" });
    expect(heldStreamIds()).toEqual(["old", "edge"]);
    vi.setSystemTime(1_030_001);
    expect(heldStreamIds()).toEqual(["old", "edge"]);
    bridge.emit("ai-stream-end", { id: "new" });
    expect(heldStreamIds()).toEqual(["edge", "new"]);
  });

  it("an end while no project is open changes nothing", async () => {
    beginStream("s1", null);
    bridge.emit("ai-stream-chunk", { id: "s1", delta: "x" });
    useProjectStore.setState({ project: null });
    // The reply so far was kept in the book left, as it was closing; the end changes nothing more.
    expect(written.map((w) => [w.projectPath, w.thread.messages.length])).toEqual([[P, 1]]);
    bridge.emit("ai-stream-end", { id: "s1" });
    await flush();
    expect(chat().messages).toEqual([]);
    expect(written).toHaveLength(1);
  });

  it("an error drops the partial reply and shows the message", () => {
    beginStream("s1", null);
    bridge.emit("ai-stream-chunk", { id: "s1", delta: "partial" });
    bridge.emit("ai-stream-error", { id: "s1", message: "api error: boom" });
    expect(chat().streaming).toBeNull();
    expect(chat().error).toBe("api error: boom");
    expect(chat().messages).toEqual([]);
  });

  it("a reply with two tool calls ends as one assistant message and one tool message per call", async () => {
    beginStream("s1", null);
    bridge.emit("ai-stream-tool-call", { id: "s1", call_id: "c1", name: "read_chapter", arguments: '{"file":"a.md"}' });
    bridge.emit("ai-stream-tool-call", { id: "s1", call_id: "c2", name: "list_chapters", arguments: "{}" });
    bridge.emit("ai-stream-tool-result", { id: "s1", call_id: "c1", output: "chapter text" });
    bridge.emit("ai-stream-chunk", { id: "s1", delta: "Done." });
    bridge.emit("ai-stream-end", { id: "s1" });
    await flush();
    const m = chat().messages;
    expect(m.map((x) => [x.role, x.content, x.tool_call_id])).toEqual([
      ["assistant", "Done.", undefined],
      ["tool", "chapter text", "c1"],
      ["tool", "null", "c2"],
    ]);
    expect(m[0].tool_calls?.map((c) => c.id)).toEqual(["c1", "c2"]);
    const stored = written[0].thread.messages;
    expect(stored[0]).toEqual({
      role: "assistant",
      content: "Done.",
      ts: m[0].ts,
      tool_calls: [
        { id: "c1", name: "read_chapter", arguments: '{"file":"a.md"}', output: "chapter text" },
        { id: "c2", name: "list_chapters", arguments: "{}" },
      ],
    });
    expect(Object.keys(stored[1]).sort()).toEqual(["content", "role", "tool_call_id", "ts"]);
    expect(chat().threads[0].message_count).toBe(3);
  });

  it.each([
    ["a text", "plain", "plain"],
    ["an object", { a: 1, b: [true] }, '{"a":1,"b":[true]}'],
    ["no output", undefined, "null"],
  ])("a tool message holds %s as its content", (_n, output, text) => {
    expect(toolOutputText(output)).toBe(text);
  });

  it("tool events of a text operation are dropped", () => {
    const key = chat().beginAiTransform("rephrase", "sel", null);
    bindAiTransformStream("t1", key);
    beginStream("t1", null);
    bridge.emit("ai-stream-tool-call", { id: "t1", call_id: "c", name: "x", arguments: "{}" });
    bridge.emit("ai-stream-chunk", { id: "t1", delta: "new text" });
    expect(chat().streaming?.toolCalls).toEqual([]);
    expect(chat().streaming?.content).toBe("");
    expect(chat().messages[0].content).toBe("new text");
  });
});

describe("saving", () => {
  it("a failed save keeps the messages and says why", async () => {
    bridge.on("write_chat_thread", () => Promise.reject("io: disk full"));
    chat().appendUserMessage({ role: "user", content: "q", ts: "t" });
    appendAssistantMessage(P, { content: "a" });
    await flush();
    expect(chat().messages.map((m) => m.content)).toEqual(["q", "a"]);
    expect(chat().error).toBe("Failed to save thread: io: disk full");
  });

  it("writes the thread with its summary's title and created time, leaving absent fields out", async () => {
    chat().appendUserMessage({ role: "user", content: "q", ts: "t1" });
    appendAssistantMessage(P, { content: "a", ts: "t2" });
    await flush();
    expect(written[0].thread).toMatchObject({ title: "T", messages: [{ role: "user", content: "q", ts: "t1" }, { role: "assistant", content: "a", ts: "t2" }] });
  });

  it("new thread ids are base-36 time, a dash and six characters", () => {
    expect(newChatThreadId(1_700_000_000_000)).toMatch(/^loyw3v28-[0-9a-z]{6}$/);
  });
});

describe("the open project", () => {
  it("another project clears the thread, the held events and the operations, then loads its threads", async () => {
    bridge.on("list_chat_threads", (a) => (a.projectPath === Q ? [{ id: "q1", title: "Q", created: "", updated: "", message_count: 0 }] : []));
    chat().appendUserMessage({ role: "user", content: "q", ts: "t" });
    beginStream("s1", null);
    const key = chat().beginAiTransform("summarize", "Entire chapter", null);
    bindAiTransformStream("t1", key);
    bridge.emit("ai-stream-chunk", { id: "s1", delta: "The answer so" });
    bridge.emit("ai-stream-chunk", { id: "later", delta: "x" });
    await openProject(Q);
    // The reply streaming when the book was left is kept in its thread of that book, as far
    // as it came, marked as stopped.
    expect(written.map((w) => w.projectPath)).toEqual([P]);
    expect(written[0].thread.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "q"],
      ["ai-transform", ""],
      ["assistant", "The answer so\n\n[Stopped: the book was closed before the answer was complete.]"],
    ]);
    written = [];
    expect(chat().activeThreadId).toBeNull();
    expect(chat().messages).toEqual([]);
    expect(chat().streamingId).toBeNull();
    expect(chat().transformStreams).toEqual({});
    expect(heldStreamIds()).toEqual([]);
    expect(chat().threads.map((t) => t.id)).toEqual(["q1"]);
    // The old reply's end changes nothing and writes nothing into the new project.
    bridge.emit("ai-stream-end", { id: "s1" });
    bridge.emit("ai-stream-end", { id: "t1" });
    await flush();
    expect(written).toEqual([]);
  });

  it("a reply saves only into the project it began in", async () => {
    appendAssistantMessage(Q, { content: "wrong project" });
    await flush();
    expect(written).toEqual([]);
    expect(chat().messages).toEqual([]);
  });
});

describe("a thread reply that comes after another project opened", () => {
  const q1 = { id: "q1", title: "Q", created: "c", updated: "u", message_count: 2 };
  const fromP = { id: "q1", title: "From P", created: "c", updated: "u", messages: [{ role: "user", content: "from P", ts: "t" }] };

  // Each flow starts for P, its command's reply is held while Q opens, then answers. The
  // thread id is one Q's list also has, so a reply landing in Q would show.
  it.each([
    ["the thread list", "list_chat_threads", () => loadChatThreads(P), () => [{ ...q1, id: "p9", title: "P" }]],
    ["a thread opened", "read_chat_thread", () => selectChatThread(P, "q1"), () => fromP],
    ["a new thread", "write_chat_thread", () => createChatThread(P, "From P"), () => ({ ...fromP, id: "p2", messages: [] })],
    ["a rename", "write_chat_thread", () => renameChatThread(P, "q1", "From P"), () => fromP],
    ["a deletion", "delete_chat_thread", () => deleteChatThread(P, "q1"), () => null],
    [
      "a failed save",
      "write_chat_thread",
      async () => appendAssistantMessage(P, { content: "a" }),
      () => {
        throw "io: disk full";
      },
    ],
  ] as [string, string, () => Promise<unknown>, () => unknown][])(
    "%s for the old project changes nothing in the new project's chat",
    async (_name, command, start, answer) => {
      bridge.on("list_chat_threads", (a) => (a.projectPath === Q ? [q1] : []));
      bridge.on("read_chat_thread", () => ({ id: "q1", title: "Old", created: "c", updated: "u", messages: [] }));
      const previous = bridge.handlers.get(command);
      let release = () => {};
      bridge.on(command, (a) =>
        a.projectPath === P
          ? new Promise((resolve, reject) => {
              release = () => {
                try {
                  resolve(answer());
                } catch (err) {
                  reject(err);
                }
              };
            })
          : previous?.(a),
      );
      const done = start().catch(() => {});
      await flush();
      await openProject(Q);
      const before = { ...chat() };
      expect(before.threads).toEqual([q1]);
      release();
      await done;
      await flush();
      const after = chat();
      expect([after.projectPath, after.threads, after.activeThreadId, after.messages, after.error]).toEqual([
        Q,
        [q1],
        null,
        [],
        null,
      ]);
      expect(after.threads).toBe(before.threads);
    },
  );
});
