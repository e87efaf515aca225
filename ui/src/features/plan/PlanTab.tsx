// The plan mode's main area: the book's figures, one tab per planning view and the chosen view.
import { useEffect, useMemo } from "react";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore, type PlanView } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { BeatsView } from "./BeatsView";
import { PlanCodexView } from "./CodexBrowser";
import { CorkboardView } from "./CorkboardView";
import { DashboardView } from "./DashboardView";
import { countThreadSuggestions, ExtractButton, ExtractionView, useExtractionStore } from "../extraction";
import { ThreadsView } from "./ThreadsView";
import { TimelineView } from "./TimelineView";
import "./plan.css";

export const PLAN_VIEWS: readonly PlanView[] = ["overview", "extraction", "timeline", "beats", "threads", "corkboard", "codex"];

export interface PlanTabVisibility {
  extractionBusy: boolean;
  pendingReview: number;
  showCodex: boolean;
}

/** The tabs shown, in order. */
export function visiblePlanViews(v: PlanTabVisibility): PlanView[] {
  return PLAN_VIEWS.filter((id) => {
    if (id === "extraction") return v.extractionBusy || v.pendingReview > 0;
    if (id === "codex") return v.showCodex;
    return true;
  });
}

/** The view to switch to when the current one is no longer offered, or null to stay. */
export function fallbackPlanView(view: PlanView, visible: readonly PlanView[]): PlanView | null {
  if (view === "codex" && !visible.includes("codex")) return "timeline";
  if (view === "extraction" && !visible.includes("extraction")) return "overview";
  return null;
}

/** The pending review count: draft candidates plus the thread suggestions the review lists. */
export function usePendingReviewCount(): number {
  const draft = useExtractionStore((s) => s.codexDraft?.candidates?.length ?? 0);
  const project = useProjectStore((s) => s.project);
  const threads = useMemo(() => countThreadSuggestions(project), [project]);
  return draft + threads;
}

function PlanHeader() {
  const { t, tc, n, chapterLabel } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const counts = useProjectStore((s) => s.chapterWordCounts);
  const chapters = useMemo(() => flattenChapters(project?.structure), [project?.structure]);
  const words = chapters.reduce((sum, c) => sum + (counts[c.file] ?? 0), 0);
  const target = typeof project?.target_word_count === "number" ? project.target_word_count : 0;
  let line = t("plan.chapterCount", { count: n(chapters.length), label: chapterLabel(chapters.length) });
  if (words > 0) line += ` · ${tc("plan.words", words)}`;
  if (target > 0) line += ` · ${t("plan.wordTarget", { pct: n(Math.round((words / target) * 100)) })}`;
  return (
    <div className="plan-header-text">
      <div className="plan-eyebrow">{t("plan.title")}</div>
      <h1 className="plan-book-title">{project ? project.title : t("plan.noProject")}</h1>
      <div className="plan-header-line" data-testid="plan-header-line">
        {line}
      </div>
    </div>
  );
}

export function PlanTab() {
  const { t, n } = useTranslation();
  const view = useUiStore((s) => s.planView);
  const setPlanView = useUiStore((s) => s.setPlanView);
  const showCodex = useSettingsStore((s) => s.settings.show_codex_panel);
  const busy = useExtractionStore((s) => s.busy || s.cancelling);
  const runBusy = useExtractionStore((s) => s.busy);
  const pending = usePendingReviewCount();
  const visible = visiblePlanViews({ extractionBusy: busy, pendingReview: pending, showCodex });
  const fallback = fallbackPlanView(view, visible);

  useEffect(() => {
    if (fallback !== null) setPlanView(fallback);
  }, [fallback, setPlanView]);

  useEffect(() => {
    if (runBusy) useUiStore.getState().setPlanView("extraction");
  }, [runBusy]);

  const shown = fallback ?? view;
  const selfScrolling = shown === "overview" || shown === "threads" || shown === "codex";
  return (
    <div className="plan-tab" data-testid="plan-tab">
      <header className="plan-header">
        <PlanHeader />
        <div className="plan-tabs-row">
          <div className="plan-tabs" role="tablist" aria-label={t("plan.title")}>
            {visible.map((id) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={shown === id}
                className={`plan-tab-button${shown === id ? " active" : ""}`}
                data-plan-view={id}
                onClick={() => setPlanView(id)}
              >
                {t(`plan.${id}`)}
                {id === "extraction" && pending > 0 && (
                  <span className="plan-tab-badge" data-testid="plan-extraction-badge">
                    {n(pending)}
                  </span>
                )}
              </button>
            ))}
          </div>
          <ExtractButton />
        </div>
      </header>
      <div className={`plan-body${selfScrolling ? " plan-body-fixed" : ""}`}>
        <PlanBody view={shown} />
      </div>
    </div>
  );
}

function PlanBody({ view }: { view: PlanView }) {
  switch (view) {
    case "overview":
      return <DashboardView />;
    case "extraction":
      return <ExtractionView />;
    case "timeline":
      return <TimelineView />;
    case "beats":
      return <BeatsView />;
    case "threads":
      return <ThreadsView />;
    case "codex":
      return <PlanCodexView />;
    default:
      return <CorkboardView />;
  }
}
