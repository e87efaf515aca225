// One entry per back-end command. Each sends exactly its argument keys and hands back the
// reply (or the rejection: the error's display text).
import { invoke } from "./bridge";
import { trackFileWork } from "./session/fileProgress";
import { shell } from "./shell";
import type {
  AppSettings,
  CodexEntry,
  ExportReply,
  Project,
  ProjectEntry,
  ProjectSettings,
  ReplaceReport,
  ReplaceScope,
  SearchHit,
  SearchOptions,
  StructureNode,
  WritingStats,
} from "./types";

/** Joins a project path and a project-relative file with "/" unless the path already ends in a separator. */
export function joinProjectPath(projectPath: string, file: string): string {
  if (projectPath.endsWith("/") || projectPath.endsWith("\\")) return projectPath + file;
  return `${projectPath}/${file}`;
}

export interface ProjectMetadataUpdate {
  title?: string;
  author?: string;
  description?: string;
  language?: string;
  notes?: string;
  beatsFramework?: string | null;
}

export interface CreateProjectInput {
  parent_dir: string;
  title: string;
  author?: string;
  language?: string;
  genre?: string;
  logline?: string;
  target_word_count?: number | null;
  pov?: string;
  tense?: string;
}

/** The reply of the estimate commands (dollar totals are null where the model has no price). */
export interface ExtractCostEstimate {
  call_count: number;
  total_usd_low: number | null;
  total_usd_high: number | null;
}

export interface ImportEpubInput {
  epub_path: string;
  parent_dir: string;
  title_override: string | null;
  author_override: string | null;
  excluded_indices?: number[];
}

// Leaves out the keys the caller did not give (so the back end sees them as absent).
function defined<T extends object>(o: T): Partial<T> {
  const out: Partial<T> = {};
  for (const [k, v] of Object.entries(o)) if (v !== undefined) (out as Record<string, unknown>)[k] = v;
  return out;
}

