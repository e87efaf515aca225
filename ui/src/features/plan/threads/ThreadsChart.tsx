// The threads chart: the zoom controls with the counts, the chapters' column heads, a lane per
// thread, and a row per character present in the chapters.
import type { RefObject } from "react";
import type { CodexEntry } from "../../../base/types";
import type { FlatChapter } from "../../../base/stores/helpers";
import { useUiStore, ZOOM_STEPS } from "../../../base/stores/uiStore";
import { useTranslation } from "../../../common/useTranslation";
import { two } from "../text";
import { zoomIn, zoomOut, type CharacterRow, type ChartGeometry, type ThreadDef, type ThreadRow } from "../threads";
import { ChartRow, headHeight, PRESENCE_LANE_HEIGHT, ThreadLane } from "./ThreadLane";
import type { LaneState } from "./useLaneState";
import type { useThreadCommands } from "./useThreadCommands";

export function ThreadsSummary({ chapters, threads, characters }: { chapters: number; threads: number; characters: number }) {
  const { t, tc } = useTranslation();
  const zoom = useUiStore((s) => s.threadsChartZoom);
  const setZoom = useUiStore((s) => s.setThreadsChartZoom);
  const zoomLabel = zoom === 1 ? t("plan.threads.fit") : `${Math.round(zoom * 100)}%`;
  const pct = `${Math.round(zoom * 100)}%`;
  return (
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
        {[tc("plan.threads.chapters", chapters), tc("plan.threads.threads", threads), tc("plan.threads.characters", characters)].join(" · ")}
      </span>
    </div>
  );
}

interface ThreadsChartProps {
  chartRef: RefObject<HTMLDivElement | null>;
  geo: ChartGeometry;
  /** The chart has been measured: the marks are drawn. */
  measured: boolean;
  lanesInSight: number;
  chapters: readonly FlatChapter[];
  rows: readonly ThreadRow[];
  people: readonly CharacterRow[];
  defByName: ReadonlyMap<string, ThreadDef>;
  codex: readonly CodexEntry[];
  lanes: LaneState;
  commands: ReturnType<typeof useThreadCommands>;
  openChapterTab: (file: string) => void;
}

export function ThreadsChart(p: ThreadsChartProps) {
  const { t, tc } = useTranslation();
  const { geo, chapters, rows, people, lanes, commands, openChapterTab } = p;
  const { menu, setMenu, merging, setMerging, expanded, setExpanded, renaming, threadsHidden, peopleHidden } = lanes;
  return (
    <div className="threads-chart" ref={p.chartRef} data-testid="threads-chart">
      <ChartRow geo={geo} gutter={<span className="threads-muted">{t("plan.threads.chaptersAxis")}</span>} height={headHeight(geo.column)}>
        {p.measured && chapters.map((c, i) => (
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
        <button type="button" className="threads-section-head" title={t(threadsHidden ? "plan.threads.showThreads" : "plan.threads.hideThreads")} onClick={() => lanes.setThreadsHidden(!threadsHidden)}>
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
            drawn={k < p.lanesInSight}
            count={chapters.length}
            def={p.defByName.get(row.name) ?? null}
            codex={p.codex}
            expanded={expanded === row.name}
            menuOpen={menu === row.name}
            merging={merging === row.name}
            renaming={renaming?.name === row.name ? renaming.text : null}
            toggleExpanded={() => setExpanded(expanded === row.name ? null : row.name)}
            toggleMenu={() => {
              setMerging(null);
              setMenu(menu === row.name ? null : row.name);
            }}
            startRename={() => lanes.startRename(row.name)}
            editRename={(text) => lanes.setRenaming({ name: row.name, text })}
            commitRename={(text) => {
              const next = lanes.finishRename(row.name, text);
              if (next !== null) commands.rename(row.name, next);
            }}
            cancelRename={lanes.cancelRename}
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
            onClick={() => lanes.setPeopleHidden(!peopleHidden)}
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
        people.map((person, k) => (
          <PresenceRow key={person.name} person={person} geo={geo} drawn={k + (threadsHidden ? 0 : rows.length) < p.lanesInSight} />
        ))}
    </div>
  );
}

/** A character's row: a mark in each chapter the character is present in. */
function PresenceRow({ person, geo, drawn }: { person: CharacterRow; geo: ChartGeometry; drawn: boolean }) {
  const { t } = useTranslation();
  return (
    <ChartRow
      geo={geo}
      height={PRESENCE_LANE_HEIGHT}
      faint
      gutter={
        <>
          <span className="threads-initial" style={{ background: person.colour }}>
            {initialOf(person.name)}
          </span>
          <span className="threads-name">{person.name}</span>
        </>
      }
    >
      {drawn && person.occurrences.map((o) => (
        <span
          key={o.index}
          className="threads-presence"
          title={t("plan.threads.present", { title: o.title })}
          style={{ left: o.index * geo.pitch, width: geo.column, background: person.colour, opacity: 0.85 }}
        />
      ))}
    </ChartRow>
  );
}

/** A character's badge: the name's first character upper-cased, "?" for an empty name. */
export function initialOf(name: string): string {
  const first = [...name][0];
  return first === undefined ? "?" : first.toUpperCase();
}
