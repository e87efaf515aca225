// The assistant chat's records as the views and the thread files hold them, and the small
// pure helpers that make and convert them.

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
export function newTransformKey(): string {
  transformKeyCounter += 1;
  return `tx-${Date.now().toString(36)}-${transformKeyCounter}`;
}

export const nowText = () => new Date().toISOString();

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
export function loadedMessage(m: ChatMessage): ChatMessage {
  const out: ChatMessage = { ...m, content: m.content ?? "" };
  if (out.role === "ai-transform") {
    out.key = newTransformKey();
    out.streaming = false;
  }
  return out;
}
