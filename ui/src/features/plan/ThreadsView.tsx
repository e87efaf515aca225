// The book's story threads chapter by chapter, with the characters below, and the editing of
// threads and their suggestions around the chart. Every change reloads the project.
import { startTransition, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore, ZOOM_STEPS } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { ExtractButton } from "../extraction";
import { InsightPanel } from "./InsightPanel";
import { two, usePlanTexts } from "./text";
import {
  characterRows,
  chartGeometry,
  firstDefByName,
  readThreadDefs,
  suggestionGroups,
  threadInsights,
  threadRows,
  zoomIn,
  zoomOut,
} from "./threads";
import { SuggestionReview } from "./threads/SuggestionReview";
import { ChartRow, headHeight, PRESENCE_LANE_HEIGHT, ThreadLane } from "./threads/ThreadLane";
import { useMeasuredBox } from "./threads/useMeasuredBox";
import { useThreadCommands } from "./threads/useThreadCommands";

export { MESSAGE_MS } from "./threads/useThreadCommands";

// A chart lane's height with the gap below it.
const LANE_PITCH = 24;
// Lanes drawn beyond the chart's visible height in the first frame.
const OVERSCAN_LANES = 8;

export function ThreadsView() {
  const { t, tc } = useTranslation();
  const texts = usePlanTexts();
  const project = useProjectStore((s) => s.project);
  const codex = useProjectStore((s) => s.codexEntries);
  const openChapterTab = useProjectStore((s) => s.openChapterTab);
  const zoom = useUiStore((s) => s.threadsChartZoom);
  const setZoom = useUiStore((s) => s.setThreadsChartZoom);
  const chapters = useMemo(() => flattenChapters(project?.structure), [project?.structure]);
  const defs = useMemo(() => readThreadDefs(project?.threads), [project?.threads]);
  const defByName = useMemo(() => firstDefByName(defs), [defs]);
  const rows = useMemo(() => threadRows(chapters, defs), [chapters, defs]);
  const people = useMemo(() => characterRows(chapters, codex), [chapters, codex]);
  const groups = useMemo(() => suggestionGroups(chapters), [chapters]);
  const position = useMemo(() => new Map(chapters.map((c, i) => [c.file, i])), [chapters]);

  const [menu, setMenu] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ name: string; text: string } | null>(null);
  const [merging, setMerging] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [newThread, setNewThread] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [threadsHidden, setThreadsHidden] = useState(false);
  const [peopleHidden, setPeopleHidden] = useState(false);
  const chartRef = useRef<HTMLDivElement>(null);
  const chartShown = chapters.length > 0 && (rows.length > 0 || people.length > 0);
  const box = useMeasuredBox(chartRef, chartShown);
  const width = box?.width ?? 0;
  // The marks wait for the chart's first measurement (drawn at a guessed width they would be
  // laid out twice before the first frame). The first frame then draws the lanes in sight;
  // the rest follow as soon as it is shown.
  const [complete, setComplete] = useState(false);
  const measured = box !== null;
  useEffect(() => {
    if (!measured || complete) return;
    const frame = requestAnimationFrame(() => startTransition(() => setComplete(true)));
    return () => cancelAnimationFrame(frame);
  }, [measured, complete]);
  const lanesInSight = box === null ? 0 : complete ? Infinity : Math.ceil(box.height / LANE_PITCH) + OVERSCAN_LANES;
  const renameRef = useRef<string | null>(null);
  const newOpenRef = useRef(false);

  useEffect(() => {
    if (menu === null && merging === null) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (t?.closest?.("[data-thread-menu], [data-thread-menu-button]")) return;
      setMenu(null);
      setMerging(null);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menu, merging]);

  const notices = useMemo(
    () =>
      threadInsights(rows, chapters, openChapterTab, (name) => {
        setThreadsHidden(false);
        setExpanded(name);
        setMenu(null);
        setMerging(null);
        requestAnimationFrame(() =>
          document.querySelector(`[data-thread-row="${CSS.escape(name)}"]`)?.scrollIntoView?.({ block: "center" }),
        );
      }, texts),
    [rows, chapters, openChapterTab, texts],
  );

  const path = project?.path ?? "";

  const commands = useThreadCommands({ path, chapters, rows, expanded, setExpanded, setMenu, setMerging, setError });
  const { message, confirming, setConfirming } = commands;

  const commitRename = (name: string, text: string) => {
    // Enter closes the field, and the field's blur must not commit a second time.
    if (renameRef.current !== name) return;
    renameRef.current = null;
    setRenaming(null);
    const next = text.trim();
    if (next === "" || next === name) return;
    commands.rename(name, next);
  };

  const commitNew = (text: string) => {
    if (!newOpenRef.current) return;
    newOpenRef.current = false;
    setNewThread(null);
    const name = text.trim();
    if (name === "") return;
    commands.create(name);
  };

  if (!project) return null;
  if (chapters.length === 0) return <div className="plan-empty">{t("plan.threads.emptyBook")}</div>;

  const geo = chartGeometry(width, chapters.length, zoom);
  const zoomLabel = zoom === 1 ? t("plan.threads.fit") : `${Math.round(zoom * 100)}%`;
  const pct = `${Math.round(zoom * 100)}%`;

  return (
    <div className="threads-view" data-testid="threads-view">
      <div className="threads-top">
        <h2 className="threads-title">{t("plan.threads.title")}</h2>
        <button type="button" className="btn" title={t("plan.threads.defineNew")} disabled={newThread !== null}
          onClick={() => {
            newOpenRef.current = true;
            setNewThread("");
          }}
        >
          {t("plan.threads.add")}
        </button>
        <ExtractButton axis="threads" />
      </div>
      {newThread !== null && (
        <div className="threads-new">
          {t("plan.threads.newLabel")}
          <input
            autoFocus
            className="input"
            data-testid="threads-new-input"
            placeholder={t("plan.threads.newPlaceholder")}
            value={newThread}
            onChange={(e) => setNewThread(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") commitNew(newThread);
              else if (e.key === "Escape") {
                newOpenRef.current = false;
                setNewThread(null);
              }
            }}
            onBlur={() => commitNew(newThread)}
          />
          <button
            type="button"
            className="btn"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              newOpenRef.current = false;
              setNewThread(null);
            }}
          >
            {t("common.cancel")}
          </button>
        </div>
      )}
      {error !== null && (
        <div className="plan-error" role="alert">
          {error}
        </div>
      )}
      {message !== null && (
        <div className="threads-message" role="status" data-testid="threads-message">
          {message}
        </div>
      )}
      {confirming && (
        <div className="threads-confirm" role="alertdialog" aria-label={t("plan.threads.deleteThread")} data-testid="threads-confirm">
          <div className="threads-confirm-text">{confirming.text}</div>
          <button type="button" className="btn" onClick={() => setConfirming(null)}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn btn-primary" onClick={() => commands.doDelete(confirming.name)}>
            {t("plan.threads.ok")}
          </button>
        </div>
      )}
      <SuggestionReview groups={groups} position={position} openChapterTab={openChapterTab} bulk={commands.bulk} single={commands.single} />
      {rows.length === 0 && people.length === 0 ? (
        <div className="plan-empty">
          <div>{t("plan.threads.emptyTitle")}</div>
          <div>{withCode(t("plan.threads.emptyHint"), { threads: "threads", characters: "characters" })}</div>
        </div>
      ) : (
        <>
          <div className="threads-summary">
            <div className="threads-zoom" role="group" aria-label={t("plan.threads.zoomControls")}>
              <button type="button" className="btn" title={t("plan.threads.zoomOut")} aria-label={t("plan.threads.zoomOut")} disabled={zoom <= ZOOM_STEPS[0] + 0.001} onClick={() => setZoom(zoomOut(zoom))}>
                −
              </button>
              <button type="button" className="btn" data-testid="threads-zoom-reset" title={t("plan.threads.zoomReset", { pct })} onClick={() => setZoom(1)}>
                {zoomLabel}
              </button>
              <button type="button" className="btn" title={t("plan.threads.zoomIn")} aria-label={t("plan.threads.zoomIn")} disabled={zoom >= ZOOM_STEPS[ZOOM_STEPS.length - 1] - 0.001} onClick={() => setZoom(zoomIn(zoom))}>
                +
              </button>
            </div>
            <span className="threads-muted">
              {[tc("plan.threads.chapters", chapters.length), tc("plan.threads.threads", rows.length), tc("plan.threads.characters", people.length)].join(" · ")}
            </span>
          </div>
          <div className="threads-chart" ref={chartRef} data-testid="threads-chart">
            <ChartRow geo={geo} gutter={<span className="threads-muted">{t("plan.threads.chaptersAxis")}</span>} height={headHeight(geo.column)}>
              {measured && chapters.map((c, i) => (
                <button
                  key={c.file}
                  type="button"
                  className="threads-col-head"
                  title={c.title}
                  style={{ left: i * geo.pitch, width: geo.column, height: headHeight(geo.column) }}
                  onClick={() => openChapterTab(c.file)}
                >
                  <span>{two(i + 1)}</span>
                  {geo.column >= 42 && <span className="threads-col-title">{c.title}</span>}
                </button>
              ))}
            </ChartRow>
            {rows.length > 0 && (
              <button type="button" className="threads-section-head" title={t(threadsHidden ? "plan.threads.showThreads" : "plan.threads.hideThreads")} onClick={() => setThreadsHidden(!threadsHidden)}>
                {`${t(threadsHidden ? "plan.threads.threadsShow" : "plan.threads.threadsHide")} `}
                <span className="threads-muted">{tc("plan.threads.threads", rows.length)}</span>
              </button>
            )}
            {rows.length > 0 &&
              !threadsHidden &&
              rows.map((row, k) => (
                <ThreadLane
                  key={row.name}
                  row={row}
                  rows={rows}
                  geo={geo}
                  drawn={k < lanesInSight}
                  count={chapters.length}
                  def={defByName.get(row.name) ?? null}
                  codex={codex}
                  expanded={expanded === row.name}
                  menuOpen={menu === row.name}
                  merging={merging === row.name}
                  renaming={renaming?.name === row.name ? renaming.text : null}
                  toggleExpanded={() => setExpanded(expanded === row.name ? null : row.name)}
                  toggleMenu={() => {
                    setMerging(null);
                    setMenu(menu === row.name ? null : row.name);
                  }}
                  startRename={() => {
                    setMenu(null);
                    renameRef.current = row.name;
                    setRenaming({ name: row.name, text: row.name });
                  }}
                  editRename={(text) => setRenaming({ name: row.name, text })}
                  commitRename={(text) => commitRename(row.name, text)}
                  cancelRename={() => {
                    renameRef.current = null;
                    setRenaming(null);
                  }}
                  startMerge={() => {
                    setMenu(null);
                    setMerging(row.name);
                  }}
                  cancelMerge={() => setMerging(null)}
                  merge={(target) => commands.merge(row.name, target)}
                  clearMeta={() => commands.clearMeta(row.name)}
                  remove={() => commands.askDelete(row.name)}
                  saveDef={commands.saveDef}
                  openChapter={openChapterTab}
                  chapterTitle={(i) => chapters[i]?.title ?? ""}
                />
              ))}
            {people.length > 0 &&
              (rows.length > 0 ? (
                <button
                  type="button"
                  className="threads-section-head"
                  title={t(peopleHidden ? "plan.threads.showPresence" : "plan.threads.hidePresence")}
                  onClick={() => setPeopleHidden(!peopleHidden)}
                >
                  {`${t(peopleHidden ? "plan.threads.presenceShow" : "plan.threads.presenceHide")} `}
                  <span className="threads-muted">{tc("plan.threads.characters", people.length)}</span>
                </button>
              ) : (
                <div className="threads-section-head">
                  {`${t("plan.threads.presence")} `}
                  <span className="threads-muted">{tc("plan.threads.characters", people.length)}</span>
                </div>
              ))}
            {people.length > 0 &&
              (rows.length === 0 || !peopleHidden) &&
              people.map((p, k) => (
                <ChartRow
                  key={p.name}
                  geo={geo}
                  height={PRESENCE_LANE_HEIGHT}
                  faint
                  gutter={
                    <>
                      <span className="threads-initial" style={{ background: p.colour }}>
                        {initialOf(p.name)}
                      </span>
                      <span className="threads-name">{p.name}</span>
                    </>
                  }
                >
                  {k + (threadsHidden ? 0 : rows.length) < lanesInSight && p.occurrences.map((o) => (
                    <span
                      key={o.index}
                      className="threads-presence"
                      title={t("plan.threads.present", { title: o.title })}
                      style={{ left: o.index * geo.pitch, width: geo.column, background: p.colour, opacity: 0.85 }}
                    />
                  ))}
                </ChartRow>
              ))}
          </div>
          <InsightPanel notices={notices} style={{ minWidth: 360 }} />
        </>
      )}
    </div>
  );
}

/** A character's badge: the name's first character upper-cased, "?" for an empty name. */
export function initialOf(name: string): string {
  const first = [...name][0];
  return first === undefined ? "?" : first.toUpperCase();
}

/** A translated text with `{name}` placeholders drawn as code: the names are field names. */
function withCode(text: string, codes: Record<string, string>): ReactNode[] {
  return text.split(/\{([A-Za-z]+)\}/).map((piece, i) => (i % 2 === 1 ? <code key={i}>{codes[piece] ?? piece}</code> : piece));
}
