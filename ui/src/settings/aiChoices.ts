// What the AI section offers. The model catalogue, the local model's readiness and the
// assistant's command list belong to the assistant, which is not part of the page yet:
// until it is, no model is offered and the local model buttons stay disabled.
import type { ModelChoice } from "../app/types";

export interface KeyedProvider {
  id: string;
  label: string;
  color: string;
}

/** The providers that need a key, in the order they are listed everywhere. */
export const KEYED_PROVIDERS: readonly KeyedProvider[] = [
  { id: "anthropic", label: "Anthropic", color: "#D97706" },
  { id: "openai", label: "OpenAI", color: "#10B981" },
  { id: "gemini", label: "Google", color: "#3B82F6" },
  { id: "xai", label: "xAI", color: "#64748B" },
  { id: "cohere", label: "Cohere", color: "#14B8A6" },
  { id: "groq", label: "Groq", color: "#F97316" },
];

export function providerLabel(id: string): string {
  if (id === "gemma_local") return "Local Gemma";
  return KEYED_PROVIDERS.find((p) => p.id === id)?.label ?? id;
}

export interface OfferedModel {
  provider: string;
  model: string;
  label: string;
}
export interface ModelGroup {
  provider: string;
  label: string;
  models: OfferedModel[];
}

/** The models offered for the saved and typed keys, grouped by provider (none for now). */
export function offeredModelGroups(_savedKeys: Record<string, string>, _typedKeys: Record<string, string>): ModelGroup[] {
  return [];
}

/** Whether the local model's enable, disable and delete buttons can act. */
export const LOCAL_MODEL_CONTROLS_READY = false;

export const DEFAULT_SELECT_VALUE = "__default__";

export function choiceValue(choice: ModelChoice | null | undefined): string {
  return choice ? `${choice.provider}::${choice.model}` : "";
}

/** The empty option and "__default__" give none; anything else splits at the first "::". */
export function parseChoiceValue(value: string): ModelChoice | null {
  if (value === "" || value === DEFAULT_SELECT_VALUE) return null;
  const at = value.indexOf("::");
  if (at < 0) return null;
  return { provider: value.slice(0, at), model: value.slice(at + 2) };
}

/** The per-action rows: the writing commands, then the extraction tools. */
export const WRITING_COMMAND_ROWS: readonly { key: string; label: string; tooltip?: string }[] = [
  { key: "chat", label: "Assistant chat" },
];
export const EXTRACTION_TOOL_ROWS: readonly { key: string; label: string; tooltip: string }[] = [
  { key: "extract", label: "Extraction runs", tooltip: "Digest, codex and thread extraction over the chapters." },
  { key: "codex_extract", label: "Merge duplicates", tooltip: "Consolidate duplicate codex candidates in the review." },
];
