import { EditorSelection, EditorState } from "@codemirror/state";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorStateCache } from "../../../src/base/stores/editorStateCache";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { ChapterNode, ModelChoice } from "../../../src/base/types";
import { AiPanel } from "../../../src/features/assistant/AiPanel";
import { clearHeldStreamEvents, initialChatState, useChatStore, type ChatMessage } from "../../../src/base/stores/chatStore";
import {
  AssistantMarkdown,
  ChatMessageView,
  ToolCallCard,
  parseAssistantMarkdown,
  parseSpans,
  toolArgumentSummary,
  toolOutputsOf,
} from "../../../src/features/assistant/MessageViews";
import { buildBookOverview, trimChatHistory, withContextPreamble } from "../../../src/features/assistant/panelLogic";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { setUpAssistantWithKey } from "../../support/assistant";
import { chapter, project, resetStores } from "../../support/reset";

afterEach(() => cleanup());

describe("trimChatHistory", () => {
  const msg = (role: string, n: number) => ({ role, content: "x".repeat(n) });

  it("keeps the newest messages whose costs fit 48,000", () => {
    const history = Array.from({ length: 200 }, (_, i) => msg(i % 2 ? "assistant" : "user", 100));
    const kept = trimChatHistory(history);
    expect(kept).toHaveLength(160);
    expect(kept[kept.length - 1]).toBe(history[199]);
  });

  it("always keeps the newest, even past the budget, and drops leading tool messages", () => {
    expect(trimChatHistory([msg("user", 10), msg("user", 60_000)])).toHaveLength(1);
    const kept = trimChatHistory([msg("user", 47_500), msg("tool", 10), msg("tool", 10), msg("user", 10)]);
    expect(kept.map((m) => m.role)).toEqual(["user"]);
    expect(trimChatHistory([{ role: "user" }, { role: "assistant", content: null }])).toHaveLength(2);
  });
});

const ch = (i: number, extra: Partial<ChapterNode> = {}): ChapterNode => ({
  ...chapter(`chapters/${i}.md`, `Chapter ${i}`),
  synopsis: "s".repeat(400),
  pov: "Mara",
  purpose: "p".repeat(200),
  ...extra,
});

describe("buildBookOverview", () => {
  it("writes the book's lines and the chapters with their details", () => {
    const p = project("/b", [{ type: "part", title: "One", children: [ch(1, { beat: "Hook", status: "final" })] }], {
      title: "Book",
      author: "Ann",
      genre: "Fantasy",
      description: `  ${"d".repeat(700)}  `,
    });
    const text = buildBookOverview(p);
    const lines = text.split("\n");
    expect(lines.slice(0, 5)).toEqual(["[Book overview — no chapter selected]", "Title: Book", "Author: Ann", "Genre: Fantasy", `Description: ${"d".repeat(600)}…`]);
    expect(text).toContain(
      `\n\nChapters (1):\n\n1. Chapter 1 [final]\n   Synopsis: ${"s".repeat(320)}…\n   POV: Mara | Beat: Hook | Purpose: ${"p".repeat(120)}…`,
    );
    expect(buildBookOverview(project("/b", [], { title: "B" }))).toBe("[Book overview — no chapter selected]\nTitle: B\n\nChapters: (none yet)");
  });

  it("stops at 8000 characters and says how many chapters were left out", () => {
    const p = project("/b", Array.from({ length: 60 }, (_, i) => ch(i + 1)), { title: "Book" });
    const text = buildBookOverview(p);
    const shown = (text.match(/^\d+\. Chapter/gm) ?? []).length;
    expect(shown).toBeGreaterThan(5);
    expect(shown).toBeLessThan(60);
    expect(text.endsWith(`… (${60 - shown} more chapters omitted to fit context)`)).toBe(true);
    expect(text.length - `\n… (${60 - shown} more chapters omitted to fit context)`.length).toBeLessThanOrEqual(8000);
  });
});

