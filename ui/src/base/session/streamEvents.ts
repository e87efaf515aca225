// The five stream events of the assistant, routed into the chat store for the whole life of
// the window. A text operation bound to the id comes first, then the chat reply being
// received; events of an id nobody has bound yet are held until it is bound.
import { listen } from "../bridge";
import { useProjectStore } from "../stores/projectStore";
import { holdStreamEvent, useChatStore } from "../stores/chatStore";
import { endAiTransform, endStream } from "./chatReplies";
import { bindChatProject } from "./chatThreads";

interface ChunkPayload {
  id: string;
  delta: string;
}
interface ToolCallPayload {
  id: string;
  call_id: string;
  name: string;
  arguments: string;
}
interface ToolResultPayload {
  id: string;
  call_id: string;
  output: unknown;
}
interface EndPayload {
  id: string;
}
interface ErrorPayload {
  id: string;
  message: string;
}

const chat = () => useChatStore.getState();
const openPath = () => useProjectStore.getState().project?.path ?? null;
const boundToTransform = (id: string) => chat().transformStreams[id] !== undefined;
const isChat = (id: string) => chat().streamingId === id;

export function onStreamChunk(p: ChunkPayload): void {
  if (boundToTransform(p.id)) chat().appendAiTransformChunk(p.id, p.delta);
  else if (isChat(p.id)) chat().appendChunk(p.id, p.delta);
  else holdStreamEvent(p.id, { kind: "chunk", delta: p.delta });
}

export function onStreamToolCall(p: ToolCallPayload): void {
  if (boundToTransform(p.id)) return;
  const call = { id: p.call_id, name: p.name, arguments: p.arguments };
  if (isChat(p.id)) chat().appendToolCall(p.id, call);
  else holdStreamEvent(p.id, { kind: "tool-call", call });
}

export function onStreamToolResult(p: ToolResultPayload): void {
  if (boundToTransform(p.id)) return;
  if (isChat(p.id)) chat().appendToolResult(p.id, p.call_id, p.output);
  else holdStreamEvent(p.id, { kind: "tool-result", callId: p.call_id, output: p.output });
}

export function onStreamEnd(p: EndPayload): void {
  const path = openPath();
  if (boundToTransform(p.id)) {
    if (path !== null) endAiTransform(path, p.id);
  } else if (isChat(p.id)) {
    if (path !== null) endStream(path, p.id);
  } else holdStreamEvent(p.id, { kind: "end" });
}

export function onStreamError(p: ErrorPayload): void {
  if (boundToTransform(p.id)) chat().failAiTransform(p.id, p.message);
  else if (isChat(p.id)) chat().failStream(p.id, p.message);
  else holdStreamEvent(p.id, { kind: "error", message: p.message });
}

let registered = false;

/** Listens to the stream events once; a second call does nothing. */
export function registerAiStreamListeners(): void {
  if (registered) return;
  registered = true;
  const on = <T,>(name: string, handler: (p: T) => void) =>
    listen<T>(name, (p) => {
      if (p && typeof p === "object") handler(p);
    }).catch((err) => console.warn(`[Tamsel:chat] could not listen to ${name}`, err));
  void on<ChunkPayload>("ai-stream-chunk", onStreamChunk);
  void on<ToolCallPayload>("ai-stream-tool-call", onStreamToolCall);
  void on<ToolResultPayload>("ai-stream-tool-result", onStreamToolResult);
  void on<EndPayload>("ai-stream-end", onStreamEnd);
  void on<ErrorPayload>("ai-stream-error", onStreamError);
  followOpenProject();
}

/** Binds the chat store to the open project whenever another one (or none) opens. */
function followOpenProject(): void {
  let last = openPath();
  if (last !== null) void bindChatProject(last).catch(() => {});
  useProjectStore.subscribe((s) => {
    const path = s.project?.path ?? null;
    if (path === last) return;
    last = path;
    void bindChatProject(path).catch((err) => console.warn("[Tamsel:chat] could not load the chat threads", err));
  });
}

/** Lets a test register the listeners again on a fresh bridge. */
export function resetStreamListenersForTests(): void {
  registered = false;
}
