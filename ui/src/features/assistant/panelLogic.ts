// What the assistant panel sends: the context preamble in front of the author's text, the
// book overview when no chapter is open, and the history cut to its budget.
import { flattenChapters } from "../../base/stores/helpers";
import type { Project } from "../../base/types";
import type { ChatMessage } from "../../base/stores/chatStore";
import { codePointLength, firstCodePoints } from "./textOps";

export const OVERVIEW_BUDGET = 8000;
export const HISTORY_BUDGET = 48_000;
export const HISTORY_MESSAGE_COST = 200;
export const LOCAL_CHAPTER_LIMIT = 12_000;

/** Trimmed; longer than n code points: the first n, trailing white space removed, and "…". */
export function cutText(text: string, n: number): string {
  const t = text.trim();
  if (codePointLength(t) <= n) return t;
  return `${firstCodePoints(t, n).trimEnd()}…`;
}

const hasValue = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

/** The preamble without an open chapter: the book's details and as many chapters as fit. */
export function buildBookOverview(project: Project): string {
  const header = ["[Book overview — no chapter selected]"];
  const line = (label: string, value: unknown, limit?: number) => {
    if (hasValue(value)) header.push(`${label}: ${limit ? cutText(value, limit) : value}`);
  };
  line("Title", project.title);
  line("Author", project.author);
  line("Genre", project.genre);
  line("Logline", project.logline);
  line("POV", project.pov);
  line("Tense", project.tense);
  line("Description", project.description, 600);
  const headerBlock = header.join("\n");
  const chapters = flattenChapters(project.structure);
  if (chapters.length === 0) return [headerBlock, "Chapters: (none yet)"].join("\n\n");
  const heading = `Chapters (${chapters.length}):`;
  let remaining = OVERVIEW_BUDGET - codePointLength(`${headerBlock}\n\n${heading}`);
  const entries: string[] = [];
  for (let i = 0; i < chapters.length; i++) {
    const c = chapters[i];
    const lines = [`${i + 1}. ${c.title} [${c.status}]`];
    if (hasValue(c.synopsis)) lines.push(`   Synopsis: ${cutText(c.synopsis, 320)}`);
    const meta: string[] = [];
    if (hasValue(c.pov)) meta.push(`POV: ${c.pov}`);
    if (hasValue(c.beat)) meta.push(`Beat: ${c.beat}`);
    if (hasValue(c.purpose)) meta.push(`Purpose: ${cutText(c.purpose, 120)}`);
    if (meta.length > 0) lines.push(`   ${meta.join(" | ")}`);
    const entry = lines.join("\n");
    const cost = codePointLength(entry) + 1;
    if (cost > remaining) {
      entries.push(`… (${chapters.length - i} more chapters omitted to fit context)`);
      break;
    }
    remaining -= cost;
    entries.push(entry);
  }
  return [headerBlock, heading, entries.join("\n")].join("\n\n");
}

/** The newest messages whose costs fit the budget (the newest always), leading tool messages dropped. */
export function trimChatHistory<T extends { role: string; content?: string | null }>(messages: readonly T[]): T[] {
  const kept: T[] = [];
  let total = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    const cost = codePointLength(messages[i].content ?? "") + HISTORY_MESSAGE_COST;
    if (total + cost > HISTORY_BUDGET && kept.length > 0) break;
    total += cost;
    kept.push(messages[i]);
  }
  kept.reverse();
  let start = 0;
  while (start < kept.length && kept[start].role === "tool") start++;
  return kept.slice(start);
}

export interface ChatInMessage {
  role: string;
  content: string;
  tool_calls?: { id: string; name: string; arguments: string }[];
  tool_call_id?: string;
}

/** A stored message as the chat request takes it (absent fields left out). */
export function toChatInMessage(m: ChatMessage): ChatInMessage {
  const out: ChatInMessage = { role: m.role, content: m.content ?? "" };
  if (m.tool_calls && m.tool_calls.length > 0) {
    out.tool_calls = m.tool_calls.map((c) => ({ id: c.id, name: c.name, arguments: c.arguments }));
  }
  if (m.tool_call_id != null) out.tool_call_id = m.tool_call_id;
  return out;
}

export interface PreambleInput {
  text: string;
  provider: string;
  project: Project;
  /** The active chapter, when the active file is a chapter of the structure. */
  chapter: { title: string; file: string } | null;
  /** The chapter's current text (editor buffer, else the loaded text). */
  chapterText: string | undefined;
  selectionText: string | null;
}

/** The text sent for the author's text while the context toggle is on. */
export function withContextPreamble(input: PreambleInput): string {
  const { text, chapter } = input;
  if (!chapter) return `${buildBookOverview(input.project)}\n\n${text}`;
  const trimmed = (input.chapterText ?? "").trim();
  if (input.provider === "gemma_local" && trimmed !== "") {
    const truncated = codePointLength(trimmed) > LOCAL_CHAPTER_LIMIT;
    const body = truncated ? firstCodePoints(trimmed, LOCAL_CHAPTER_LIMIT).trimEnd() : trimmed;
    const lines = [
      `[Local context: current chapter "${chapter.title}" (${chapter.file})${truncated ? "; truncated" : ""}]`,
      "",
      "<chapter>",
      body,
      "</chapter>",
    ];
    if (input.selectionText) lines.push("", "<selection>", input.selectionText, "</selection>");
    lines.push("", text);
    return lines.join("\n");
  }
  return `[Context: currently reading chapter "${chapter.title}" (${chapter.file})]\n\n${text}`;
}