describe("context preamble", () => {
  const p = project("/b", [chapter("chapters/a.md", "Arrival")], { title: "Book" });
  const base = { text: "Why?", project: p, chapter: { title: "Arrival", file: "chapters/a.md" }, selectionText: null };

  it("names the chapter for a cloud model", () => {
    expect(withContextPreamble({ ...base, provider: "anthropic", chapterText: "x" })).toBe(
      '[Context: currently reading chapter "Arrival" (chapters/a.md)]\n\nWhy?',
    );
  });

  it("sends a local model the chapter cut to 12,000 characters, marked truncated, and the selection", () => {
    const text = `  ${"a".repeat(11_999)} ${"b".repeat(8000)}`;
    const out = withContextPreamble({ ...base, provider: "gemma_local", chapterText: text, selectionText: "sel" });
    expect(out).toBe(
      `[Local context: current chapter "Arrival" (chapters/a.md); truncated]\n\n<chapter>\n${"a".repeat(11_999)}\n</chapter>\n\n<selection>\nsel\n</selection>\n\nWhy?`,
    );
    expect(withContextPreamble({ ...base, provider: "gemma_local", chapterText: "short" })).toBe(
      '[Local context: current chapter "Arrival" (chapters/a.md)]\n\n<chapter>\nshort\n</chapter>\n\nWhy?',
    );
  });

  it("gives the book overview without a chapter", () => {
    expect(withContextPreamble({ ...base, provider: "anthropic", chapter: null, chapterText: undefined })).toBe(
      `${buildBookOverview(p)}\n\nWhy?`,
    );
  });
});

describe("AssistantMarkdown", () => {
  it.each([
    ["1) x\n2) y", [{ kind: "numbers", items: ["x", "y"] }]],
    ["7. a\n9. b", [{ kind: "numbers", items: ["a", "b"] }]],
    ["* x\n- y", [{ kind: "bullets", items: ["x", "y"] }]],
    ["**b** x", [{ kind: "paragraph", text: "**b** x" }]],
    ["one\r\ntwo\rthree\n\n  \nfour\n- item", [{ kind: "paragraph", text: "one\ntwo\nthree" }, { kind: "paragraph", text: "four" }, { kind: "bullets", items: ["item"] }]],
  ])("%j", (text, blocks) => {
    expect(parseAssistantMarkdown(text)).toEqual(blocks);
  });

  it.each([
    ["**b** x", [{ kind: "bold", text: "b" }, { kind: "text", text: " x" }]],
    ["a `code` b", [{ kind: "text", text: "a " }, { kind: "code", text: "code" }, { kind: "text", text: " b" }]],
    ["a `co\nde` b", [{ kind: "text", text: "a `co\nde` b" }]],
    ["__x y__ and ** no**", [{ kind: "bold", text: "x y" }, { kind: "text", text: " and ** no**" }]],
    // Each span closes at its first closing marker.
    ["**A** and **B**", [{ kind: "bold", text: "A" }, { kind: "text", text: " and " }, { kind: "bold", text: "B" }]],
    ["**Sam** met __Kate__, then **the long road**.", [
      { kind: "bold", text: "Sam" }, { kind: "text", text: " met " }, { kind: "bold", text: "Kate" },
      { kind: "text", text: ", then " }, { kind: "bold", text: "the long road" }, { kind: "text", text: "." },
    ]],
    ["**a*b** and **c**d**", [{ kind: "bold", text: "a*b" }, { kind: "text", text: " and " }, { kind: "bold", text: "c" }, { kind: "text", text: "d**" }]],
  ])("spans of %j", (text, spans) => {
    expect(parseSpans(text)).toEqual(spans);
  });

  it("puts the trailing element after the last item, and shows markup as text", () => {
    const { container } = render(<AssistantMarkdown content={"para\n\n- a\n- <b>b</b>"} trailing={<i data-testid="cursor" />} />);
    const last = container.querySelectorAll("li")[1];
    expect(last.textContent).toBe("<b>b</b>");
    expect(last.querySelector("[data-testid=cursor]")).not.toBeNull();
    expect(container.querySelector("b")).toBeNull();
  });
});

