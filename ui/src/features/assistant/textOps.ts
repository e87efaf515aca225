// The eight one-shot text operations: the table, the slash commands, the passage and short
// context taken from the editor, and the run that streams the result into a card of the chat.
// Every cut counts code points, so none leaves half a surrogate pair.
import { BackendApi } from "../../base/backend";
import { errorText } from "../../base/bridge";
import { EditorStateCache } from "../../base/stores/editorStateCache";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { ModelChoice } from "../../base/types";
import { resolveActionModel } from "../models";
import { useChatStore, type SourceRange } from "../../base/stores/chatStore";
import { bindAiTransformStream } from "./actions";
import type { TranslationKey } from "../../i18n/en";
import { translate, type Placeholders } from "../../i18n/translate";

export type AiCommandId =
  | "rephrase"
  | "synonyms"
  | "expand"
  | "compress"
  | "fix_dialogue"
  | "change_tone"
  | "continue"
  | "summarize";

export interface AiCommand {
  id: AiCommandId;
  icon: string;
  label: TranslationKey;
  hint: TranslationKey;
  needsSelection: boolean;
}

export const AiCommands: readonly AiCommand[] = [
  { id: "rephrase", icon: "↻", label: "ai.command.rephrase", hint: "ai.commandHint.rephrase", needsSelection: true },
  { id: "synonyms", icon: "≈", label: "ai.command.synonyms", hint: "ai.commandHint.synonyms", needsSelection: true },
  { id: "expand", icon: "✦", label: "ai.command.expand", hint: "ai.commandHint.expand", needsSelection: true },
  { id: "compress", icon: "⤡", label: "ai.command.compress", hint: "ai.commandHint.compress", needsSelection: true },
  { id: "fix_dialogue", icon: "❝", label: "ai.command.fixDialogue", hint: "ai.commandHint.fixDialogue", needsSelection: true },
  { id: "change_tone", icon: "♪", label: "ai.command.changeTone", hint: "ai.commandHint.changeTone", needsSelection: true },
  { id: "continue", icon: "→", label: "ai.command.continue", hint: "ai.commandHint.continue", needsSelection: false },
  { id: "summarize", icon: "≡", label: "ai.command.summarize", hint: "ai.commandHint.summarize", needsSelection: false },
];

export function aiCommand(id: string | null | undefined): AiCommand | undefined {
  return AiCommands.find((c) => c.id === id);
}

export const FROM_CURSOR_LABEL = "From cursor";
export const ENTIRE_CHAPTER_LABEL = "Entire chapter";

/** A slash command and the rest of the text after it (trimmed), or none. */
export function parseSlashCommand(text: string): { command: AiCommand; rest: string } | null {
  const m = /^\/([A-Za-z_]+)(?:\s([\s\S]*))?$/.exec(text.trim());
  if (!m) return null;
  const command = aiCommand(m[1].toLowerCase());
  if (!command) return null;
  return { command, rest: (m[2] ?? "").trim() };
}

// --- code-point steps over UTF-16 text ---------------------------------------------------

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/** The position `n` code points before `pos` (not before 0). */
export function stepBack(text: string, pos: number, n: number): number {
  let p = pos;
  for (let i = 0; i < n && p > 0; i++) {
    p -= 1;
    if (p > 0 && isLow(text.charCodeAt(p)) && isHigh(text.charCodeAt(p - 1))) p -= 1;
  }
  return p;
}

/** The position `n` code points after `pos` (not past the end). */
export function stepForward(text: string, pos: number, n: number): number {
  let p = pos;
  for (let i = 0; i < n && p < text.length; i++) {
    p += 1;
    if (p < text.length && isLow(text.charCodeAt(p)) && isHigh(text.charCodeAt(p - 1))) p += 1;
  }
  return p;
}

export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

/** The first `n` code points of the text. */
export function firstCodePoints(text: string, n: number): string {
  return text.slice(0, stepForward(text, 0, n));
}

// --- context -----------------------------------------------------------------------------

export type ContextOperation = "synonyms" | "compress" | "rephrase" | "change_tone" | "fix_dialogue" | "expand";

const PARAGRAPH_LIMITS: Record<string, number> = { compress: 1200, rephrase: 1600, change_tone: 2000 };
const AROUND_LIMITS: Record<string, number> = { fix_dialogue: 1500, expand: 2200 };
const SENTENCE_ENDS = new Set([".", "!", "?", "…", "。", "！", "？"]);
const SENTENCE_TRAIL = new Set(['"', "“", "”", "„", "«", "»", "'", "‘", "’", "‚", ")", "]"]);
const SENTENCE_REACH = 180;
const SENTENCE_MAX = 600;

function aroundSelection(doc: string, from: number, to: number, before: number, after: number): string | null {
  const b = doc.slice(stepBack(doc, from, before), from).trim();
  const a = doc.slice(to, stepForward(doc, to, after)).trim();
  const parts: string[] = [];
  if (b) parts.push(`Before selection:\n${b}`);
  if (a) parts.push(`After selection:\n${a}`);
  return parts.length > 0 ? parts.join("\n\n") : null;
}

function nearbyParagraph(doc: string, from: number, to: number, limit: number): string | null {
  const separator = /\n\s*\n/g;
  let start = 0;
  let end = doc.length;
  for (let m = separator.exec(doc); m; m = separator.exec(doc)) {
    const mEnd = m.index + m[0].length;
    if (mEnd <= from) start = mEnd;
    else if (m.index >= to) {
      end = m.index;
      break;
    }
  }
  const paragraph = doc.slice(start, end).trim();
  if (paragraph && codePointLength(paragraph) <= limit) return `Nearby paragraph:\n${paragraph}`;
  const half = Math.floor(limit / 2);
  return aroundSelection(doc, from, to, half, half);
}

