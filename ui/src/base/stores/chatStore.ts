// The assistant chat of the open project: its threads, the messages of the active thread,
// the reply being streamed and the text operations being streamed. The store is bound to one
// project at a time; a change of project clears the active thread, the held stream events and
// the running operations, and nothing is ever saved into a project other than the one a reply
// or operation began in.
import { create } from "zustand";
import { BackendApi } from "../backend";
import { errorText } from "../bridge";
import { useProjectStore } from "./projectStore";

export type ChatRole = "user" | "assistant" | "tool" | "ai-transform";

export interface ToolCallRecord {
  id: string;
  name: string;
  /** The call's JSON arguments as the model sent them. */
  arguments: string;
  /** Any JSON value; absent while the tool runs. */
  output?: unknown;
}

export interface ChatMessage {
  role: ChatRole;
  content: string;
  ts: string;
  tool_calls?: ToolCallRecord[];
  tool_call_id?: string;
  trace?: string[];
  command?: string;
  selection?: string;
  source_file?: string;
  selection_from?: number;
  selection_to?: number;
  /** In memory only: a text operation that is still receiving its result. */
  streaming?: boolean;
  /** In memory only: the stable key of a text operation's message. */
  key?: string;
}

export interface ChatThreadSummary {
  id: string;
  title: string;
  created: string;
  updated: string;
  message_count: number;
}

export interface ChatThread {
  id: string;
  title: string;
  created: string;
  updated: string;
  messages: ChatMessage[];
}

export interface StreamingReply {
  content: string;
  toolCalls: ToolCallRecord[];
  trace?: string[];
}

export interface SourceRange {
  source_file: string;
  selection_from: number;
  selection_to: number;
}

export type HeldEvent =
  | { kind: "chunk"; delta: string }
  | { kind: "tool-call"; call: { id: string; name: string; arguments: string } }
  | { kind: "tool-result"; callId: string; output: unknown }
  | { kind: "end" }
  | { kind: "error"; message: string };

export const HOLD_MAX_AGE_MS = 30_000;
export const HOLD_MAX_IDS = 16;
export const SAVE_FAILED_PREFIX = "Failed to save thread: ";

// Stream events whose id nobody has bound yet: id → first arrival and the events in order.
// A Map keeps insertion order, so the first entry is the oldest.
const pendingStreamEvents = new Map<string, { at: number; events: HeldEvent[] }>();

/** Holds an event for an id nobody has bound: old entries go first, then the oldest beyond 16. */
export function holdStreamEvent(id: string, event: HeldEvent, now = Date.now()): void {
  for (const [key, entry] of pendingStreamEvents) {
    if (now - entry.at > HOLD_MAX_AGE_MS) pendingStreamEvents.delete(key);
  }
  while (pendingStreamEvents.size > HOLD_MAX_IDS) {
    const oldest = pendingStreamEvents.keys().next().value as string;
    pendingStreamEvents.delete(oldest);
  }
  const entry = pendingStreamEvents.get(id);
  if (entry) entry.events.push(event);
  else pendingStreamEvents.set(id, { at: now, events: [event] });
}

/** Removes and hands back the events held for the id, in arrival order. */
export function takeHeldEvents(id: string): HeldEvent[] {
  const entry = pendingStreamEvents.get(id);
  if (!entry) return [];
  pendingStreamEvents.delete(id);
  return entry.events;
}

export function heldStreamIds(): string[] {
  return [...pendingStreamEvents.keys()];
}

export function clearHeldStreamEvents(): void {
  pendingStreamEvents.clear();
}

