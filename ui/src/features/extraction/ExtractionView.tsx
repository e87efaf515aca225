import { useEffect } from "react";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useTranslation } from "../../common/useTranslation";
import { modelLabel, providerLabel, resolveActionModel } from "../models";
import { CodexDraftReview } from "./CodexDraftReview";
import { ExtractButton } from "./ExtractButton";
import { EXTRACT_ACTION_KEY, reloadOpenProject } from "./extractionRunner";
import { ExtractionProgressPanel } from "./ExtractionProgressPanel";
import { extractionNow, useExtractionStore } from "./extractionStore";
import { ReviewSectionHeader } from "./ReviewSectionHeader";
import { shortRelativeTime } from "./shortRelativeTime";
import { countThreadSuggestions, ThreadSuggestionReview } from "./ThreadSuggestionReview";
import "./extraction.css";

/** How often the view reads the draft and the project again while a run works. */
export const EXTRACTION_POLL_MS = 1500;

function useModelLine(): string {
  const { t } = useTranslation();
  const ai = useSettingsStore((s) => s.settings.ai);
  const choice = resolveActionModel(ai, EXTRACT_ACTION_KEY);
  if (choice.error !== undefined) return t("codex.extract.noModel");
  return `${providerLabel(choice.provider)} · ${modelLabel(choice.model) ?? choice.model}`;
}

/** The extraction run's progress and results, with the reviews of its proposals. */
export function ExtractionView() {
  const { t, tc, locale } = useTranslation();
  const busy = useExtractionStore((s) => s.busy);
  const cancelling = useExtractionStore((s) => s.cancelling);
  const error = useExtractionStore((s) => s.error);
  const report = useExtractionStore((s) => s.lastUnifiedReport);
  const lastSuccessAt = useExtractionStore((s) => s.lastSuccessAt);
  const draft = useExtractionStore((s) => s.codexDraft);
  const setCodexDraft = useExtractionStore((s) => s.setCodexDraft);
  const project = useProjectStore((s) => s.project);
  const projectPath = project?.path ?? null;
  const modelLine = useModelLine();
  const running = busy || cancelling;

  useEffect(() => {
    if (!running || projectPath === null) return;
    const timer = setInterval(() => {
      void useExtractionStore.getState().refreshCodexDraft(projectPath);
      void reloadOpenProject(projectPath);
    }, EXTRACTION_POLL_MS);
    return () => clearInterval(timer);
  }, [running, projectPath]);

  const candidateCount = draft?.candidates?.length ?? 0;
  const enrichmentCount = draft?.enrichments?.length ?? 0;
  const draftItems = candidateCount + enrichmentCount;
  const suggestionCount = countThreadSuggestions(project);
  const degraded = report?.degraded_chapters ?? [];
  // The run's two sections by their names in the language; any other as the run gave it.
  const sectionName = (section: string) =>
    section === "codex" ? t("codex.extract.sectionCodex") : section === "threads" ? t("codex.extract.sectionThreads") : section;

  return (
    <div className="extraction-view" data-testid="extraction-view">
      <div className="extraction-header">
        <div>
          <h2 className="display" style={{ margin: 0 }}>
            {t("plan.extraction")}
          </h2>
          <div className="muted text-sm" data-testid="extraction-model-line">
            {modelLine}
            {lastSuccessAt !== null && !running ? ` · ${t("codex.extract.lastRun", { when: shortRelativeTime(lastSuccessAt, extractionNow(), locale) })}` : ""}
          </div>
        </div>
        <ExtractButton axis="both" />
      </div>

      {error && !running && (
        <div className="extract-error-box" role="alert">
          {error}
        </div>
      )}

      {running && <ExtractionProgressPanel />}

      {degraded.length > 0 && (
        <div className="review-section" data-testid="degraded-chapters">
          <div className="text-sm">
            {tc("codex.extract.degradedCount", degraded.length)}
          </div>
          <div className="muted text-sm">
            {t("codex.extract.degradedHint")}
          </div>
          {degraded.map((d, i) => (
            <div className="text-sm" key={`${d.chapter_file}-${i}`}>
              {d.chapter_title} ({(d.sections ?? []).map(sectionName).join(", ")})
            </div>
          ))}
        </div>
      )}

      {draftItems > 0 && (
        <ReviewSectionHeader
          title={t("codex.extract.codexTitle")}
          count={draftItems}
          hint={
            running
              ? t("codex.extract.codexHintRunning")
              : enrichmentCount > 0
                ? t("codex.extract.codexHintUpdates")
                : t("codex.extract.codexHint")
          }
        />
      )}
      <CodexDraftReview draft={draftItems > 0 ? draft : null} onChange={setCodexDraft} readOnly={running} />

      {suggestionCount > 0 && (
        <>
          <ReviewSectionHeader
            title={t("codex.extract.threadsTitle")}
            count={suggestionCount}
            hint={running ? t("codex.extract.threadsHintRunning") : t("codex.extract.threadsHint")}
          />
          <ThreadSuggestionReview readOnly={running} />
        </>
      )}

      {!running && draftItems === 0 && suggestionCount === 0 && (
        <div className="muted">
          {t("codex.extract.nothingToReview")}
        </div>
      )}
    </div>
  );
}
