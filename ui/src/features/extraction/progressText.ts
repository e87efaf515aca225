// The texts of the run button and the progress panel, from the store's run state.
import type { ExtractCostEstimate } from "../../base/backend";
import { numberTag } from "../../i18n/locales";
import { translateCount, translateFor, type KeyAfter } from "../../i18n/translate";
import type { ExtractAxis, ExtractionProgress } from "./extractionStore";

/** Completed of total steps as a whole percent, at most 100; 0 before the total is known. */
export function extractPercent(progress: ExtractionProgress | null): number {
  if (!progress || progress.totalSteps <= 0) return 0;
  return Math.min(100, Math.round((progress.completedSteps / progress.totalSteps) * 100));
}

const AXIS_KEY: Record<ExtractAxis, "Codex" | "Threads" | "Both"> = { codex: "Codex", threads: "Threads", both: "Both" };

export function idleLabel(axis: ExtractAxis, locale = "en"): string {
  return translateFor(locale, `codex.extract.run${AXIS_KEY[axis]}`);
}

export interface RunLook {
  busy: boolean;
  cancelling: boolean;
  progress: ExtractionProgress | null;
  error: string | null;
}

export function buttonCaption(run: RunLook, axis: ExtractAxis, locale = "en"): string {
  if (run.cancelling) return translateFor(locale, "codex.extract.stopping");
  if (run.busy) return translateFor(locale, "codex.extract.stopAt", { percent: extractPercent(run.progress) });
  return idleLabel(axis, locale);
}

export function buttonTooltip(run: RunLook, axis: ExtractAxis, locale = "en"): string {
  // Stop ends the request in flight at once; the chapters done before it stay done.
  if (run.cancelling) return translateFor(locale, "codex.extract.stoppingTitle");
  if (run.busy) return translateFor(locale, "codex.extract.clickToStop");
  if (run.error) return translateFor(locale, "codex.extract.lastRunFailed", { error: run.error });
  return translateFor(locale, `codex.extract.runTitle${AXIS_KEY[axis]}`);
}

function chapterName(progress: ExtractionProgress, locale: string): string {
  const name = progress.currentChapterTitle || progress.currentChapter || "";
  return name ? translateFor(locale, "codex.extract.quotedChapter", { name }) : translateFor(locale, "codex.extract.thisChapter");
}

/** The panel's status line. */
export function progressStatus(progress: ExtractionProgress | null, cancelling: boolean, locale = "en"): string {
  const say = (key: KeyAfter<"codex.extract.">) => translateFor(locale, `codex.extract.${key}`, progress ? { chapter: chapterName(progress, locale) } : undefined);
  if (cancelling) return say("stopping");
  if (!progress) return say("working");
  if (progress.phase === "starting") return say("starting");
  if (progress.phase === "done") return say("done");
  if (progress.stage === "digest") return say("analyzing");
  if (progress.stage === "codex") return say("findingCodex");
  if (progress.stage === "threads") return say("tracingThreads");
  return say("working");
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