const isSpace = (ch: string) => /\s/.test(ch);

function sentenceAround(doc: string, from: number, to: number): string | null {
  let start = -1;
  for (let i = from - 1; i >= 0; i--) {
    const ch = doc[i];
    if (SENTENCE_ENDS.has(ch) || (ch === "\n" && i > 0 && doc[i - 1] === "\n")) {
      start = i + 1;
      break;
    }
  }
  if (start < 0) start = stepBack(doc, from, SENTENCE_REACH);
  let end = -1;
  for (let j = to; j < doc.length; j++) {
    const ch = doc[j];
    if (SENTENCE_ENDS.has(ch)) {
      end = j + 1;
      while (end < doc.length && (SENTENCE_TRAIL.has(doc[end]) || isSpace(doc[end]))) end++;
      break;
    }
    if (ch === "\n" && doc[j + 1] === "\n") {
      end = j;
      break;
    }
  }
  if (end < 0) end = stepForward(doc, to, SENTENCE_REACH);
  let sentence = doc.slice(start, end).trim();
  if (codePointLength(sentence) > SENTENCE_MAX) {
    sentence = doc.slice(stepBack(doc, from, SENTENCE_REACH), stepForward(doc, to, SENTENCE_REACH)).trim();
  }
  return sentence ? `Sentence:\n${sentence}` : null;
}

/** The short context an operation sends with the selected passage. */
export function commandContext(op: ContextOperation, doc: string, from: number, to: number): string | null {
  if (op === "synonyms") return sentenceAround(doc, from, to);
  if (op in PARAGRAPH_LIMITS) return nearbyParagraph(doc, from, to, PARAGRAPH_LIMITS[op]);
  const n = AROUND_LIMITS[op];
  return aroundSelection(doc, from, to, n, n);
}

export const CONTINUE_REACH = 5000;

/** The passage "continue" sends: the selection, else up to 5000 code points before the cursor. */
export function continuePassage(doc: string, from: number, to: number, head = to): string {
  if (from !== to) return doc.slice(from, to);
  const cursor = head === 0 ? doc.length : head;
  return doc.slice(stepBack(doc, cursor, CONTINUE_REACH), cursor).replace(/^\s+/, "");
}

// --- the run -----------------------------------------------------------------------------

export interface RunTransformOptions {
  modelOverride?: ModelChoice | null;
  instruction?: string | null;
  ensureLocalReady?: ((model: string) => Promise<boolean>) | null;
}

interface EditorLike {
  doc: { toString(): string };
  selection?: { main: { from: number; to: number; head: number } };
}

/** Starts an operation; gives the key of its card's message, or none when it did not start. */
export async function runTransform(id: AiCommandId, options: RunTransformOptions = {}): Promise<string | null> {
  const chat = useChatStore.getState();
  const fail = (text: string) => {
    useChatStore.getState().setError(text);
    return null;
  };
  const say = (key: TranslationKey, values?: Placeholders) => translate(useUiStore.getState().locale, key, values);
  chat.setError(null);
  const { project, activeFile } = useProjectStore.getState();
  if (!project) return fail(say("ai.openProjectFirst"));
  const resolved = resolveActionModel(useSettingsStore.getState().settings.ai, id, options.modelOverride ?? null);
  if (resolved.error !== undefined) return fail(resolved.error);
  if (!activeFile) return fail(say("ai.openChapterFirst"));
  const state = EditorStateCache.get(activeFile) as EditorLike | undefined;
  if (!state) return fail(say("ai.chapterNotLoaded"));
  const doc = state.doc.toString();
  const main = state.selection?.main ?? { from: doc.length, to: doc.length, head: doc.length };
  const selected = main.from !== main.to;
  const selectedText = doc.slice(main.from, main.to);
  const range: SourceRange | null = selected
    ? { source_file: activeFile, selection_from: main.from, selection_to: main.to }
    : null;

  let passage: string;
  let context: string | null = null;
  let label: string;
  if (id === "continue") {
    passage = continuePassage(doc, main.from, main.to, main.head);
    label = selected ? selectedText : FROM_CURSOR_LABEL;
  } else if (id === "summarize") {
    passage = doc;
    label = ENTIRE_CHAPTER_LABEL;
  } else {
    if (!selected) return fail(say("ai.needsSelection", { command: id }));
    passage = selectedText;
    context = commandContext(id, doc, main.from, main.to);
    label = selectedText;
  }
  if (passage.trim() === "") return fail(say("ai.notEnoughText"));
  const instruction = options.instruction?.trim();
  if (instruction) context = `${context ? `${context}\n\n` : ""}User instruction: ${instruction}`;

  if (resolved.provider === "gemma_local" && options.ensureLocalReady) {
    const ready = await options.ensureLocalReady(resolved.model);
    if (!ready) return null;
  }

  const key = useChatStore.getState().beginAiTransform(id, label, range);
  const request: Record<string, unknown> = { command: id, text: passage };
  if (context !== null) request.context = context;
  request.provider = resolved.provider;
  request.model = resolved.model;
  try {
    const streamId = await BackendApi.aiCommand(request);
    if (useChatStore.getState().projectPath !== project.path) return null;
    bindAiTransformStream(streamId, key);
  } catch (err) {
    useChatStore.getState().stopAiTransform(key);
    return fail(errorText(err));
  }
  return key;
}
