// The texts of the run button and the progress panel, from the store's run state.
import type { ExtractCostEstimate } from "../../base/backend";
import { numberTag } from "../../i18n/locales";
import { translateCount, translateFor } from "../../i18n/translate";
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

/** The estimate beside the run button: the requests and, where the model has a price, the cost. */
export function estimateText(e: ExtractCostEstimate, locale = "en"): string {
  const low = e.total_usd_low;
  const high = e.total_usd_high;
  if (low === null || high === null || high <= 0) return translateCount(locale, "codex.extract.estimateCalls", e.call_count);
  const usd = new Intl.NumberFormat(numberTag(locale), { style: "currency", currency: "USD", minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const money = (v: number) => usd.format(Math.max(v, 0.01));
  const cost = money(low) === money(high) ? money(high) : `${money(low)}–${money(high)}`;
  return translateCount(locale, "codex.extract.estimate", e.call_count, { cost });
}
