// The book's story threads chapter by chapter, with the characters below, and the editing of
// threads and their suggestions around the chart. Every change reloads the project.
import { startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { BackendApi } from "../../base/backend";
import { errorText } from "../../base/bridge";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { CodexEntry } from "../../base/types";
import { ExtractButton } from "../extraction";
import { InsightPanel } from "./InsightPanel";
import {
  characterRows,
  chartGeometry,
  codexProposals,
  dotLook,
  firstDefByName,
  readThreadDefs,
  suggestionGroups,
  threadInsights,
  threadRows,
  zoomIn,
  zoomOut,
  type ChartGeometry,
  type SuggestionGroup,
  type ThreadDef,
  type ThreadRow,
} from "./threads";
import { textColour } from "./timeline";
import { THREAD_PALETTE } from "./threads";
import { ZOOM_STEPS } from "../../base/stores/uiStore";
import { confidenceTitle } from "../../common/chips/confidence";
import { ConfidenceTip } from "../../common/chips/ConfidenceTip";
import { plural, two } from "./text";
import { useKeepInWindow } from "../../common/keepInWindow";

export const MESSAGE_MS = 3500;

interface ChartBox {
  width: number;
  height: number;
}

/**
 * The chart container's size without its scroll bars, measured at most once a frame (width
 * changes under 0.25 px ignored); null until the container has been measured once.
 */
function useMeasuredBox(ref: React.RefObject<HTMLDivElement | null>, shown: boolean): ChartBox | null {
  const [box, setBox] = useState<ChartBox | null>(null);
  const last = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    last.current = null;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const w = el.clientWidth;
      if (last.current !== null && Math.abs(w - last.current) < 0.25) return;
      last.current = w;
      setBox({ width: w, height: el.clientHeight });
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(schedule) : null;
    observer?.observe(el);
    window.addEventListener("resize", schedule);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", schedule);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [ref, shown]);
  return box;
}

// A chart lane's height with the gap below it.
const LANE_PITCH = 24;
// Lanes drawn beyond the chart's visible height in the first frame.
const OVERSCAN_LANES = 8;

export function ThreadsView() {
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
  const [message, setMessage] = useState<string | null>(null);
  const [threadsHidden, setThreadsHidden] = useState(false);
  const [peopleHidden, setPeopleHidden] = useState(false);
  const [reviewOpen, setReviewOpen] = useState(true);
  const [confirming, setConfirming] = useState<{ name: string; text: string } | null>(null);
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
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const renameRef = useRef<string | null>(null);
  const newOpenRef = useRef(false);

  useEffect(() => () => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
  }, []);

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
      }),
    [rows, chapters, openChapterTab],
  );

  if (!project) return null;
  const path = project.path;

  const show = (text: string) => {
    setMessage(text);
    if (messageTimer.current) clearTimeout(messageTimer.current);
    messageTimer.current = setTimeout(() => setMessage(null), MESSAGE_MS);
  };

  /** Runs a command, then reloads the project; false when either failed. */
  const change = async <T,>(run: () => Promise<T>, done?: (reply: T) => void): Promise<boolean> => {
    let reply: T;
    try {
      reply = await run();
    } catch (e) {
      setError(errorText(e));
      return false;
    }
    try {
      const opened = await BackendApi.openProject(path);
      useProjectStore.getState().setProject({ ...opened, path });
    } catch (e) {
      setError(errorText(e));
      return false;
    }
    done?.(reply);
    return true;
  };

  const commitRename = (name: string, text: string) => {
    // Enter closes the field, and the field's blur must not commit a second time.
    if (renameRef.current !== name) return;
    renameRef.current = null;
    setRenaming(null);
    const next = text.trim();
    if (next === "" || next === name) return;
    void change(
      () => BackendApi.renameThread(path, name, next),
      (r) => {
        const n = r?.affected_chapters ?? 0;
        if (expanded === name) setExpanded(next);
        show(n === 0 ? "Renamed (no chapters affected)." : `Renamed in ${plural(n, "chapter")}.`);
      },
    );
  };

  const merge = (source: string, target: string) => {
    setMenu(null);
    setMerging(null);
    void change(
      () => BackendApi.mergeThreads(path, source, target),
      (r) => show(`Merged into “${target}” across ${plural(r?.affected_chapters ?? 0, "chapter")}.`),
    );
  };

  const clearMeta = (name: string) => {
    setMenu(null);
    void change(() => BackendApi.deleteThreadDef(path, name), () => show(`Cleared metadata for “${name}”.`));
  };

  const askDelete = (name: string) => {
    const n = chapters.filter((c) => (c.threads ?? []).includes(name)).length;
    const text =
      n === 0
        ? `Delete thread “${name}”? This clears its description and any AI suggestions.`
        : `Delete thread “${name}”? This removes it from ${plural(n, "chapter")} and clears its description.`;
    setConfirming({ name, text });
  };

  const doDelete = (name: string) => {
    setConfirming(null);
    void change(
      () => BackendApi.deleteThread(path, name),
      (r) => {
        setMenu(null);
        if (expanded === name) setExpanded(null);
        const n = r?.affected_chapters ?? 0;
        show(n === 0 ? `Deleted “${name}”.` : `Deleted “${name}” from ${plural(n, "chapter")}.`);
      },
    );
  };

  const saveDef = (def: ThreadDef) => void change(() => BackendApi.upsertThreadDef(path, def));

  const commitNew = (text: string) => {
    if (!newOpenRef.current) return;
    newOpenRef.current = false;
    setNewThread(null);
    const name = text.trim();
    if (name === "") return;
    if (rows.some((r) => r.name === name)) {
      setError(`A thread named “${name}” already exists.`);
      return;
    }
    void change(
      () => BackendApi.upsertThreadDef(path, { name, description: "", linked_codex_ids: [] }),
      () => setExpanded(name),
    );
  };

  const bulk = (group: SuggestionGroup, accept: boolean) => {
    const files = group.rows.map((r) => r.file);
    const n = files.length;
    void change(
      () =>
        accept
          ? BackendApi.applyThreadSuggestionsBulk(path, files, [group.name])
          : BackendApi.dismissThreadSuggestionsBulk(path, files, [group.name]),
      () =>
        show(
          accept
            ? `Accepted “${group.name}” in ${plural(n, "chapter")}.`
            : `Dismissed “${group.name}” across ${plural(n, "chapter")}.`,
        ),
    );
  };
  const single = (file: string, name: string, accept: boolean) =>
    void change(() =>
      accept ? BackendApi.applyThreadSuggestions(path, file, [name]) : BackendApi.dismissThreadSuggestions(path, file, [name]),
    );

  if (chapters.length === 0) return <div className="plan-empty">Add chapters to see threads.</div>;

  const geo = chartGeometry(width, chapters.length, zoom);
  const totalRows = groups.reduce((sum, g) => sum + g.rows.length, 0);
  const zoomLabel = zoom === 1 ? "Fit 100%" : `${Math.round(zoom * 100)}%`;
  const pct = `${Math.round(zoom * 100)}%`;

  return (
    <div className="threads-view" data-testid="threads-view">
      <div className="threads-top">
        <h2 className="threads-title">Story threads</h2>
        <button type="button" className="btn" title="Define a new thread" disabled={newThread !== null}
          onClick={() => {
            newOpenRef.current = true;
            setNewThread("");
          }}
        >
          + Add thread
        </button>
        <ExtractButton axis="threads" />
      </div>
      {newThread !== null && (
        <div className="threads-new">
          New thread:
          <input
            autoFocus
            className="input"
            data-testid="threads-new-input"
            placeholder="e.g. Maya's grief"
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
            Cancel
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
        <div className="threads-confirm" role="alertdialog" aria-label="Delete thread" data-testid="threads-confirm">
          <div className="threads-confirm-text">{confirming.text}</div>
          <button type="button" className="btn" onClick={() => setConfirming(null)}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" onClick={() => doDelete(confirming.name)}>
            OK
          </button>
        </div>
      )}
      {groups.length > 0 && (
        <div className="threads-review" data-testid="threads-review">
          <button type="button" className="threads-review-head" onClick={() => setReviewOpen(!reviewOpen)}>
            <span>AI suggestions</span>
            <span className="plan-tab-badge">{totalRows}</span>
            <span className="threads-muted">{`${plural(groups.length, "thread")} · click a chapter to jump`}</span>
            <span className="threads-muted threads-right">{reviewOpen ? "▾ Collapse" : "▸ Expand"}</span>
          </button>
          {reviewOpen &&
            groups.map((g) => (
              <div key={g.name} className="threads-group" data-group={g.name}>
                <div className="threads-group-head">
                  <span className="threads-bar" style={{ background: textColour(g.name, THREAD_PALETTE) }} />
                  <strong>{g.name}</strong>
                  <span className="threads-muted">{plural(g.rows.length, "chapter")}</span>
                  {g.description && (
                    <span className="threads-muted" title="AI's description — auto-fills the thread description on accept">
                      {g.description}
                    </span>
                  )}
                  <button type="button" className="btn" title={`Add “${g.name}” as a confirmed thread on all ${plural(g.rows.length, "chapter")}`} onClick={() => bulk(g, true)}>
                    ✓ Add everywhere
                  </button>
                  <button type="button" className="btn" title={`Dismiss across all ${plural(g.rows.length, "chapter")}`} onClick={() => bulk(g, false)}>
                    × Dismiss all
                  </button>
                </div>
                {g.rows.map((r) => {
                  const i = position.get(r.file);
                  return (
                    <div key={r.file} className="threads-suggestion">
                      <button type="button" className="threads-link" title="Open chapter in Revision" onClick={() => openChapterTab(r.file)}>
                        {i === undefined ? "Ch ?" : `Ch ${two(i + 1)}`}
                      </button>
                      <button type="button" className="threads-link" onClick={() => openChapterTab(r.file)}>
                        {r.title}
                      </button>
                      <span className="threads-evidence">{`“${r.evidence}”`}</span>
                      <ConfidenceTip label={confidenceTitle(r.confidence)} placement="above">
                        {`${Math.round(r.confidence * 100)}%`}
                      </ConfidenceTip>
                      <button type="button" className="btn" title="Accept on this chapter" onClick={() => single(r.file, g.name, true)}>
                        ✓
                      </button>
                      <button type="button" className="btn" title="Dismiss on this chapter" onClick={() => single(r.file, g.name, false)}>
                        ×
                      </button>
                    </div>
                  );
                })}
              </div>
            ))}
        </div>
      )}
      {rows.length === 0 && people.length === 0 ? (
        <div className="plan-empty">
          <div>No threads or characters yet</div>
          <div>
            Add <code>threads</code> or <code>characters</code> in the chapter inspector — or run the AI scan above to seed suggestions.
          </div>
        </div>
      ) : (
        <>
          <div className="threads-summary">
            <div className="threads-zoom" role="group" aria-label="Threads chart zoom controls">
              <button type="button" className="btn" title="Zoom out" aria-label="Zoom out" disabled={zoom <= ZOOM_STEPS[0] + 0.001} onClick={() => setZoom(zoomOut(zoom))}>
                −
              </button>
              <button type="button" className="btn" data-testid="threads-zoom-reset" title={`Reset to fit width. Current zoom ${pct}.`} onClick={() => setZoom(1)}>
                {zoomLabel}
              </button>
              <button type="button" className="btn" title="Zoom in" aria-label="Zoom in" disabled={zoom >= ZOOM_STEPS[ZOOM_STEPS.length - 1] - 0.001} onClick={() => setZoom(zoomIn(zoom))}>
                +
              </button>
            </div>
            <span className="threads-muted">
              {[plural(chapters.length, "chapter"), plural(rows.length, "thread"), plural(people.length, "character")].join(" · ")}
            </span>
          </div>
          <div className="threads-chart" ref={chartRef} data-testid="threads-chart">
            <ChartRow geo={geo} gutter={<span className="threads-muted">Chapters →</span>} height={headHeight(geo.column)}>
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
              <button type="button" className="threads-section-head" title={threadsHidden ? "Show threads" : "Hide threads"} onClick={() => setThreadsHidden(!threadsHidden)}>
                {`Threads ${threadsHidden ? "Show" : "Hide"} `}
                <span className="threads-muted">{plural(rows.length, "thread")}</span>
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
                  merge={(target) => merge(row.name, target)}
                  clearMeta={() => clearMeta(row.name)}
                  remove={() => askDelete(row.name)}
                  saveDef={saveDef}
                  openChapter={openChapterTab}
                  chapterTitle={(i) => chapters[i]?.title ?? ""}
                />
              ))}
            {people.length > 0 &&
              (rows.length > 0 ? (
                <button
                  type="button"
                  className="threads-section-head"
                  title={peopleHidden ? "Show character presence" : "Hide character presence"}
                  onClick={() => setPeopleHidden(!peopleHidden)}
                >
                  {`Character presence ${peopleHidden ? "Show" : "Hide"} `}
                  <span className="threads-muted">{plural(people.length, "character")}</span>
                </button>
              ) : (
                <div className="threads-section-head">
                  {"Character presence "}
                  <span className="threads-muted">{plural(people.length, "character")}</span>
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
                      title={`${o.title} · present`}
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

const PRESENCE_LANE_HEIGHT = 18;

/** The chapter header's height: 44 px with a title of two lines, else 30 px, grown with the
 * interface scale like the text in it. */
function headHeight(column: number): string {
  return `calc(${column >= 42 ? 44 : 30}px * var(--tamsel-ui-text-scale))`;
}

function ChartRow({ geo, gutter, height, faint = false, children }: { geo: ChartGeometry; gutter: ReactNode; height: number | string; faint?: boolean; children?: ReactNode }) {
  const stripes = `repeating-linear-gradient(to right, rgba(235,226,204,.035) 0 ${geo.column}px, transparent ${geo.column}px ${Math.max(geo.pitch - 1, geo.column)}px, rgba(235,226,204,.07) ${Math.max(geo.pitch - 1, geo.column)}px ${geo.pitch}px)`;
  // A faint lane lays the stripes over a faint tint of the text colour.
  const background = faint ? `${stripes}, color-mix(in srgb, var(--fg) 4%, transparent)` : stripes;
  return (
    <div className="threads-row" style={{ gridTemplateColumns: `${geo.gutter}px ${geo.chartWidth}px`, columnGap: 20 }}>
      <div className="threads-gutter">{gutter}</div>
      <div className="threads-lane" style={{ height, width: geo.chartWidth, background }}>
        {children}
      </div>
    </div>
  );
}

interface LaneProps {
  row: ThreadRow;
  rows: readonly ThreadRow[];
  geo: ChartGeometry;
  drawn: boolean;
  count: number;
  def: ThreadDef | null;
  codex: readonly CodexEntry[];
  expanded: boolean;
  menuOpen: boolean;
  merging: boolean;
  renaming: string | null;
  toggleExpanded: () => void;
  toggleMenu: () => void;
  startRename: () => void;
  editRename: (text: string) => void;
  commitRename: (text: string) => void;
  cancelRename: () => void;
  startMerge: () => void;
  cancelMerge: () => void;
  merge: (target: string) => void;
  clearMeta: () => void;
  remove: () => void;
  saveDef: (def: ThreadDef) => void;
  openChapter: (file: string) => void;
  chapterTitle: (i: number) => string;
}

function ThreadLane(p: LaneProps) {
  const { row, geo } = p;
  const menuRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(menuRef);
  const centre = (i: number) => i * geo.pitch + geo.column / 2;
  // The merge targets are only listed while the merge menu is open.
  const others = p.merging ? p.rows.filter((r) => r.name !== row.name) : [];
  const renameKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") p.commitRename(e.currentTarget.value);
    else if (e.key === "Escape") p.cancelRename();
  };
  const gutter = (
    <div className="threads-row-gutter">
      <span className="threads-bar" style={{ background: row.colour }} />
      {p.renaming !== null ? (
        <input
          autoFocus
          className="input threads-rename"
          data-testid="threads-rename"
          value={p.renaming}
          onChange={(e) => p.editRename(e.target.value)}
          onKeyDown={renameKey}
          onBlur={(e) => p.commitRename(e.currentTarget.value)}
        />
      ) : (
        <button type="button" className="threads-name" title={p.expanded ? "Collapse" : "Edit description & links"} onClick={p.toggleExpanded}>
          {row.name}
          {row.hasMetadata ? " ●" : ""}
        </button>
      )}
      <button type="button" className="threads-menu-button" data-thread-menu-button title="Thread actions" onClick={p.toggleMenu}>
        ⋮
      </button>
      {p.menuOpen && (
        <div className="threads-menu" data-thread-menu role="menu" ref={menuRef}>
          <button type="button" role="menuitem" onClick={p.startRename}>
            Rename…
          </button>
          <button type="button" role="menuitem" onClick={p.startMerge}>
            Merge into…
          </button>
          {p.def && (
            <button type="button" role="menuitem" title="Removes the description and links — chapter tags are kept" onClick={p.clearMeta}>
              Clear description & links
            </button>
          )}
          <button type="button" role="menuitem" title="Removes the thread from every chapter and clears its description" onClick={p.remove}>
            Delete thread…
          </button>
        </div>
      )}
      {p.merging && (
        <div className="threads-menu" data-thread-menu>
          {others.length === 0 ? (
            <>
              <span>No other threads to merge into.</span>
              <button type="button" onClick={p.cancelMerge}>
                Cancel
              </button>
            </>
          ) : (
            <>
              <span>Merge into…</span>
              {others.map((o) => (
                <button key={o.name} type="button" role="menuitem" onClick={() => p.merge(o.name)}>
                  {o.name}
                </button>
              ))}
            </>
          )}
        </div>
      )}
    </div>
  );
  return (
    <div className="threads-thread" data-thread-row={row.name}>
      <ChartRow geo={geo} gutter={gutter} height={22}>
        {p.drawn && row.first !== row.last && (
          <span className="threads-join" style={{ left: centre(row.first), width: centre(row.last) - centre(row.first), background: row.colour }} />
        )}
        {p.drawn && row.occurrences.map((o, k) => {
          const look = dotLook(o.intensity);
          const evidence = o.evidence?.evidence ? `\n\n“${o.evidence.evidence}”` : "";
          return (
            <button
              key={`${o.index}-${k}`}
              type="button"
              className="threads-dot"
              aria-label={`Open chapter ${o.title}`}
              title={`${o.title} · click to open${evidence}`}
              data-size={look.size}
              style={{
                left: centre(o.index) - look.size / 2,
                top: 11 - look.size / 2,
                width: look.size,
                height: look.size,
                opacity: look.opacity,
                background: row.colour,
              }}
              onClick={() => p.openChapter(o.file)}
            />
          );
        })}
      </ChartRow>
      {p.expanded && <ThreadEditor row={row} def={p.def} codex={p.codex} geo={geo} save={p.saveDef} collapse={p.toggleExpanded} />}
    </div>
  );
}

function ThreadEditor({ row, def, codex, geo, save, collapse }: { row: ThreadRow; def: ThreadDef | null; codex: readonly CodexEntry[]; geo: ChartGeometry; save: (d: ThreadDef) => void; collapse: () => void }) {
  const stored = def?.description ?? "";
  const links = def?.linked_codex_ids ?? [];
  const [text, setText] = useState(stored);
  const [linked, setLinked] = useState<string[]>(links);
  const linksKey = links.join("\u0000");
  useEffect(() => setText(stored), [stored]);
  useEffect(() => setLinked(links), [linksKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const setLinks = (next: string[]) => {
    setLinked(next);
    save({ name: row.name, description: text, linked_codex_ids: next });
  };
  return (
    <div className="threads-row threads-editor" style={{ gridTemplateColumns: `${geo.gutter}px minmax(0, 1fr)`, columnGap: 20 }}>
      <div className="threads-gutter">
        <span className="threads-bar" style={{ background: row.colour }} /> About
      </div>
      <div className="threads-editor-body">
        <label>
          Description
          <textarea
            rows={3}
            className="input"
            data-testid="threads-description"
            placeholder="What this thread is about — short note. Saves on blur."
            value={text}
            onChange={(e) => setText(e.target.value)}
            onBlur={() => {
              if (text !== stored) save({ name: row.name, description: text, linked_codex_ids: linked });
            }}
          />
        </label>
        <div>
          Linked codex (characters, places, lore)
          <CodexLinkField codex={codex} linked={linked} setLinked={setLinks} />
        </div>
        <button type="button" className="btn" onClick={collapse}>
          Done
        </button>
      </div>
    </div>
  );
}

function CodexLinkField({ codex, linked, setLinked }: { codex: readonly CodexEntry[]; linked: string[]; setLinked: (ids: string[]) => void }) {
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(listRef);
  const proposals = codexProposals(text, codex, linked);
  const pick = (e: CodexEntry) => {
    setLinked([...linked, e.id]);
    setText("");
  };
  return (
    <div className="threads-links">
      {linked.map((id) => {
        const entry = codex.find((e) => e.id === id);
        return (
          <span key={id} className="cork-chip" title={entry ? `${entry.name} · ${entry.kind}` : `(unknown) · ?`}>
            {`${entry ? entry.kind.charAt(0).toUpperCase() : "?"} ${entry ? entry.name : "(unknown)"}`}
            <button type="button" className="threads-unlink" aria-label="Unlink" onClick={() => setLinked(linked.filter((x) => x !== id))}>
              ×
            </button>
          </span>
        );
      })}
      <input
        className="input"
        data-testid="threads-link-input"
        placeholder={linked.length === 0 ? "Search a character, place, or lore entry…" : undefined}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onFocus={() => setFocused(true)}
        onBlur={() => setTimeout(() => setFocused(false), 150)}
      />
      {focused && text.trim() !== "" && proposals.length > 0 && (
        <div className="threads-proposals" role="listbox" ref={listRef}>
          {proposals.map((e) => (
            <button key={e.id} type="button" role="option" aria-selected={false} onMouseDown={(ev) => ev.preventDefault()} onClick={() => pick(e)}>
              {e.name} <span className="threads-muted">{e.kind}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
