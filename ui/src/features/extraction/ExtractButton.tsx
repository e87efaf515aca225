import { useEffect, useState } from "react";
import type { ExtractCostEstimate } from "../../base/backend";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore } from "../../base/stores/uiStore";
import { cancelExtraction, estimateRun, extractAll } from "./extractionRunner";
import { useExtractionStore, type ExtractAxis } from "./extractionStore";
import { translateFor } from "../../i18n/translate";
import { buttonCaption, buttonTooltip, estimateText } from "./progressText";
import "./extraction.css";

/**
 * What the next run would send, asked for while no run is under way: again when the book, its
 * chapters, the model choice or the end of a run change it.
 */
function useRunEstimate(axis: ExtractAxis, busy: boolean): ExtractCostEstimate | null {
  const projectPath = useProjectStore((s) => s.project?.path ?? null);
  const structure = useProjectStore((s) => s.project?.structure);
  const ai = useSettingsStore((s) => s.settings.ai);
  const [estimate, setEstimate] = useState<ExtractCostEstimate | null>(null);
  useEffect(() => {
    if (projectPath === null || busy) return;
    let live = true;
    void estimateRun(axis).then((e) => {
      if (live) setEstimate(e);
    });
    return () => {
      live = false;
    };
  }, [projectPath, structure, ai, axis, busy]);
  return busy ? null : estimate;
}

/**
 * Starts a run of every chapter on its axis, or stops the run in progress. The run's estimate
 * shows beside the button of both axes (the plan header's and the extraction view's, which
 * have the room); the narrow headers' buttons of one axis carry it in their tooltip, so that
 * its arrival never moves what is below them.
 */
export function ExtractButton({ axis = "both" }: { axis?: ExtractAxis }) {
  const beside = axis === "both";
  const hasProject = useProjectStore((s) => s.project !== null);
  const busy = useExtractionStore((s) => s.busy);
  const cancelling = useExtractionStore((s) => s.cancelling);
  const progress = useExtractionStore((s) => s.progress);
  const error = useExtractionStore((s) => s.error);
  const locale = useUiStore((s) => s.locale);
  const estimate = useRunEstimate(axis, busy);
  if (!hasProject) return null;
  const run = { busy, cancelling, progress, error };
  const look = cancelling ? "cancelling" : busy ? "running" : error ? "failed" : "idle";
  const button = (
    <button
      type="button"
      className="extract-button"
      data-look={look}
      title={estimate !== null && !beside ? `${buttonTooltip(run, axis, locale)}\n${estimateText(estimate, locale)}` : buttonTooltip(run, axis, locale)}
      disabled={cancelling}
      onClick={() => {
        if (busy) void cancelExtraction();
        else void extractAll(axis);
      }}
    >
      {look === "running" && <span className="extract-stop-mark" aria-hidden="true" />}
      {look === "cancelling" && <span className="extract-pulse-dot" aria-hidden="true" />}
      {buttonCaption(run, axis, locale)}
    </button>
  );
  if (!beside) return button;
  // The estimate's place is kept, of one width, whether it is known yet or not: its arrival
  // never moves the button or what is around it.
  const text = estimate === null ? "" : estimateText(estimate, locale);
  return (
    <span className="extract-button-with-estimate">
      <span className="extract-estimate" data-testid={estimate === null ? undefined : "extract-estimate"} title={text === "" ? undefined : `${text}\n${translateTitle(locale)}`}>
        {text}
      </span>
      {button}
    </span>
  );
}

function translateTitle(locale: string): string {
  return translateFor(locale, "codex.extract.estimateTitle");
}
