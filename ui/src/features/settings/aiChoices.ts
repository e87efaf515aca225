// What the AI section offers: the catalogue's models usable with the saved keys and the
// keys typed on this screen, without the large local models, grouped by provider.
import type { ModelChoice } from "../../base/types";
import type { TranslationKey } from "../../i18n";
import { AiCommands } from "../assistant";
import { availableModels, groupModelsByProvider, ModelCatalogue, providerLabel, PROVIDERS } from "../models";

export { providerLabel };

/** The providers that need a key, in the order they are listed everywhere. */
export const KEYED_PROVIDERS = PROVIDERS.filter((p) => p.requiresKey);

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

export function offeredModelGroups(savedKeys: Record<string, string>, typedKeys: Record<string, string>): ModelGroup[] {
  const keys: Record<string, string> = { ...savedKeys };
  for (const [provider, text] of Object.entries(typedKeys)) {
    if (text.trim() !== "") keys[provider] = text;
  }
  const rows = availableModels(keys).filter((m) => !m.advanced);
  return groupModelsByProvider(rows).map((g) => ({
    provider: g.provider,
    label: providerLabel(g.provider),
    models: g.models.map((m) => ({ provider: m.provider, model: m.id, label: m.label })),
  }));
}

/** Whether the local model's enable, disable and delete buttons can act. */
export const LOCAL_MODEL_CONTROLS_READY = true;

/** The local models the screen offers: the catalogue's local rows without the large ones. */
export const LOCAL_MODEL_CHOICES = ModelCatalogue.filter((m) => m.provider === "gemma_local" && !m.advanced);

/** The notes of the offered local models, as dictionary keys; the catalogue's notes are English. */
export const LOCAL_MODEL_NOTE_KEYS: Readonly<Record<string, TranslationKey>> = {
  "gemma4-auto-local": "settings.localNoteAuto",
  "gemma4-e2b-it-local": "settings.localNoteE2b",
  "gemma4-e4b-it-local": "settings.localNoteE4b",
};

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

/** The per-action rows: the writing commands (labels are translation keys), then the extraction tools. */
export const WRITING_COMMAND_ROWS: readonly { key: string; label: TranslationKey; tooltip?: TranslationKey }[] = [
  { key: "chat", label: "settings.assistantChat" },
  ...AiCommands.map((c) => ({ key: c.id, label: c.label as TranslationKey })),
];
export const EXTRACTION_TOOL_ROWS: readonly { key: string; label: TranslationKey; tooltip: TranslationKey }[] = [
  { key: "extract", label: "settings.extractionRuns", tooltip: "settings.extractionRunsHint" },
  { key: "codex_extract", label: "settings.mergeDuplicates", tooltip: "settings.mergeDuplicatesHint" },
];
