// Starting, stopping and following extraction runs. One run at a time for the whole window;
// views read the ExtractionStore and call these operations.
import { BackendApi, type ExtractCostEstimate } from "../../base/backend";
import { errorText, listen } from "../../base/bridge";
import { adoptProject } from "../../base/session/adoptProject";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { ensureLocalModelReady, resolveActionModel } from "../models";
import {
  useExtractionStore,
  type ExtractAxis,
  type ExtractionProgress,
  type ExtractMode,
  type UnifiedExtractReport,
} from "./extractionStore";

/** The model choice of extraction runs, the gate and the extraction view's model line. */
export const EXTRACT_ACTION_KEY = "extract";

function warn(text: string, ...details: unknown[]) {
  console.warn(`[Tamsel:extraction] ${text}`, ...details);
}

// True while a start waits for the local model check, so a second press starts nothing.
let starting = false;

export function resetExtractionRunnerForTests(): void {
  starting = false;
}

function openProjectPath(): string | null {
  return useProjectStore.getState().project?.path ?? null;
}

/**
 * One run: the whole book (no chapter file) or one chapter, on both axes or one. An absent
 * axis is sent as absent (the shortcut) and counts as both. Hands back the unified reply,
 * or none for a separate run, a run that did not start or a failed one.
 */
export async function runExtraction(axis: ExtractAxis | undefined, chapterFile: string | null): Promise<UnifiedExtractReport | null> {
  const store = useExtractionStore.getState;
  const projectPath = openProjectPath();
  if (store().busy || starting || projectPath === null) return null;
  const ai = useSettingsStore.getState().settings.ai;
  const choice = resolveActionModel(ai, EXTRACT_ACTION_KEY);
  if (choice.error !== undefined) {
    useExtractionStore.setState({ error: choice.error });
    return null;
  }
  starting = true;
  let ready = false;
  try {
    ready = await ensureLocalModelReady(choice.provider, choice.model);
  } catch (err) {
    useExtractionStore.setState({ error: errorText(err) });
  } finally {
    starting = false;
  }
  if (!ready || store().busy || openProjectPath() !== projectPath) return null;

  // One axis, or one chapter (the separate commands take none and would run the whole book),
  // always goes through the unified command.
  const mode: ExtractMode =
    ai.extract_mode === "unified" || (axis ?? "both") !== "both" || chapterFile !== null ? "unified" : "separate";
  store().beginRun(projectPath, mode);
  try {
    if (mode === "unified") {
      const report = (await BackendApi.extractChapterUnified(
        projectPath,
        choice.provider,
        choice.model,
        chapterFile,
        axis ?? null,
      )) as UnifiedExtractReport;
      store().endRun(report, null);
      return report;
    }
    await BackendApi.extractCodexCandidates(projectPath, choice.provider, choice.model);
    if (store().cancelling) {
      store().endRun(null, null);
      return null;
    }
    await BackendApi.extractThreads(projectPath, choice.provider, choice.model);
    store().endRun(null, null);
    return null;
  } catch (err) {
    store().endRun(null, errorText(err));
    return null;
  }
}

/**
 * What a run of every chapter on the axis would send, before it starts: the estimate
 * commands of the run the button would start (the unified run, or the codex and thread runs
 * one after the other), added up. None while the model choice fails or an estimate does.
 */
export async function estimateRun(axis: ExtractAxis): Promise<ExtractCostEstimate | null> {
  const projectPath = openProjectPath();
  if (projectPath === null) return null;
  const ai = useSettingsStore.getState().settings.ai;
  const choice = resolveActionModel(ai, EXTRACT_ACTION_KEY);
  if (choice.error !== undefined) return null;
  const kinds: ("unified" | "codex" | "threads")[] =
    ai.extract_mode === "unified" || axis !== "both" ? ["unified"] : ["codex", "threads"];
  try {
    const parts = await Promise.all(kinds.map((k) => BackendApi.estimateExtractCost(k, projectPath, choice.provider, choice.model)));
    return sumEstimates(parts);
  } catch (err) {
    warn("no estimate", err);
    return null;
  }
}

/** The estimates added up; a total without a price anywhere has none. */
export function sumEstimates(parts: readonly ExtractCostEstimate[]): ExtractCostEstimate {
  const add = (a: number | null, b: number | null) => (a === null || b === null ? null : a + b);
  return parts.reduce<ExtractCostEstimate>(
    (sum, p) => ({
      call_count: sum.call_count + (p.call_count ?? 0),
      total_usd_low: add(sum.total_usd_low, p.total_usd_low ?? null),
      total_usd_high: add(sum.total_usd_high, p.total_usd_high ?? null),
    }),
    { call_count: 0, total_usd_low: 0, total_usd_high: 0 },
  );
}

/** Every chapter; the shortcut leaves the axis out. */
/** Every chapter, on both axes unless one is named (the shortcut and auto extract name none). */
export function extractAll(axis: ExtractAxis = "both"): Promise<UnifiedExtractReport | null> {
  return runExtraction(axis, null);
}

