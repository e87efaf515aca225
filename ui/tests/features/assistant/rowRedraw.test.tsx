// A chunk that streams into the chat draws only the row it changes: the rows of a long thread
// above it are not drawn again. The message rows are counted as they are drawn.
import { act, cleanup, render, screen } from "@testing-library/react";
import { memo, type ComponentProps, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { AiPanel } from "../../../src/features/assistant/AiPanel";
import { clearHeldStreamEvents, initialChatState, useChatStore, type ChatMessage } from "../../../src/base/stores/chatStore";
import { beginStream } from "../../../src/base/session/chatReplies";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { setUpAssistantWithKey } from "../../support/assistant";
import { chapter, project, resetStores } from "../../support/reset";

const drawn: number[] = [];

vi.mock("../../../src/features/assistant/MessageViews", async (importOriginal) => {
  const original = await importOriginal<typeof import("../../../src/features/assistant/MessageViews")>();
  const inner = (original.ChatMessageView as unknown as { type: (p: ComponentProps<typeof original.ChatMessageView>) => ReactNode })
    .type;
  const Counted = memo(function Counted(props: ComponentProps<typeof original.ChatMessageView>) {
    drawn.push(props.index);
    return inner(props);
  });
  return { ...original, ChatMessageView: Counted };
});

const P = "/books/one";
const FILE = "chapters/a.md";

function thread(): ChatMessage[] {
  const messages: ChatMessage[] = [];
  for (let n = 0; n < 10; n++) {
    messages.push({ role: "user", content: `Question ${n}`, ts: "t" });
    const call = { id: `c${n}`, name: "read_chapter", arguments: `{"file":"chapters/${n}.md"}` };
    messages.push({ role: "assistant", content: `**Answer** ${n} with \`code\`\n- a\n- b`, ts: "t", tool_calls: [call] });
    messages.push({ role: "tool", content: `output ${n}`, tool_call_id: call.id, ts: "t" });
  }
  messages.push({ role: "ai-transform", content: "Word", command: "continue", selection: "From cursor", streaming: true, ts: "t", key: "op" });
  return messages;
}

describe("drawing a long thread while a reply streams", () => {
  let bridge: FakeBridge;

  beforeEach(async () => {
    resetStores();
    clearHeldStreamEvents();
    bridge = installBridge();
    bridge.on("list_chat_threads", () => [{ id: "t", title: "Long", created: "c", updated: "u", message_count: 31 }]);
    setUpAssistantWithKey();
    useProjectStore.getState().setProject(project(P, [chapter(FILE, "Arrival")]));
    await flush();
    useChatStore.setState({ ...initialChatState(), projectPath: P, activeThreadId: "t", messages: thread(), transformStreams: { "op-1": "op" } });
  });

  afterEach(() => cleanup());

  it("an operation's chunk draws its card alone", async () => {
    render(<AiPanel />);
    await act(() => flush());
    expect(new Set(drawn).size).toBe(31);
    drawn.length = 0;
    act(() => bridge.emit("ai-stream-chunk", { id: "op-1", delta: " more" }));
    act(() => bridge.emit("ai-stream-chunk", { id: "op-1", delta: " words" }));
    expect(screen.getByTestId("ai-transform-result").textContent).toBe("Word more words");
    expect(drawn).toEqual([30, 30]);
  });

  it("an operation's finished lines stay one untouched block while its last line grows", async () => {
    render(<AiPanel />);
    await act(() => flush());
    act(() => bridge.emit("ai-stream-chunk", { id: "op-1", delta: " one.\n\nTwo" }));
    const card = screen.getByTestId("ai-transform-result");
    const settled = card.querySelector(".ai-transform-settled");
    expect(settled?.textContent).toBe("Word one.\n\n");
    const text = settled?.firstChild;
    act(() => bridge.emit("ai-stream-chunk", { id: "op-1", delta: " and" }));
    act(() => bridge.emit("ai-stream-chunk", { id: "op-1", delta: " three" }));
    expect(card.querySelector(".ai-transform-settled")).toBe(settled);
    expect(settled?.firstChild).toBe(text);
    expect(settled?.textContent).toBe("Word one.\n\n");
    expect(card.textContent).toBe("Word one.\n\nTwo and three");
    act(() => bridge.emit("ai-stream-chunk", { id: "op-1", delta: ".\nFour" }));
    expect(card.querySelector(".ai-transform-settled")?.textContent).toBe("Word one.\n\nTwo and three.\n");
    expect(card.textContent).toBe("Word one.\n\nTwo and three.\nFour");
  });

  it("a chat reply's chunk draws none of the thread's rows", async () => {
    useChatStore.setState({ transformStreams: {}, messages: thread().slice(0, 30) });
    render(<AiPanel />);
    await act(() => flush());
    act(() => beginStream("chat-1", ["Search"]));
    drawn.length = 0;
    act(() => bridge.emit("ai-stream-chunk", { id: "chat-1", delta: "It rains." }));
    act(() => bridge.emit("ai-stream-chunk", { id: "chat-1", delta: " Still." }));
    expect(screen.getByTestId("ai-streaming").textContent).toContain("It rains. Still.");
    expect(drawn).toEqual([]);
  });
});
