import { create } from "zustand";
import { readLastTheme, DEFAULT_THEME } from "../appearance";
import type { AppSettings } from "../types";

export function defaultAppSettings(): AppSettings {
  return {
    theme: readLastTheme() ?? DEFAULT_THEME,
    ai: {
      api_keys: {},
      default_model: { provider: "gemma_local", model: "gemma4-auto-local" },
      action_models: {},
      extract_mode: "unified",
      prompt_caching: true,
    },
    font_size: 18,
    interface_scale: "comfortable",
    glass_effects: true,
    auto_save_ms: 800,
    smart_quotes: true,
    typewriter_scroll: true,
    editor_font_family: "literata",
    paragraph_indent: false,
    paragraph_spacing: "small",
    line_height: "normal",
    text_align: "left",
    show_ai_panel: true,
    show_revision_panel: true,
    show_history_panel: true,
    show_codex_panel: true,
    show_status_word_count: true,
    show_status_final_chapter_count: true,
    show_status_word_goal: true,
    show_status_glossary_button: true,
    show_status_shortcuts_button: true,
    custom_beat_frameworks: [],
    pdf_page_size: "us-letter",
  };
}

export interface SettingsState {
  settings: AppSettings;
  setSettings: (settings: AppSettings) => void;
}

export const useSettingsStore = create<SettingsState>()((set) => ({
  settings: defaultAppSettings(),
  setSettings: (settings) => set({ settings }),
}));