export const BackendApi = {
  // Chapters (subsystem 3).
  openProject: (path: string) => invoke<Project>("open_project", { path }),
  // A project.json that cannot be read: which file, why, and the kept copy (null: none).
  inspectProjectFile: (path: string) =>
    invoke<{ file: string; error: string; copy: string | null } | null>("inspect_project_file", { path }),
  // Writes project.json again from the kept copy or the chapter files; the damaged file stays.
  recoverProject: (path: string) =>
    invoke<{ damaged_copy: string; source: "copy" | "chapters" }>("recover_project", { path }),
  // A long chapter's read or save shows its progress in the status bar after a second.
  readChapter: (projectPath: string, file: string) =>
    trackFileWork("read", file, invoke<string>("read_chapter", { projectPath, path: joinProjectPath(projectPath, file) })),
  // Every chapter's words, counted by the back end: { file: words } (unreadable ones left out).
  countChapterWords: (projectPath: string) =>
    invoke<Record<string, number>>("count_chapter_words", { projectPath }),
  // `base` names the text the edit was made from (chapterTextHash): a file holding another
  // text is kept in the history first, and the page told (chapter-changed-elsewhere).
  saveChapter: (projectPath: string, file: string, content: string, base?: string) =>
    trackFileWork(
      "save",
      file,
      invoke<string>("save_chapter", {
        projectPath,
        path: joinProjectPath(projectPath, file),
        content,
        ...(base === undefined ? {} : { base }),
      }),
    ),
  createChapter: (projectPath: string, title: string, after: string | null) =>
    invoke<{ project: Project; file: string }>("create_chapter", { projectPath, title, after }),
  deleteChapter: (projectPath: string, file: string) =>
    invoke<Project>("delete_chapter", { projectPath, file }),
  setChapterStatus: (projectPath: string, file: string, status: string) =>
    invoke<Project>("set_chapter_status", { projectPath, file, status }),
  renameChapter: (projectPath: string, file: string, newTitle: string) =>
    invoke<Project>("rename_chapter", { projectPath, file, newTitle }),
  reorderStructure: (projectPath: string, newStructure: StructureNode[]) =>
    invoke<Project>("reorder_structure", { projectPath, newStructure }),
  updateProjectMetadata: (projectPath: string, update: ProjectMetadataUpdate) =>
    invoke<Project>("update_project_metadata", { projectPath, ...defined(update) }),
  updateChapterMetadata: (projectPath: string, file: string, patch: object) =>
    invoke<Project>("update_chapter_metadata", { projectPath, file, patch }),
  updateCorkboardLayout: (projectPath: string, layout: object) =>
    invoke<Project>("update_corkboard_layout", { projectPath, layout }),
  updateProjectCollections: (projectPath: string, collections: unknown[]) =>
    invoke<Project>("update_project_collections", { projectPath, collections }),
  searchProject: (projectPath: string, query: string, options: SearchOptions) =>
    invoke<SearchHit[]>("search_project", { projectPath, query, options }),
  replaceProject: (
    projectPath: string,
    query: string,
    replacement: string,
    options: SearchOptions,
    scope: ReplaceScope,
  ) => invoke<ReplaceReport>("replace_project", { projectPath, query, replacement, options, scope }),
  replaceOneMatch: (
    projectPath: string,
    file: string,
    matchStart: number,
    matchEnd: number,
    expected: string,
    replacement: string,
  ) =>
    invoke<null>("replace_one_match", { projectPath, file, matchStart, matchEnd, expected, replacement }),
  listSnapshots: (projectPath: string, file: string) =>
    invoke<unknown[]>("list_snapshots", { projectPath, file }),
  readSnapshot: (projectPath: string, file: string, stamp: string) =>
    invoke<string>("read_snapshot", { projectPath, file, stamp }),
  restoreSnapshot: (projectPath: string, file: string, stamp: string) =>
    invoke<string>("restore_snapshot", { projectPath, file, stamp }),
  listCodexEntries: (projectPath: string) =>
    invoke<CodexEntry[]>("list_codex_entries", { projectPath }),
  readCodexEntry: (projectPath: string, id: string) =>
    invoke<CodexEntry>("read_codex_entry", { projectPath, id }),
  createCodexEntry: (projectPath: string, kind: string, name: string) =>
    invoke<CodexEntry>("create_codex_entry", { projectPath, kind, name }),
  updateCodexEntry: (projectPath: string, id: string, patch: object, body: string | null) =>
    invoke<CodexEntry>("update_codex_entry", { projectPath, id, patch, body }),
  deleteCodexEntry: (projectPath: string, id: string) =>
    invoke<null>("delete_codex_entry", { projectPath, id }),

  // Threads.
  applyThreadSuggestions: (project_path: string, file: string, names: string[]) =>
    invoke<null>("apply_thread_suggestions", { args: { project_path, file, names } }),
  dismissThreadSuggestions: (project_path: string, file: string, names: string[]) =>
    invoke<null>("dismiss_thread_suggestions", { args: { project_path, file, names } }),
  applyThreadSuggestionsBulk: (project_path: string, files: string[], names: string[]) =>
    invoke<{ affected_chapters: number }>("apply_thread_suggestions_bulk", {
      args: { project_path, files, names },
    }),
  dismissThreadSuggestionsBulk: (project_path: string, files: string[], names: string[]) =>
    invoke<{ affected_chapters: number }>("dismiss_thread_suggestions_bulk", {
      args: { project_path, files, names },
    }),
  renameThread: (project_path: string, old_name: string, new_name: string) =>
    invoke<{ affected_chapters: number }>("rename_thread", { args: { project_path, old_name, new_name } }),
  mergeThreads: (project_path: string, source: string, target: string) =>
    invoke<{ affected_chapters: number }>("merge_threads", { args: { project_path, source, target } }),
  upsertThreadDef: (project_path: string, def: object) =>
    invoke<null>("upsert_thread_def", { args: { project_path, def } }),
  deleteThreadDef: (project_path: string, name: string) =>
    invoke<null>("delete_thread_def", { args: { project_path, name } }),
  deleteThread: (project_path: string, name: string) =>
    invoke<{ affected_chapters: number }>("delete_thread", { args: { project_path, name } }),

  // Writing statistics.
  readWritingStats: (projectPath: string) => invoke<WritingStats>("read_writing_stats", { projectPath }),
  writeWritingStats: (projectPath: string, stats: WritingStats) =>
    invoke<unknown>("write_writing_stats", { projectPath, stats }),

  // Projects registry and watcher.
  listProjects: () => invoke<ProjectEntry[]>("list_projects", {}),
  registerProject: (path: string) => invoke<ProjectEntry>("register_project", { path }),
  unregisterProject: (path: string) => invoke<ProjectEntry[]>("unregister_project", { path }),
  touchProject: (path: string) => invoke<unknown>("touch_project", { path }),
  createProject: (input: CreateProjectInput) =>
    invoke<ProjectEntry>("create_project", {
      args: {
        parent_dir: input.parent_dir,
        title: input.title,
        author: input.author ?? "",
        language: input.language ?? "en",
        genre: input.genre ?? "",
        logline: input.logline ?? "",
        target_word_count: input.target_word_count ?? null,
        pov: input.pov ?? "",
        tense: input.tense ?? "",
      },
    }),
  watchProject: (path: string) => invoke<null>("watch_project", { path }),
  stopWatching: () => invoke<null>("stop_watching", {}),

  // Settings and keys.
  readSettings: (projectPath: string) => invoke<ProjectSettings>("read_settings", { projectPath }),
  writeSettings: (projectPath: string, settings: ProjectSettings) =>
    invoke<ProjectSettings>("write_settings", { projectPath, settings }),
  readAppSettings: () => invoke<AppSettings>("read_app_settings", {}),
  writeAppSettings: (settings: AppSettings) => invoke<AppSettings>("write_app_settings", { settings }),
  setApiKey: (provider: string, key: string) => invoke<null>("set_api_key", { provider, key }),
  deleteApiKey: (provider: string) => invoke<null>("delete_api_key", { provider }),
  listKeyedProviders: () => invoke<string[]>("list_keyed_providers", {}),
  confirmClose: () => invoke<null>("confirm_close", {}),

  // Local model.
  localAiStatus: () => invoke<unknown>("local_ai_status", {}),
  localAiModelStatus: (model: string) => invoke<unknown>("local_ai_model_status", { model }),
  enableLocalGemma: (model: string) => invoke<unknown>("enable_local_gemma", { model }),
  disableLocalGemma: () => invoke<unknown>("disable_local_gemma", {}),
  deleteLocalGemmaModel: (model: string) => invoke<unknown>("delete_local_gemma_model", { model }),

  // Assistant.
  aiChat: (request: object) => invoke<unknown>("ai_chat", request),
  aiCommand: (request: object) => invoke<string>("ai_command", request),
  cancelChat: (id: string) => invoke<null>("cancel_chat", { id }),
  listChatThreads: (projectPath: string) => invoke<unknown[]>("list_chat_threads", { projectPath }),
  readChatThread: (projectPath: string, id: string) =>
    invoke<unknown>("read_chat_thread", { projectPath, id }),
  writeChatThread: (projectPath: string, thread: object) =>
    invoke<unknown>("write_chat_thread", { projectPath, thread }),
  deleteChatThread: (projectPath: string, id: string) =>
    invoke<null>("delete_chat_thread", { projectPath, id }),

  // Extraction.
  extractThreads: (project_path: string, provider: string, model: string) =>
    invoke<unknown>("extract_threads", { args: { project_path, provider, model } }),
  extractCodexCandidates: (project_path: string, provider: string, model: string) =>
    invoke<unknown>("extract_codex_candidates", { args: { project_path, provider, model } }),
  readCodexExtractDraft: (projectPath: string) =>
    invoke<unknown | null>("read_codex_extract_draft", { projectPath }),
  applyCodexExtractDecisions: (
    project_path: string,
    draft_id: string,
    accepted_candidate_ids: string[],
    accepted_enrichment_ids: string[] = [],
  ) =>
    invoke<unknown>("apply_codex_extract_decisions", {
      args: { project_path, draft_id, accepted_candidate_ids, accepted_enrichment_ids },
    }),
  clearCodexExtractDraft: (projectPath: string, draftId: string) =>
    invoke<null>("clear_codex_extract_draft", { projectPath, draftId }),
  consolidateCodexCandidates: (project_path: string, provider: string, model: string, draft_id: string) =>
    invoke<unknown>("consolidate_codex_candidates", { args: { project_path, provider, model, draft_id } }),
  extractChapterUnified: (
    project_path: string,
    provider: string,
    model: string,
    chapter_file: string | null,
    axis: string | null,
  ) =>
    invoke<{ codex_draft: unknown; thread_chapters_updated: unknown; degraded_chapters: unknown }>(
      "extract_chapter_unified",
      // No chapter means every chapter and no axis means both: both keys are then left out.
      { args: { project_path, provider, model, ...defined({ chapter_file: chapter_file ?? undefined, axis: axis ?? undefined }) } },
    ),
  cancelExtraction: () => invoke<null>("cancel_extraction", {}),
  /** What a run of every chapter would send, counted and priced, without a model call. */
  estimateExtractCost: (kind: "unified" | "codex" | "threads", project_path: string, provider: string, model: string) =>
    invoke<ExtractCostEstimate>(`estimate_${kind}_extract_cost`, { args: { project_path, provider, model } }),

  // Export and import.
  exportProject: (projectPath: string, format: string, pageSize: string | null) =>
    invoke<ExportReply>("export_project", { projectPath, format, pageSize }),
  compileManuscript: (projectPath: string, format: string, options: object | null, pageSize: string | null) =>
    invoke<ExportReply>("compile_manuscript", { projectPath, format, options, pageSize }),
  previewEpub: (path: string) => invoke<unknown>("preview_epub", { path }),
  checkImportLocation: (parentDir: string) => invoke<null>("check_import_location", { parentDir }),
  importEpubProject: (input: ImportEpubInput) =>
    invoke<ProjectEntry>("import_epub_project", {
      args: { ...input, excluded_indices: input.excluded_indices ?? [] },
    }),

  // News.
  checkNews: () => invoke<unknown>("check_news", {}),
  acknowledgeNews: (eventId: string) => invoke<unknown>("acknowledge_news", { eventId }),

  // Shell operations.
  openPath: (path: string) => shell.openPath(path),
  openUrl: (url: string) => shell.openUrl(url),
  revealItemInDir: (path: string) => shell.revealItemInDir(path),
};