describe("tool cards and messages", () => {
  it.each([
    ['{"file":"a.md","limit":3,"all":true}', 'file: "a.md", limit: 3, all: true'],
    ["{}", ""],
    ["not json", "not json"],
    ["[1,2]", "[1,2]"],
  ])("summary of %s", (args, summary) => {
    expect(toolArgumentSummary(args)).toBe(summary);
  });

  it("a card without output pulses and reads pending; one with an object output shows it indented", async () => {
    const user = userEvent.setup();
    const { rerender, container } = render(<ToolCallCard call={{ id: "c", name: "list_chapters", arguments: "{}" }} />);
    expect(screen.queryByText(/\(/)).toBeNull();
    await user.click(screen.getByRole("button"));
    expect(screen.getByText("(pending…)")).toBeInTheDocument();
    rerender(<ToolCallCard call={{ id: "c", name: "list_chapters", arguments: "{}", output: { a: 1 } }} />);
    expect(container.querySelector(".tool-card-output")?.textContent).toBe('{\n  "a": 1\n}');
  });

  it("an answer that used two tools names both and takes the outputs from the tool messages", () => {
    const m: ChatMessage = {
      role: "assistant",
      content: "Answer.",
      ts: "t",
      trace: ["ignored when tools were used"],
      tool_calls: [
        { id: "c1", name: "search_book", arguments: '{"query":"x"}' },
        { id: "c2", name: "get_chapter_metadata", arguments: "{}", output: "own" },
      ],
    };
    render(<ChatMessageView message={m} index={0} toolOutputs={new Map([["c1", "from tool message"]])} />);
    expect(screen.getByText("Veyra · used search_book, get_chapter_metadata")).toBeInTheDocument();
    expect(screen.getAllByTestId("tool-card")).toHaveLength(2);
    fireEvent.click(screen.getByText("search_book"));
    expect(screen.getByText("from tool message")).toBeInTheDocument();
  });

  it("gives back the same outputs map until a tool message's output changes, comes or goes", () => {
    const ask = (content: string): ChatMessage => ({ role: "user", content, ts: "t" });
    const tool = (id: string, content: string): ChatMessage => ({ role: "tool", content, tool_call_id: id, ts: "t" });
    const card = (content: string): ChatMessage => ({ role: "ai-transform", content, command: "continue", streaming: true, ts: "t", key: "k" });
    const base = [ask("q"), tool("c1", "one"), tool("c2", "two"), card("Word")];
    const first = toolOutputsOf(base);
    expect([...first]).toEqual([
      ["c1", "one"],
      ["c2", "two"],
    ]);
    const same: ChatMessage[][] = [[...base.slice(0, 3), card("Word more")], [...base, ask("next")], base.map((m) => ({ ...m }))];
    for (const messages of same) expect(toolOutputsOf(messages, first)).toBe(first);
    const changed: ChatMessage[][] = [
      [ask("q"), tool("c1", "one"), tool("c2", "other")],
      [ask("q"), tool("c1", "one")],
      [...base, tool("c3", "three")],
      [ask("q"), tool("c1", "one"), tool("c3", "two")],
    ];
    for (const messages of changed) {
      const next = toolOutputsOf(messages, first);
      expect(next).not.toBe(first);
      expect([...next]).toEqual(messages.filter((m) => m.role === "tool").map((m) => [m.tool_call_id, m.content]));
    }
  });

  it("names the tools an answer used in the window's language", () => {
    act(() => useUiStore.getState().setLocale("de"));
    try {
      const m: ChatMessage = { role: "assistant", content: "", ts: "t", tool_calls: [{ id: "c1", name: "search_book", arguments: "{}" }] };
      render(<ChatMessageView message={m} index={0} toolOutputs={new Map()} />);
      expect(screen.getByText("Veyra · nutzte search_book")).toBeInTheDocument();
    } finally {
      act(() => useUiStore.getState().setLocale("en"));
    }
  });

  it("labels an answer with its trace when it used no tools", () => {
    render(<ChatMessageView message={{ role: "assistant", content: "", ts: "t", trace: ["Active chapter", "Search"] }} index={0} toolOutputs={new Map()} />);
    expect(screen.getByText("Veyra · Active chapter, Search")).toBeInTheDocument();
  });
});

describe("AiPanel", () => {
  let bridge: FakeBridge;
  const P = "/books/one";
  const FILE = "chapters/a.md";

  beforeEach(async () => {
    resetStores();
    useChatStore.setState(initialChatState());
    clearHeldStreamEvents();
    bridge = installBridge();
    bridge.on("list_chat_threads", () => []);
    bridge.on("write_chat_thread", (a) => ({ ...(a.thread as object), updated: "u" }));
    bridge.on("cancel_chat", () => null);
    setUpAssistantWithKey();
    useProjectStore.getState().setProject(project(P, [chapter(FILE, "Arrival")]));
    EditorStateCache.set(FILE, EditorState.create({ doc: "The chapter text.", selection: EditorSelection.single(4, 11) }));
    await flush();
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("asks to open a project without one", () => {
    useProjectStore.setState({ project: null });
    render(<AiPanel />);
    expect(screen.getByText("Open a project to use the AI tab.")).toBeInTheDocument();
  });

  it("sends the first message in a new thread named after it, with the chapter preamble, and streams the answer", async () => {
    const user = userEvent.setup();
    bridge.on("ai_chat", () => ({ kind: "stream", id: "chat-1", trace: ["Active chapter"] }));
    render(<AiPanel />);
    await act(() => flush());
    await user.type(screen.getByPlaceholderText("Ask Veyra…"), "What happens here?{Enter}");
    await act(() => flush());
    const written = bridge.callsOf("write_chat_thread")[0].args.thread as { title: string };
    expect(written.title).toBe("What happens here?");
    expect(bridge.callsOf("ai_chat")[0].args).toEqual({
      projectPath: P,
      messages: [{ role: "user", content: '[Context: currently reading chapter "Arrival" (chapters/a.md)]\n\nWhat happens here?' }],
      provider: "anthropic",
      model: "claude-sonnet-5",
      activeContext: { userText: "What happens here?", activeFile: FILE, activeTitle: "Arrival", activeText: "The chapter text." },
    });
    expect(screen.getByPlaceholderText("Streaming...")).toBeDisabled();
    expect(screen.getByLabelText("New chat")).toBeDisabled();
    act(() => bridge.emit("ai-stream-chunk", { id: "chat-1", delta: "It rains." }));
    expect(screen.getByText("Veyra · Active chapter")).toBeInTheDocument();
    await user.click(screen.getByText(/Stop/));
    expect(bridge.callsOf("cancel_chat")[0].args).toEqual({ id: "chat-1" });
    act(() => bridge.emit("ai-stream-end", { id: "chat-1" }));
    await act(() => flush());
    const saved = bridge.callsOf("write_chat_thread").at(-1)?.args.thread as { messages: { role: string; content: string }[] };
    expect(saved.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "What happens here?"],
      ["assistant", "It rains."],
    ]);
    expect(screen.getByPlaceholderText("Ask Veyra…")).not.toBeDisabled();
  });

  it("shows a failure in the error bar for six seconds", async () => {
    bridge.on("ai_chat", () => Promise.reject("api error: anthropic api 401 Unauthorized: {}"));
    bridge.on("write_chat_thread", (a) => a.thread);
    render(<AiPanel />);
    await act(() => flush());
    fireEvent.change(screen.getByPlaceholderText("Ask Veyra…"), { target: { value: "Hi" } });
    vi.useFakeTimers();
    fireEvent.click(screen.getByLabelText("Send"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByRole("alert").textContent).toContain("api error: anthropic api 401 Unauthorized: {}");
    await act(() => vi.advanceTimersByTimeAsync(5900));
    expect(screen.queryByRole("alert")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a slash command runs the operation with its instruction and sends no chat message", async () => {
    const user = userEvent.setup();
    bridge.on("ai_command", () => "ai-1");
    render(<AiPanel />);
    await act(() => flush());
    await user.type(screen.getByPlaceholderText("Ask Veyra…"), "/rephrase tighter{Enter}");
    await act(() => flush());
    expect(bridge.callsOf("ai_chat")).toEqual([]);
    expect(bridge.callsOf("ai_command")[0].args).toMatchObject({ command: "rephrase", text: "chapter" });
    expect(screen.getByTestId("ai-transform-card").textContent).toContain('"chapter"');
    expect(screen.getByPlaceholderText("Rephrase…")).toHaveValue("");
  });

  describe("the model picker names the model the chat uses", () => {
    const useModels = (default_model: ModelChoice, chat?: ModelChoice) => {
      const s = useSettingsStore.getState().settings;
      useSettingsStore.setState({ settings: { ...s, ai: { ...s.ai, default_model, action_models: chat ? { chat } : {} } } });
    };
    const pickerText = () => document.querySelector(".ai-picker-label")!.textContent;

    it("the chat's own cloud model over a local default, and Send goes to it", async () => {
      useModels({ provider: "gemma_local", model: "gemma4-auto-local" }, { provider: "anthropic", model: "claude-sonnet-5" });
      bridge.on("ai_chat", () => ({ kind: "direct", message: { role: "assistant", content: "Yes." } }));
      render(<AiPanel />);
      await act(() => flush());
      expect(pickerText()).toBe("Claude Sonnet 5");
      await userEvent.setup().type(screen.getByPlaceholderText("Ask Veyra…"), "Hi{Enter}");
      await act(() => flush());
      expect(bridge.callsOf("ai_chat")[0].args).toMatchObject({ provider: "anthropic", model: "claude-sonnet-5" });
      expect(bridge.callsOf("local_ai_model_status")).toEqual([]);
    });

    it("the chat's local model over a cloud default, with a failed readiness check shown", async () => {
      useModels({ provider: "anthropic", model: "claude-sonnet-5" }, { provider: "gemma_local", model: "gemma4-e2b-it-local" });
      bridge.on("local_ai_model_status", () => Promise.reject("local runtime: status unavailable"));
      render(<AiPanel />);
      await act(() => flush());
      expect(pickerText()).toBe("Gemma · on this device");
      expect(bridge.callsOf("local_ai_model_status")[0].args).toMatchObject({ model: "gemma4-e2b-it-local" });
      await waitFor(() => expect(screen.getByTestId("local-inline-status")).toHaveTextContent("local runtime: status unavailable"));
    });

    it("an override wins over the chat's model", async () => {
      useModels({ provider: "gemma_local", model: "gemma4-auto-local" }, { provider: "anthropic", model: "claude-sonnet-5" });
      render(<AiPanel />);
      await act(() => flush());
      const user = userEvent.setup();
      await user.click(screen.getByTitle("Choose model"));
      await user.click(screen.getByRole("menuitem", { name: /Gemma 4 E4B Local/ }));
      expect(pickerText()).toBe("Gemma · on this device");
      await user.click(screen.getByTitle("Choose model"));
      await user.click(screen.getByRole("menuitem", { name: "Reset to default" }));
      expect(pickerText()).toBe("Claude Sonnet 5");
    });
  });

  it("a direct answer is appended with its trace", async () => {
    const user = userEvent.setup();
    bridge.on("ai_chat", () => ({ kind: "direct", message: { role: "assistant", content: "The chapter has 3 words.", trace: ["Exact count"] } }));
    render(<AiPanel />);
    await act(() => flush());
    await user.type(screen.getByPlaceholderText("Ask Veyra…"), "How many words?{Enter}");
    await act(() => flush());
    expect(screen.getByText("Veyra · Exact count")).toBeInTheDocument();
    expect(screen.getByText("The chapter has 3 words.")).toBeInTheDocument();
  });
});
