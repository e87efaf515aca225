// The texts of the run button and the progress panel, from the store's run state.
import { translateFor } from "../i18n/translate";
import type { ExtractAxis, ExtractionProgress } from "./extractionStore";

/** Completed of total steps as a whole percent, at most 100; 0 before the total is known. */
export function extractPercent(progress: ExtractionProgress | null): number {
  if (!progress || progress.totalSteps <= 0) return 0;
  return Math.min(100, Math.round((progress.completedSteps / progress.totalSteps) * 100));
}

export function axisNoun(axis: ExtractAxis): string {
  return axis === "codex" ? "codex" : axis === "threads" ? "threads" : "codex & threads";
}

export function idleLabel(axis: ExtractAxis): string {
  return axis === "codex" ? "Extract codex" : axis === "threads" ? "Extract threads" : "Extract";
}

export interface RunLook {
  busy: boolean;
  cancelling: boolean;
  progress: ExtractionProgress | null;
  error: string | null;
}

export function buttonCaption(run: RunLook, axis: ExtractAxis): string {
  if (run.cancelling) return "Stopping…";
  if (run.busy) return `Stop · ${extractPercent(run.progress)}%`;
  return idleLabel(axis);
}

export function buttonTooltip(run: RunLook, axis: ExtractAxis, locale = "en"): string {
  // Stop ends the request in flight at once; the chapters done before it stay done.
  if (run.cancelling) return translateFor(locale, "codex.extract.stoppingTitle");
  if (run.busy) return "Click to stop";
  if (run.error) return `Last run failed: ${run.error}`;
  return `Extract ${axisNoun(axis)} from every chapter. Ctrl+E`;
}

function chapterName(progress: ExtractionProgress): string {
  const name = progress.currentChapterTitle || progress.currentChapter || "";
  return name ? `“${name}”` : "this chapter";
}

/** The panel's status line. */
export function progressStatus(progress: ExtractionProgress | null, cancelling: boolean): string {
  if (cancelling) return "Stopping…";
  if (!progress) return "Working…";
  if (progress.phase === "starting") return "Starting…";
  if (progress.phase === "done") return "Done";
  if (progress.stage === "digest") return `Analyzing ${chapterName(progress)}…`;
  if (progress.stage === "codex") return `Finding characters, places & lore in ${chapterName(progress)}…`;
  if (progress.stage === "threads") return `Tracing threads in ${chapterName(progress)}…`;
  return "Working…";
}
