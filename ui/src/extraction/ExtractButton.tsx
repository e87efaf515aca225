import { useProjectStore } from "../app/stores/projectStore";
import { useUiStore } from "../app/stores/uiStore";
import { cancelExtraction, extractAll } from "./extractionRunner";
import { useExtractionStore, type ExtractAxis } from "./extractionStore";
import { buttonCaption, buttonTooltip } from "./progressText";
import "./extraction.css";

/** Starts a run of every chapter on its axis, or stops the run in progress. */
export function ExtractButton({ axis = "both" }: { axis?: ExtractAxis }) {
  const hasProject = useProjectStore((s) => s.project !== null);
  const busy = useExtractionStore((s) => s.busy);
  const cancelling = useExtractionStore((s) => s.cancelling);
  const progress = useExtractionStore((s) => s.progress);
  const error = useExtractionStore((s) => s.error);
  const locale = useUiStore((s) => s.locale);
  if (!hasProject) return null;
  const run = { busy, cancelling, progress, error };
  const look = cancelling ? "cancelling" : busy ? "running" : error ? "failed" : "idle";
  return (
    <button
      type="button"
      className="extract-button"
      data-look={look}
      title={buttonTooltip(run, axis, locale)}
      disabled={cancelling}
      onClick={() => {
        if (busy) void cancelExtraction();
        else void extractAll(axis);
      }}
    >
      {look === "running" && <span className="extract-stop-mark" aria-hidden="true" />}
      {look === "cancelling" && <span className="extract-pulse-dot" aria-hidden="true" />}
      {buttonCaption(run, axis)}
    </button>
  );
}