function randomBase36(length: number): string {
  let out = "";
  for (let i = 0; i < length; i++) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

/** A new thread's id: the time in milliseconds in base 36, "-", six random base-36 characters. */
export function newChatThreadId(now = Date.now()): string {
  return `${now.toString(36)}-${randomBase36(6)}`;
}

let transformKeyCounter = 0;
function newTransformKey(): string {
  transformKeyCounter += 1;
  return `tx-${Date.now().toString(36)}-${transformKeyCounter}`;
}

const nowText = () => new Date().toISOString();

function openProjectPath(): string | null {
  return useProjectStore.getState().project?.path ?? null;
}

/** A tool's output as a tool message's content: a text as it is, anything else as JSON. */
export function toolOutputText(output: unknown): string {
  if (typeof output === "string") return output;
  if (output === undefined) return "null";
  return JSON.stringify(output) ?? "null";
}

/** The message as the thread file keeps it: only the stored fields, absent ones left out. */
export function storedMessage(m: ChatMessage): Record<string, unknown> {
  const out: Record<string, unknown> = { role: m.role, content: m.content ?? "", ts: m.ts };
  if (m.tool_calls && m.tool_calls.length > 0) {
    out.tool_calls = m.tool_calls.map((c) => {
      const call: Record<string, unknown> = { id: c.id, name: c.name, arguments: c.arguments };
      if (c.output !== undefined && c.output !== null) call.output = c.output;
      return call;
    });
  }
  if (m.tool_call_id != null) out.tool_call_id = m.tool_call_id;
  if (m.command != null) out.command = m.command;
  if (m.selection != null) out.selection = m.selection;
  if (m.source_file != null) out.source_file = m.source_file;
  if (m.selection_from != null) out.selection_from = m.selection_from;
  if (m.selection_to != null) out.selection_to = m.selection_to;
  if (m.trace && m.trace.length > 0) out.trace = m.trace;
  return out;
}

/** A message read from a thread file, made ready for the views. */
function loadedMessage(m: ChatMessage): ChatMessage {
  const out: ChatMessage = { ...m, content: m.content ?? "" };
  if (out.role === "ai-transform") {
    out.key = newTransformKey();
    out.streaming = false;
  }
  return out;
}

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

  bindProject: (projectPath: string | null) => Promise<void>;
  loadThreads: (projectPath: string) => Promise<void>;
  selectThread: (projectPath: string, id: string | null) => Promise<void>;
  createThread: (projectPath: string, title?: string) => Promise<string>;
  renameThread: (projectPath: string, id: string, title: string) => Promise<void>;
  deleteThread: (projectPath: string, id: string) => Promise<void>;
  appendUserMessage: (message: ChatMessage) => void;
  appendAssistantMessage: (projectPath: string, message: Omit<ChatMessage, "role" | "ts"> & { ts?: string }) => void;
  beginStream: (id: string, trace?: string[] | null) => void;
  appendChunk: (id: string, delta: string) => void;
  appendToolCall: (id: string, call: { id: string; name: string; arguments: string }) => void;
  appendToolResult: (id: string, callId: string, output: unknown) => void;
  endStream: (projectPath: string, id: string) => void;
  failStream: (id: string, message: string) => void;
  beginAiTransform: (command: string, selectionLabel: string, range: SourceRange | null) => string;
  bindAiTransformStream: (id: string, key: string) => void;
  appendAiTransformChunk: (id: string, delta: string) => void;
  endAiTransform: (projectPath: string, id: string) => void;
  failAiTransform: (id: string, message: string) => void;
  /** Marks an operation's message finished without a result (its call failed). */
  stopAiTransform: (key: string) => void;
  removeAiTransform: (projectPath: string, key: string) => void;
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
  /** Writes the active thread; only into the project the store is bound to. */
  const saveActiveThread = async (projectPath: string): Promise<void> => {
    const s = get();
    const id = s.activeThreadId;
    if (id === null || projectPath !== s.projectPath) return;
    const summary = s.threads.find((t) => t.id === id);
    const messages = s.messages;
    const thread = {
      id,
      title: summary?.title || "Chat",
      created: summary?.created || nowText(),
      updated: nowText(),
      messages: messages.map(storedMessage),
    };
    try {
      const written = (await BackendApi.writeChatThread(projectPath, thread)) as ChatThread;
      set((cur) => ({
        threads: cur.threads.map((t) =>
          t.id === id ? { ...t, title: written.title, updated: written.updated, message_count: messages.length } : t,
        ),
      }));
    } catch (err) {
      if (get().projectPath === projectPath) set({ error: SAVE_FAILED_PREFIX + errorText(err) });
    }
  };

  const replayHeld = (id: string) => {
    for (const e of takeHeldEvents(id)) {
      const st = get();
      switch (e.kind) {
        case "chunk":
          st.appendChunk(id, e.delta);
          break;
        case "tool-call":
          st.appendToolCall(id, e.call);
          break;
        case "tool-result":
          st.appendToolResult(id, e.callId, e.output);
          break;
        case "end": {
          const path = openProjectPath();
          if (path !== null) st.endStream(path, id);
          break;
        }
        case "error":
          st.failStream(id, e.message);
          break;
      }
    }
  };

  const guardStream = (id: string) => {
    const s = get();
    return s.streamingId === id && s.streaming !== null ? s.streaming : null;
  };

  return {
    ...initialChatState(),

    bindProject: async (projectPath) => {
      const s = get();
      if (s.projectPath === projectPath) return;
      set({ projectPath, threads: [], activeThreadId: null, messages: [], streaming: null, streamingId: null, transformStreams: {} });
      clearHeldStreamEvents();
      if (projectPath !== null) await get().loadThreads(projectPath);
    },

    loadThreads: async (projectPath) => {
      const threads = (await BackendApi.listChatThreads(projectPath)) as ChatThreadSummary[];
      if (get().projectPath !== projectPath) return;
      set({ threads });
    },

    selectThread: async (projectPath, id) => {
      if (id === null) {
        set({ activeThreadId: null, messages: [], streaming: null, streamingId: null, transformStreams: {} });
        return;
      }
      const thread = (await BackendApi.readChatThread(projectPath, id)) as ChatThread;
      if (get().projectPath !== projectPath) return;
      set({
        activeThreadId: id,
        messages: (thread.messages ?? []).map(loadedMessage),
        streaming: null,
        streamingId: null,
        transformStreams: {},
        error: null,
      });
    },

    createThread: async (projectPath, title) => {
      const now = nowText();
      const thread = { id: newChatThreadId(), title: title?.trim() || "New chat", created: now, updated: now, messages: [] };
      const written = (await BackendApi.writeChatThread(projectPath, thread)) as ChatThread;
      if (get().projectPath !== projectPath) return written.id;
      const summary: ChatThreadSummary = {
        id: written.id,
        title: written.title,
        created: written.created,
        updated: written.updated,
        message_count: 0,
      };
      set((s) => ({
        threads: [summary, ...s.threads.filter((t) => t.id !== summary.id)],
        activeThreadId: summary.id,
        messages: [],
        streaming: null,
        streamingId: null,
        transformStreams: {},
        error: null,
      }));
      return summary.id;
    },

    renameThread: async (projectPath, id, title) => {
      const thread = (await BackendApi.readChatThread(projectPath, id)) as ChatThread;
      const next = { ...thread, title: title.trim() || thread.title, messages: (thread.messages ?? []).map(storedMessage) };
      const written = (await BackendApi.writeChatThread(projectPath, next)) as ChatThread;
      if (get().projectPath !== projectPath) return;
      set((s) => ({
        threads: s.threads.map((t) => (t.id === id ? { ...t, title: written.title, updated: written.updated } : t)),
      }));
    },

    deleteThread: async (projectPath, id) => {
      await BackendApi.deleteChatThread(projectPath, id);
      if (get().projectPath !== projectPath) return;
      set((s) => {
        const threads = s.threads.filter((t) => t.id !== id);
        return s.activeThreadId === id ? { threads, activeThreadId: null, messages: [] } : { threads };
      });
    },

    appendUserMessage: (message) => set((s) => ({ messages: [...s.messages, message], error: null })),

    appendAssistantMessage: (projectPath, message) => {
      if (projectPath !== get().projectPath) return;
      const full: ChatMessage = { ...message, role: "assistant", ts: message.ts ?? nowText() };
      set((s) => ({ messages: [...s.messages, full], error: null }));
      void saveActiveThread(projectPath);
    },

    beginStream: (id, trace) => {
      const streaming: StreamingReply = { content: "", toolCalls: [] };
      if (trace && trace.length > 0) streaming.trace = trace;
      set({ streamingId: id, streaming, error: null });
      replayHeld(id);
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

    endStream: (projectPath, id) => {
      const cur = guardStream(id);
      if (!cur) return;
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
      void saveActiveThread(projectPath);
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

    bindAiTransformStream: (id, key) => {
      set((s) => ({ transformStreams: { ...s.transformStreams, [id]: key } }));
      for (const e of takeHeldEvents(id)) {
        const st = get();
        if (e.kind === "chunk") st.appendAiTransformChunk(id, e.delta);
        else if (e.kind === "end") {
          const path = openProjectPath();
          if (path !== null) st.endAiTransform(path, id);
        } else if (e.kind === "error") st.failAiTransform(id, e.message);
      }
    },

    appendAiTransformChunk: (id, delta) => {
      const key = get().transformStreams[id];
      if (key === undefined) return;
      set((s) => ({ messages: s.messages.map((m) => (m.key === key ? { ...m, content: m.content + delta } : m)) }));
    },

    endAiTransform: (projectPath, id) => {
      const key = get().transformStreams[id];
      if (key === undefined) return;
      set((s) => ({
        messages: s.messages.map((m) => (m.key === key ? { ...m, streaming: false } : m)),
        transformStreams: withoutKey(s.transformStreams, id),
      }));
      void saveActiveThread(projectPath);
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

    removeAiTransform: (projectPath, key) => {
      const s = get();
      const index = s.messages.findIndex((m) => m.key === key && m.role === "ai-transform");
      if (index < 0) return;
      set({ messages: s.messages.filter((_, i) => i !== index) });
      void saveActiveThread(projectPath);
    },

    setError: (error) => set({ error }),
  };
});

/** True while a chat reply or any text operation streams. */
export function chatBusy(s: Pick<ChatState, "streamingId" | "transformStreams" | "messages">): boolean {
  return s.streamingId !== null || Object.keys(s.transformStreams).length > 0 || s.messages.some((m) => m.streaming === true);
}
