// The assistant chat of the open project: its threads, the messages of the active thread,
// the reply being streamed and the text operations being streamed. The store is bound to one
// project at a time; a change of project clears the active thread, the held stream events and
// the running operations. It holds the data and its pure changes only: loading, saving and the
// stream's replay are the chat session's (`base/session/chatThreads`, `chatReplies`), which
// never save into a project other than the one a reply or operation began in.
import { create } from "zustand";
import {
  loadedMessage,
  newTransformKey,
  nowText,
  toolOutputText,
  type ChatMessage,
  type ChatThreadSummary,
  type SourceRange,
  type StreamingReply,
} from "./chatMessages";
import { clearHeldStreamEvents } from "./heldStreamEvents";

export * from "./chatMessages";
export * from "./heldStreamEvents";

export interface ChatState {
  /** The project the threads belong to (none before the first one is bound). */
  projectPath: string | null;
  threads: ChatThreadSummary[];
  activeThreadId: string | null;
  messages: ChatMessage[];
  streamingId: string | null;
  streaming: StreamingReply | null;
  /** Stream id of each running text operation → the key of the message it fills. */
  transformStreams: Record<string, string>;
  error: string | null;

  /** Binds the store to another project (or none): no threads, no thread, nothing held. */
  switchProject: (projectPath: string | null) => void;
  setThreads: (threads: ChatThreadSummary[]) => void;
  /** No active thread. */
  clearThread: () => void;
  /** The thread read from its file becomes the active one. */
  showThread: (id: string, messages: ChatMessage[]) => void;
  /** A thread just written goes first in the list and becomes the active one, empty. */
  addThread: (summary: ChatThreadSummary) => void;
  /** The active thread was written: its summary takes the written title and time. */
  threadSaved: (id: string, title: string, updated: string, messageCount: number) => void;
  retitleThread: (id: string, title: string, updated: string) => void;
  removeThread: (id: string) => void;
  appendUserMessage: (message: ChatMessage) => void;
  addAssistantMessage: (message: Omit<ChatMessage, "role" | "ts"> & { ts?: string }) => void;
  startStream: (id: string, trace?: string[] | null) => void;
  appendChunk: (id: string, delta: string) => void;
  appendToolCall: (id: string, call: { id: string; name: string; arguments: string }) => void;
  appendToolResult: (id: string, callId: string, output: unknown) => void;
  /** Turns the streamed reply into its messages; false when the id is not the reply streaming. */
  finishStream: (id: string) => boolean;
  failStream: (id: string, message: string) => void;
  /** Keeps the reply streaming so far as a message ending in `mark` (the writer left); false when none streams. */
  stopStream: (mark: string) => boolean;
  beginAiTransform: (command: string, selectionLabel: string, range: SourceRange | null) => string;
  attachAiTransformStream: (id: string, key: string) => void;
  appendAiTransformChunk: (id: string, delta: string) => void;
  /** Marks the operation's message finished; false when no operation has the id. */
  finishAiTransform: (id: string) => boolean;
  failAiTransform: (id: string, message: string) => void;
  /** Marks an operation's message finished without a result (its call failed). */
  stopAiTransform: (key: string) => void;
  /** Takes an operation's message out of the thread; false when there is none with the key. */
  dropAiTransform: (key: string) => boolean;
  setError: (error: string | null) => void;
}

export function initialChatState() {
  return {
    projectPath: null as string | null,
    threads: [] as ChatThreadSummary[],
    activeThreadId: null as string | null,
    messages: [] as ChatMessage[],
    streamingId: null as string | null,
    streaming: null as StreamingReply | null,
    transformStreams: {} as Record<string, string>,
    error: null as string | null,
  };
}

function withoutKey(map: Record<string, string>, id: string): Record<string, string> {
  const next = { ...map };
  delete next[id];
  return next;
}

