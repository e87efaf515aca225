// The book's story threads chapter by chapter, with the characters below, and the editing of
// threads and their suggestions around the chart. Every change reloads the project.
import { startTransition, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { InsightPanel } from "./InsightPanel";
import { usePlanTexts } from "./text";
import { characterRows, chartGeometry, firstDefByName, readThreadDefs, suggestionGroups, threadInsights, threadRows } from "./threads";
import { SuggestionReview } from "./threads/SuggestionReview";
import { ThreadsChart, ThreadsSummary } from "./threads/ThreadsChart";
import { ThreadsNotices, ThreadsTop } from "./threads/ThreadsTop";
import { useLaneState } from "./threads/useLaneState";
import { useMeasuredBox } from "./threads/useMeasuredBox";
import { useThreadCommands } from "./threads/useThreadCommands";

export { MESSAGE_MS } from "./threads/useThreadCommands";
export { initialOf } from "./threads/ThreadsChart";

// A chart lane's height with the gap below it.
const LANE_PITCH = 24;
// Lanes drawn beyond the chart's visible height in the first frame.
const OVERSCAN_LANES = 8;

/**
 * The chart's measured box, and how many lanes are drawn: the marks wait for the chart's first
 * measurement (drawn at a guessed width they would be laid out twice before the first frame).
 * The first frame then draws the lanes in sight; the rest follow as soon as it is shown.
 */
function useChartSight(chartShown: boolean) {
  const chartRef = useRef<HTMLDivElement>(null);
  const box = useMeasuredBox(chartRef, chartShown);
  const [complete, setComplete] = useState(false);
  const measured = box !== null;
  useEffect(() => {
    if (!measured || complete) return;
    const frame = requestAnimationFrame(() => startTransition(() => setComplete(true)));
    return () => cancelAnimationFrame(frame);
  }, [measured, complete]);
  const lanesInSight = box === null ? 0 : complete ? Infinity : Math.ceil(box.height / LANE_PITCH) + OVERSCAN_LANES;
  return { chartRef, width: box?.width ?? 0, measured, lanesInSight };
}

export function ThreadsView() {
  const { t } = useTranslation();
  const texts = usePlanTexts();
  const project = useProjectStore((s) => s.project);
  const codex = useProjectStore((s) => s.codexEntries);
  const openChapterTab = useProjectStore((s) => s.openChapterTab);
  const zoom = useUiStore((s) => s.threadsChartZoom);
  const chapters = useMemo(() => flattenChapters(project?.structure), [project?.structure]);
  const defs = useMemo(() => readThreadDefs(project?.threads), [project?.threads]);
  const defByName = useMemo(() => firstDefByName(defs), [defs]);
  const rows = useMemo(() => threadRows(chapters, defs), [chapters, defs]);
  const people = useMemo(() => characterRows(chapters, codex), [chapters, codex]);
  const groups = useMemo(() => suggestionGroups(chapters), [chapters]);
  const position = useMemo(() => new Map(chapters.map((c, i) => [c.file, i])), [chapters]);

  const lanes = useLaneState();
  const [error, setError] = useState<string | null>(null);
  const sight = useChartSight(chapters.length > 0 && (rows.length > 0 || people.length > 0));

  const { goToThread } = lanes;
  const notices = useMemo(() => threadInsights(rows, chapters, openChapterTab, goToThread, texts), [rows, chapters, openChapterTab, goToThread, texts]);

  const path = project?.path ?? "";
  const { expanded, setExpanded, setMenu, setMerging } = lanes;
  const commands = useThreadCommands({ path, chapters, rows, expanded, setExpanded, setMenu, setMerging, setError });

  if (!project) return null;
  if (chapters.length === 0) return <div className="plan-empty">{t("plan.threads.emptyBook")}</div>;

  return (
    <div className="threads-view" data-testid="threads-view">
      <ThreadsTop create={commands.create} />
      <ThreadsNotices error={error} commands={commands} />
      <SuggestionReview groups={groups} position={position} openChapterTab={openChapterTab} bulk={commands.bulk} single={commands.single} />
      {rows.length === 0 && people.length === 0 ? (
        <div className="plan-empty">
          <div>{t("plan.threads.emptyTitle")}</div>
          <div>{withCode(t("plan.threads.emptyHint"), { threads: "threads", characters: "characters" })}</div>
        </div>
      ) : (
        <>
          <ThreadsSummary chapters={chapters.length} threads={rows.length} characters={people.length} />
          <ThreadsChart
            chartRef={sight.chartRef}
            geo={chartGeometry(sight.width, chapters.length, zoom)}
            measured={sight.measured}
            lanesInSight={sight.lanesInSight}
            chapters={chapters}
            rows={rows}
            people={people}
            defByName={defByName}
            codex={codex}
            lanes={lanes}
            commands={commands}
            openChapterTab={openChapterTab}
          />
          <InsightPanel notices={notices} style={{ minWidth: 360 }} />
        </>
      )}
    </div>
  );
}

/** A translated text with `{name}` placeholders drawn as code: the names are field names. */
function withCode(text: string, codes: Record<string, string>): ReactNode[] {
  return text.split(/\{([A-Za-z]+)\}/).map((piece, i) => (i % 2 === 1 ? <code key={i}>{codes[piece] ?? piece}</code> : piece));
}