/** One chapter, always through the unified command: the separate commands take no chapter. */
export function extractChapter(chapterFile: string, axis: ExtractAxis = "both"): Promise<UnifiedExtractReport | null> {
  return runExtraction(axis, chapterFile);
}

/** Asks the running run to stop after the chapter it is on. */
export async function cancelExtraction(): Promise<void> {
  const store = useExtractionStore.getState();
  if (!store.busy) return;
  store.markCancelling();
  try {
    await BackendApi.cancelExtraction();
  } catch (err) {
    warn("failed to stop the run", err);
  }
}

// ---- Progress events ------------------------------------------------------------------------

export const PROGRESS_EVENTS = ["unified-extract-progress", "codex-extract-progress", "threads-extract-progress"] as const;
export type ProgressEvent = (typeof PROGRESS_EVENTS)[number];

function count(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function textOrNone(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

const THREAD_STATES: Record<string, string> = { saved: "done", skipped: "extracting" };

/** One event's payload as the progress record; counts the event does not carry come from the previous one. */
export function progressFromEvent(event: ProgressEvent, payload: unknown, previous: ExtractionProgress | null): ExtractionProgress {
  const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const common = {
    projectPath: typeof p.project_path === "string" ? p.project_path : "",
    model: typeof p.model === "string" ? p.model : "",
    error: textOrNone(p.error),
    chapterIndex: count(p.chapter_index),
    totalChapters: count(p.total_chapters),
    currentChapter: textOrNone(p.current_chapter),
  };
  const state = textOrNone(p.state);
  if (event === "unified-extract-progress") {
    return {
      ...common,
      source: "unified",
      phase: state ?? "extracting",
      stage: textOrNone(p.stage),
      completedSteps: count(p.completed_steps),
      totalSteps: count(p.total_steps),
      currentChapterTitle: textOrNone(p.current_chapter_title),
      codexCandidates: count(p.codex_candidates_found),
      threadSuggestions: count(p.thread_suggestions_found),
    };
  }
  if (event === "codex-extract-progress") {
    return {
      ...common,
      source: "codex",
      phase: state ?? "extracting",
      stage: "codex",
      completedSteps: common.chapterIndex,
      totalSteps: common.totalChapters,
      currentChapterTitle: null,
      codexCandidates: count(p.candidates_found),
      threadSuggestions: previous?.threadSuggestions ?? 0,
    };
  }
  const phase = state === null ? "extracting" : (THREAD_STATES[state] ?? state);
  return {
    ...common,
    source: "threads",
    phase,
    stage: "threads",
    completedSteps: common.chapterIndex,
    totalSteps: common.totalChapters,
    currentChapterTitle: null,
    codexCandidates: previous?.codexCandidates ?? 0,
    threadSuggestions: count(p.suggestions_added),
  };
}

/** Listens to one event; the returned stop also holds when the listener is not in place yet. */
export function listenUntilStopped<T>(event: string, handler: (payload: T) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  listen<T>(event, handler).then(
    (u) => {
      if (stopped) u();
      else unlisten = u;
    },
    (err) => warn(`failed to listen for ${event}`, err),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

/** Follows the three progress events into the store; hands back the means to stop. */
export function listenExtractionProgress(): () => void {
  const stops = PROGRESS_EVENTS.map((event) =>
    listenUntilStopped(event, (payload) => {
      const store = useExtractionStore.getState();
      store.setProgress(progressFromEvent(event, payload, store.progress));
    }),
  );
  return () => {
    for (const stop of stops) stop();
  };
}

// ---- Draft and project after runs -----------------------------------------------------------

/** Reads the open project again from disk; a failure is handed to the caller. */
export async function loadOpenProject(projectPath: string): Promise<void> {
  adoptProject(projectPath, await BackendApi.openProject(projectPath));
}

/** Reloads the open project from disk; a failure keeps the project as it is. */
export async function reloadOpenProject(projectPath: string): Promise<void> {
  try {
    await loadOpenProject(projectPath);
  } catch {
    // The views keep the project as it was.
  }
}

/**
 * Keeps `codexDraft` with the open project (read again on every change) and, when a run ends,
 * reads the draft and the project again. Hands back the means to stop.
 */
export function syncCodexDraft(): () => void {
  let path = openProjectPath();
  const readDraft = (p: string | null) => {
    if (p === null) useExtractionStore.getState().setCodexDraft(null);
    else void useExtractionStore.getState().refreshCodexDraft(p);
  };
  readDraft(path);
  const stopProject = useProjectStore.subscribe((s) => {
    const next = s.project?.path ?? null;
    if (next === path) return;
    path = next;
    useExtractionStore.getState().setCodexDraft(null);
    readDraft(next);
  });
  const stopRuns = useExtractionStore.subscribe((s, prev) => {
    if (!prev.busy || s.busy || path === null) return;
    readDraft(path);
    void reloadOpenProject(path);
  });
  return () => {
    stopProject();
    stopRuns();
  };
}