export const useChatStore = create<ChatState>()((set, get) => {
  const guardStream = (id: string) => {
    const s = get();
    return s.streamingId === id && s.streaming !== null ? s.streaming : null;
  };

  return {
    ...initialChatState(),

    switchProject: (projectPath) => {
      set({ projectPath, threads: [], activeThreadId: null, messages: [], streaming: null, streamingId: null, transformStreams: {} });
      clearHeldStreamEvents();
    },

    setThreads: (threads) => set({ threads }),

    clearThread: () => set({ activeThreadId: null, messages: [], streaming: null, streamingId: null, transformStreams: {} }),

    showThread: (id, messages) =>
      set({
        activeThreadId: id,
        messages: messages.map(loadedMessage),
        streaming: null,
        streamingId: null,
        transformStreams: {},
        error: null,
      }),

    addThread: (summary) =>
      set((s) => ({
        threads: [summary, ...s.threads.filter((t) => t.id !== summary.id)],
        activeThreadId: summary.id,
        messages: [],
        streaming: null,
        streamingId: null,
        transformStreams: {},
        error: null,
      })),

    threadSaved: (id, title, updated, messageCount) =>
      set((cur) => ({
        threads: cur.threads.map((t) => (t.id === id ? { ...t, title, updated, message_count: messageCount } : t)),
      })),

    retitleThread: (id, title, updated) =>
      set((s) => ({ threads: s.threads.map((t) => (t.id === id ? { ...t, title, updated } : t)) })),

    removeThread: (id) =>
      set((s) => {
        const threads = s.threads.filter((t) => t.id !== id);
        return s.activeThreadId === id ? { threads, activeThreadId: null, messages: [] } : { threads };
      }),

    appendUserMessage: (message) => set((s) => ({ messages: [...s.messages, message], error: null })),

    addAssistantMessage: (message) => {
      const full: ChatMessage = { ...message, role: "assistant", ts: message.ts ?? nowText() };
      set((s) => ({ messages: [...s.messages, full], error: null }));
    },

    startStream: (id, trace) => {
      const streaming: StreamingReply = { content: "", toolCalls: [] };
      if (trace && trace.length > 0) streaming.trace = trace;
      set({ streamingId: id, streaming, error: null });
    },

    appendChunk: (id, delta) => {
      const cur = guardStream(id);
      if (!cur) return;
      set({ streaming: { ...cur, content: cur.content + delta } });
    },

    appendToolCall: (id, call) => {
      const cur = guardStream(id);
      if (!cur) return;
      set({ streaming: { ...cur, toolCalls: [...cur.toolCalls, { id: call.id, name: call.name, arguments: call.arguments }] } });
    },

    appendToolResult: (id, callId, output) => {
      const cur = guardStream(id);
      if (!cur) return;
      set({ streaming: { ...cur, toolCalls: cur.toolCalls.map((c) => (c.id === callId ? { ...c, output } : c)) } });
    },

    stopStream: (mark) => {
      const id = get().streamingId;
      const cur = id === null ? null : guardStream(id);
      if (id === null || !cur) return false;
      set({ streaming: { ...cur, content: cur.content === "" ? mark : `${cur.content}\n\n${mark}` } });
      return get().finishStream(id);
    },

    finishStream: (id) => {
      const cur = guardStream(id);
      if (!cur) return false;
      const ts = nowText();
      const assistant: ChatMessage = { role: "assistant", content: cur.content, ts };
      if (cur.toolCalls.length > 0) assistant.tool_calls = cur.toolCalls;
      if (cur.trace) assistant.trace = cur.trace;
      const tools: ChatMessage[] = cur.toolCalls.map((c) => ({
        role: "tool",
        content: toolOutputText(c.output),
        tool_call_id: c.id,
        ts,
      }));
      set((s) => ({ messages: [...s.messages, assistant, ...tools], streaming: null, streamingId: null }));
      return true;
    },

    failStream: (id, message) => {
      if (get().streamingId !== id) return;
      set({ streaming: null, streamingId: null, error: message });
    },

    beginAiTransform: (command, selectionLabel, range) => {
      const key = newTransformKey();
      const message: ChatMessage = {
        role: "ai-transform",
        content: "",
        command,
        selection: selectionLabel,
        streaming: true,
        ts: nowText(),
        key,
      };
      if (range) {
        message.source_file = range.source_file;
        message.selection_from = range.selection_from;
        message.selection_to = range.selection_to;
      }
      set((s) => ({ messages: [...s.messages, message], error: null }));
      return key;
    },

    attachAiTransformStream: (id, key) => set((s) => ({ transformStreams: { ...s.transformStreams, [id]: key } })),

    appendAiTransformChunk: (id, delta) => {
      const key = get().transformStreams[id];
      if (key === undefined) return;
      set((s) => ({ messages: s.messages.map((m) => (m.key === key ? { ...m, content: m.content + delta } : m)) }));
    },

    finishAiTransform: (id) => {
      const key = get().transformStreams[id];
      if (key === undefined) return false;
      set((s) => ({
        messages: s.messages.map((m) => (m.key === key ? { ...m, streaming: false } : m)),
        transformStreams: withoutKey(s.transformStreams, id),
      }));
      return true;
    },

    failAiTransform: (id, message) => {
      const key = get().transformStreams[id];
      if (key === undefined) return;
      set((s) => ({
        messages: s.messages.map((m) => (m.key === key ? { ...m, streaming: false } : m)),
        transformStreams: withoutKey(s.transformStreams, id),
        error: message,
      }));
    },

    stopAiTransform: (key) =>
      set((s) => ({ messages: s.messages.map((m) => (m.key === key ? { ...m, streaming: false } : m)) })),

    dropAiTransform: (key) => {
      const s = get();
      const index = s.messages.findIndex((m) => m.key === key && m.role === "ai-transform");
      if (index < 0) return false;
      set({ messages: s.messages.filter((_, i) => i !== index) });
      return true;
    },

    setError: (error) => set({ error }),
  };
});

/** True while a chat reply or any text operation streams. */
export function chatBusy(s: Pick<ChatState, "streamingId" | "transformStreams" | "messages">): boolean {
  return s.streamingId !== null || Object.keys(s.transformStreams).length > 0 || s.messages.some((m) => m.streaming === true);
}
