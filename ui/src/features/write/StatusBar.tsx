// The footer of the open project in every mode: save state, book totals, the day's goal and
// the glossary, shortcut and back-to-projects buttons.
import { useEffect, useState } from "react";
import { closeProjectSession, saveAllDirty } from "../../base/session/projectSession";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStoreBetweenKeys } from "../../base/session/betweenKeys";
import { useFileWork } from "../../base/stores/fileWork";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore } from "../../base/stores/uiStore";
import { useHeldWhileTyping, useOnceTypingPauses } from "../../base/frameClock";
import { useTranslation } from "../../common/useTranslation";
import { dailyGoal, saveIndicator } from "./statusText";
import "./workspace.css";

/** Now, redrawn every few seconds so that "Saved 12s ago" keeps up. */
function useNow(intervalMs = 5000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(id);
  }, [intervalMs]);
  return now;
}

export function StatusBar() {
  const { t, tc, n, locale } = useTranslation();
  const now = useNow();
  const saveState = useProjectStoreBetweenKeys((s) => s.saveState);
  const unsaved = useProjectStoreBetweenKeys((s) => s.dirtyFiles.size);
  const lastSavedAt = useProjectStoreBetweenKeys((s) => s.lastSavedAt);
  const total = useProjectStoreBetweenKeys((s) => s.totalWordCount);
  const project = useProjectStore((s) => s.project);
  const activeFile = useProjectStore((s) => s.activeFile);
  const stats = useProjectStoreBetweenKeys((s) => s.writingStats);
  const projectSettings = useProjectStore((s) => s.settings);
  const settings = useSettingsStore((s) => s.settings);
  const mode = useUiStore((s) => s.workspaceMode);
  const lens = useUiStore((s) => s.writeLens);
  const toggleGlossary = useUiStore((s) => s.toggleGlossary);
  const toggleCheatsheet = useUiStore((s) => s.toggleCheatsheet);
  const slowWork = useFileWork((s) => s.slow);

  const indicator = saveIndicator(locale, saveState, unsaved, lastSavedAt, Date.now());
  const showTotals = mode === "write" && (lens === "read" || activeFile !== null);
  const chapters = flattenChapters(project?.structure);
  const finals = chapters.filter((c) => c.status === "final").length;
  const needWork = chapters.filter((c) => c.needs_work).length;
  const goal = dailyGoal(stats, projectSettings, now);
  // The bar widens over 300 ms when the day's words grow; while the author types it waits for
  // a pause, and the figures beside it follow at once.
  const goalFill = useHeldWhileTyping(goal.ratio);
  // The save mark pulses while a save runs, once the typing pauses; it reads "saving..." at once.
  const pulsing = useOnceTypingPauses(indicator.pulsing);
  const buttons = settings.show_status_glossary_button || settings.show_status_shortcuts_button;

  const dot = <span className={`status-dot${pulsing ? " status-pulsing" : ""}`} data-tone={indicator.tone} />;
  const left: React.ReactNode[] = [];
  if (showTotals && settings.show_status_word_count) {
    left.push(
      <span key="total">
        {n(total)} {t("status.total")}
      </span>,
    );
  }
  if (showTotals && settings.show_status_final_chapter_count && chapters.length > 0) {
    left.push(
      <span key="final">
        {t("status.finalCount", { final: n(finals), total: n(chapters.length) })}
        {needWork > 0 && <span className="status-need-work"> {tc("status.needWork", needWork)}</span>}
      </span>,
    );
  }

  const titleOf = (file: string) => chapters.find((c) => c.file === file)?.title ?? file;
  const workLabels = slowWork.map((w) =>
    t(w.kind === "read" ? "status.readingChapter" : "status.savingChapter", { title: titleOf(w.file) }),
  );

  return (
    <footer className="status-bar" data-testid="status-bar" aria-label={t("status.barLabel")}>
      <div className="status-group">
        {workLabels.length > 0 && (
          <span className="status-file-work" role="status" title={workLabels.join("\n")}>
            <span className="status-progress" role="progressbar" aria-label={workLabels[0]} />
            {workLabels[0]}
          </span>
        )}
        {indicator.saveAll ? (
          <button type="button" className="status-indicator" title={indicator.tooltip} onClick={() => void saveAllDirty()}>
            {dot}
            {indicator.label}
          </button>
        ) : (
          <span className="status-indicator" title={indicator.tooltip}>
            {dot}
            {indicator.label}
          </span>
        )}
        {left.map((item) => [<span key={`sep-${String((item as { key: string }).key)}`} className="status-faint">·</span>, item])}
      </div>
      <div className="status-group">
        {settings.show_status_word_goal && (
          <span className="status-group" title={t("status.todayTooltip", { today: n(goal.today), goal: n(goal.goal) })}>
            {t("status.goal")} {n(goal.today)}/{n(goal.goal)}
            <span className="goal-bar">
              <span className="goal-fill" style={{ transform: `scaleX(${goalFill})`, display: "block" }} />
            </span>
          </span>
        )}
        {settings.show_status_word_goal && buttons && <span className="status-faint">·</span>}
        {settings.show_status_glossary_button && (
          <button type="button" className="status-button" title={t("glossary.statusBarTitle")} onClick={toggleGlossary}>
            {t("glossary.statusBarLabel")}
          </button>
        )}
        {settings.show_status_shortcuts_button && (
          <button type="button" className="status-button" title={t("status.shortcutsTitle")} onClick={toggleCheatsheet}>
            ?
          </button>
        )}
        <button
          type="button"
          className="status-button"
          title={t("status.backProjectsTitle")}
          onClick={() => void closeProjectSession()}
        >
          ← {t("status.backProjects")}
        </button>
      </div>
    </footer>
  );
}
