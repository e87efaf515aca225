// The settings screen's drafts: what the screen edits before Save, taken from the stored
// settings and the open book.
import type { AppSettings, ModelChoice, Project, ProjectSettings } from "../../base/types";
import type { TranslationKey } from "../../i18n";

export const DEFAULT_LOCAL_MODEL = "gemma4-auto-local";
export const APPEARANCE_KEYS = [
  "theme",
  "interface_scale",
  "editor_font_family",
  "font_size",
  "line_height",
  "paragraph_spacing",
  "paragraph_indent",
  "text_align",
] as const;
export type Appearance = Pick<AppSettings, (typeof APPEARANCE_KEYS)[number]>;

export const PANEL_KEYS = ["show_ai_panel", "show_revision_panel", "show_history_panel", "show_codex_panel"] as const;
export const STATUS_KEYS = [
  "show_status_word_count",
  "show_status_final_chapter_count",
  "show_status_word_goal",
  "show_status_glossary_button",
  "show_status_shortcuts_button",
] as const;
export const SWITCH_LABEL_KEYS: Record<(typeof PANEL_KEYS)[number] | (typeof STATUS_KEYS)[number], TranslationKey> = {
  show_ai_panel: "settings.showAiPanel",
  show_revision_panel: "settings.showRevisionPanel",
  show_history_panel: "settings.showHistoryPanel",
  show_codex_panel: "settings.showCodexPanel",
  show_status_word_count: "settings.showStatusWordCount",
  show_status_final_chapter_count: "settings.showStatusFinalChapterCount",
  show_status_word_goal: "settings.showStatusWordGoal",
  show_status_glossary_button: "settings.showStatusGlossaryButton",
  show_status_shortcuts_button: "settings.showStatusShortcutsButton",
};

/** The drafts of the settings held by the screen (everything but the book). */
export type Drafts = AppSettings & {
  defaultModel: ModelChoice | null;
  actionModels: Record<string, ModelChoice>;
  extractMode: string;
  promptCaching: boolean;
};
export type SetDraft = <K extends keyof Drafts>(key: K, value: Drafts[K]) => void;

export interface BookDrafts {
  title: string;
  author: string;
  description: string;
  language: string;
  lockFinal: boolean;
  goal: string;
}
export type BookField = keyof BookDrafts;

export function draftsOf(s: AppSettings): Drafts {
  const ai = s.ai;
  return {
    ...s,
    defaultModel: ai.default_model ?? null,
    actionModels: { ...(ai.action_models ?? {}) },
    extractMode: ai.extract_mode,
    promptCaching: ai.prompt_caching,
  };
}

export function bookDraftsOf(p: Project, settings: ProjectSettings): BookDrafts {
  return {
    title: p.title ?? "",
    author: p.author ?? "",
    description: p.description ?? "",
    language: p.language || "en",
    lockFinal: !!settings.lock_final_chapters,
    goal: String(settings.goal_words ?? ""),
  };
}

export function appearanceOf(s: Appearance): Appearance {
  const out = {} as Record<string, unknown>;
  for (const k of APPEARANCE_KEYS) out[k] = s[k];
  return out as Appearance;
}
