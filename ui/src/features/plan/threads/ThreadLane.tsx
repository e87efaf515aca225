// One thread's lane in the chart: its name with the thread menu, the dots of its chapters and,
// when expanded, its editor. ChartRow is the lane frame the chart's other rows share.
import { useRef, type KeyboardEvent, type ReactNode } from "react";
import type { CodexEntry } from "../../../base/types";
import { useKeepInWindow } from "../../../common/keepInWindow";
import { menuKeys, useMenuFocus } from "../../../common/menuKeys";
import { useTranslation } from "../../../common/useTranslation";
import { dotLook, type ChartGeometry, type ThreadDef, type ThreadRow } from "../threads";
import { ThreadEditor } from "./ThreadEditor";

export const PRESENCE_LANE_HEIGHT = 18;

/** The chapter header's height: 44 px with a title of two lines, else 30 px, grown with the
 * interface scale like the text in it. */
export function headHeight(column: number): string {
  return `calc(${column >= 42 ? 44 : 30}px * var(--tamsel-ui-text-scale))`;
}

export function ChartRow({ geo, gutter, height, faint = false, children }: { geo: ChartGeometry; gutter: ReactNode; height: number | string; faint?: boolean; children?: ReactNode }) {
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

export function ThreadLane(p: LaneProps) {
  const { t } = useTranslation();
  const { row, geo } = p;
  const menuRef = useRef<HTMLDivElement>(null);
  const mergeRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  useKeepInWindow(menuRef);
  useMenuFocus(p.menuOpen, menuRef);
  useMenuFocus(p.merging, mergeRef);
  // Escape and Tab close the thread menu, or the merge menu, back to the menu's button.
  const closeMenu = () => {
    p.toggleMenu();
    buttonRef.current?.focus();
  };
  const closeMerge = () => {
    p.cancelMerge();
    buttonRef.current?.focus();
  };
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
        <button type="button" className="threads-name" title={t(p.expanded ? "plan.threads.collapse" : "plan.threads.editDescription")} onClick={p.toggleExpanded}>
          {row.name}
          {row.hasMetadata ? " ●" : ""}
        </button>
      )}
      <button
        type="button"
        className="threads-menu-button"
        data-thread-menu-button
        title={t("plan.threads.actions")}
        ref={buttonRef}
        aria-haspopup="menu"
        aria-expanded={p.menuOpen}
        onClick={p.toggleMenu}
      >
        ⋮
      </button>
      {p.menuOpen && (
        <div className="threads-menu" data-thread-menu role="menu" ref={menuRef} onKeyDown={(e) => menuKeys(e, closeMenu)}>
          <button type="button" role="menuitem" onClick={p.startRename}>
            {t("plan.threads.rename")}
          </button>
          <button type="button" role="menuitem" onClick={p.startMerge}>
            {t("plan.threads.mergeInto")}
          </button>
          {p.def && (
            <button type="button" role="menuitem" title={t("plan.threads.clearTitle")} onClick={p.clearMeta}>
              {t("plan.threads.clear")}
            </button>
          )}
          <button type="button" role="menuitem" title={t("plan.threads.deleteTitle")} onClick={p.remove}>
            {t("plan.threads.deleteMenu")}
          </button>
        </div>
      )}
      {p.merging && (
        <div className="threads-menu" data-thread-menu role="menu" aria-label={t("plan.threads.mergeInto")} ref={mergeRef} onKeyDown={(e) => menuKeys(e, closeMerge)}>
          {others.length === 0 ? (
            <>
              <span>{t("plan.threads.noMergeTarget")}</span>
              <button type="button" role="menuitem" onClick={closeMerge}>
                {t("common.cancel")}
              </button>
            </>
          ) : (
            <>
              <span>{t("plan.threads.mergeInto")}</span>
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
              aria-label={t("plan.threads.openChapter", { title: o.title })}
              title={`${t("plan.threads.clickToOpen", { title: o.title })}${evidence}`}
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

