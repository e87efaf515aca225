import { useTranslation } from "../../common/useTranslation";
import { useExtractionStore } from "./extractionStore";
import { extractPercent, progressStatus } from "./progressText";
import "./extraction.css";

/** The running run: percent, counters, bar and what it is doing now. */
export function ExtractionProgressPanel() {
  const { t, locale } = useTranslation();
  const progress = useExtractionStore((s) => s.progress);
  const cancelling = useExtractionStore((s) => s.cancelling);
  const percent = extractPercent(progress);
  return (
    <div className="extract-progress" data-testid="extraction-progress">
      <div className="extract-progress-row">
        <span className="extract-progress-percent">{percent}%</span>
        <span className="muted text-sm">{t("codex.extract.codexFound", { count: progress?.codexCandidates ?? 0 })}</span>
        <span className="muted text-sm">{t("codex.extract.threadsFound", { count: progress?.threadSuggestions ?? 0 })}</span>
      </div>
      <div className="extract-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        <div className="extract-bar-fill" style={{ width: `${percent}%` }} />
      </div>
      <div className="extract-progress-status text-sm">{progressStatus(progress, cancelling, locale)}</div>
    </div>
  );
}
