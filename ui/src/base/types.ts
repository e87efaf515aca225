// The records the page exchanges with the back end, as far as the page's own logic reads
// them. Fields the page only passes along are kept as they arrive.

export type ChapterStatus = "draft" | "revised" | "final";

export interface ChapterNode {
  type: "chapter";
  title: string;
  file: string;
  status: ChapterStatus;
  synopsis: string;
  pov: string;
  setting: string;
  tags: string[];
  notes: string;
  needs_work: boolean;
  revision_round: number;
  timeline: string;
  characters: string[];
  purpose: string;
  codex_refs: string[];
  codex_link_ignores?: string[];
  annotations: unknown[];
  tension?: number | null;
  threads?: string[];
  thread_suggestions?: unknown[];
  beat?: string | null;
  story_date?: string | null;
}

export interface PartNode {
  type: "part";
  title: string;
  children: StructureNode[];
}

export type StructureNode = ChapterNode | PartNode;

export interface Project {
  path: string;
  title: string;
  author?: string;
  description?: string;
  language?: string;
  notes?: string;
  structure: StructureNode[];
  [key: string]: unknown;
}

export interface ProjectEntry {
  path: string;
  title: string;
  [key: string]: unknown;
}

export interface ProjectSettings {
  goal_words: number;
  lock_final_chapters: boolean;
  [key: string]: unknown;
}

export interface WritingDayStats {
  words_written: number;
  goal_words: number;
  sessions: number;
}

export interface WritingStats {
  days: Record<string, WritingDayStats>;
  last_edited_chapter?: string | null;
  last_edited_at?: string | null;
}

export interface CodexEntry {
  id: string;
  kind: string;
  name: string;
  aliases?: string[];
  tags?: string[];
  body?: string;
  [key: string]: unknown;
}

export interface ModelChoice {
  provider: string;
  model: string;
}

export interface AiSettings {
  api_keys: Record<string, string>;
  default_model: ModelChoice;
  action_models: Record<string, ModelChoice>;
  extract_mode: string;
  prompt_caching: boolean;
  [key: string]: unknown;
}

export type ThemeName = "parchment" | "midnight" | "veyra";
export type InterfaceScale = "compact" | "comfortable" | "large";

export interface AppSettings {
  theme: string;
  ai: AiSettings;
  font_size: number;
  interface_scale: string;
  glass_effects: boolean;
  auto_save_ms: number;
  smart_quotes: boolean;
  typewriter_scroll: boolean;
  editor_font_family: string;
  paragraph_indent: boolean;
  paragraph_spacing: string;
  line_height: string;
  text_align: string;
  show_ai_panel: boolean;
  show_revision_panel: boolean;
  show_history_panel: boolean;
  show_codex_panel: boolean;
  show_status_word_count: boolean;
  show_status_final_chapter_count: boolean;
  show_status_word_goal: boolean;
  show_status_glossary_button: boolean;
  show_status_shortcuts_button: boolean;
  custom_beat_frameworks: unknown[];
  pdf_page_size: string;
  [key: string]: unknown;
}

export interface FileChange {
  kind: string;
  paths: string[];
}

export interface ProjectFileChangedPayload {
  changes: FileChange[];
}

export interface SearchOptions {
  case_sensitive: boolean;
  whole_word: boolean;
  regex: boolean;
}

export interface SearchHit {
  file: string;
  line: number;
  col: number;
  match_start: number;
  match_end: number;
  /** The stretch of the hit's line its row draws (the line's start, or a little before the match). */
  preview: string;
  /** The text of the match, as the chapter held it when the search ran. */
  matched?: string;
  /** Bytes from the line start to the preview's start (none: the preview starts the line). */
  preview_col?: number;
}

/**
 * A chapter a replace names apart from the others: unreadable, or its old text could not be
 * kept first (both left as they were); or another program wrote to it while the replace ran
 * (the replace's text is in the chapter, the other program's kept apart, as `error` says).
 */
export type UnchangedReason = "unreadable" | "backup_failed" | "write_failed";

export interface UnchangedChapter {
  file: string;
  reason: UnchangedReason;
  error: string;
}

export interface ReplaceReport {
  files_changed: number;
  replacements: number;
  per_file: [string, number][];
  /** Absent when every chapter of the scope could be changed. */
  unchanged?: UnchangedChapter[];
  /**
   * Chapters another program wrote to while the replace wrote them (counted among those
   * changed): the snapshot that holds the other text, or (none kept) where that text is.
   */
  changed_elsewhere?: ChangedElsewhere[];
}

export interface ChangedElsewhere {
  file: string;
  stamp: string | null;
  error: string | null;
}

export type ReplaceScope = { kind: "all" } | { kind: "files"; files: string[] };

/** What an export or a compiled manuscript answers. */
export interface ExportReply {
  /** The written file. */
  path: string;
  /** Characters the PDF draws as "\uFFFD", no font having them, each once; empty for other formats. */
  missing_characters: string[];
}
