// The tree's lines: a chapter with its status dot, words and save marks; a part's heading;
// an empty part's hint. Each line is placed by the tree (at a fixed offset while the tree
// draws only the lines in view).
import { memo, type CSSProperties, type MouseEvent as ReactMouseEvent } from "react";
import { useOnceTypingPauses } from "../../../base/frameClock";
import { useProjectStoreBetweenKeys } from "../../../base/session/betweenKeys";
import type { ChapterNode } from "../../../base/types";
import { partRowId, partRowKey, rowId, statusKey, type TreeRow } from "./treeModel";
import type { TranslationKey } from "../../../i18n/en";

export interface RowHandlers {
  press: (e: ReactMouseEvent, source: string) => void;
  open: (file: string) => void;
  menu: (e: ReactMouseEvent, file: string) => void;
  cycle: (chapter: ChapterNode) => void;
  save: (file: string) => void;
  partMenu: (e: ReactMouseEvent, path: number[], title: string) => void;
  toggle: (partKey: string) => void;
  newChapterInPart: (path: number[]) => void;
}

type Translate = (key: TranslationKey, values?: Record<string, string | number>) => string;

/** A line's style: its indent, and its offset when the tree places lines itself. */
function placed(indent: number, top: number | undefined): CSSProperties {
  return top === undefined ? { paddingLeft: indent } : { paddingLeft: indent, position: "absolute", top, left: 0, right: 0 };
}

interface ChapterRowProps {
  row: Extract<TreeRow, { kind: "chapter" }>;
  top: number | undefined;
  active: boolean;
  focused: boolean;
  /** The tree names this line as its active descendant. */
  descendant: boolean;
  dropTarget: boolean;
  dragged: boolean;
  pulsing: boolean;
  t: Translate;
  n: (value: number) => string;
  actions: RowHandlers;
}

export const ChapterRow = memo(function ChapterRow(props: ChapterRowProps) {
  const { row, active, t, n, actions } = props;
  const chapter = row.chapter;
  const file = chapter.file;
  const source = row.key;
  const words = useProjectStoreBetweenKeys((s) => s.chapterWordCounts[file]);
  const dirty = useProjectStoreBetweenKeys((s) => s.dirtyFiles.has(file));
  const saved = useProjectStoreBetweenKeys((s) => s.recentlySaved.has(file));
  const savePulse = useOnceTypingPauses(useProjectStoreBetweenKeys((s) => s.saveState === "saving" && s.dirtyFiles.has(file)));
  const status = `${t("sidebar.status")}: ${t(statusKey(chapter.status))}`;
  return (
    <div
      role="treeitem"
      id={rowId(file)}
      aria-selected={active}
      aria-level={row.depth + 1}
      aria-setsize={row.setSize}
      aria-posinset={row.posInSet}
      className="sb-row sb-chapter"
      data-chapter-row={file}
      data-row-kind="chapter"
      data-drop={source}
      data-active={active}
      data-tree-focus={props.focused}
      data-descendant={props.descendant}
      data-drop-target={props.dropTarget}
      data-dragged={props.dragged}
      style={placed(10 + 12 * row.depth, props.top)}
      onMouseDown={(e) => actions.press(e, source)}
      onClick={() => actions.open(file)}
      onContextMenu={(e) => actions.menu(e, file)}
    >
      <button
        type="button"
        className={`sb-dot${props.pulsing ? " tamsel-status-pulse" : ""}`}
        tabIndex={-1}
        data-status={chapter.status}
        title={t("sidebar.statusCycle", { status })}
        aria-label={status}
        onClick={(e) => {
          e.stopPropagation();
          actions.cycle(chapter);
        }}
      />
      <span className="sb-title truncate">{chapter.title}</span>
      {words !== undefined && words > 0 && <span className="sb-words">{n(words)}</span>}
      {dirty ? (
        <button
          type="button"
          className={`sb-mark sb-unsaved${savePulse ? " sb-pulsing" : ""}`}
          tabIndex={-1}
          title={t("sidebar.unsavedClickSave")}
          onClick={(e) => {
            e.stopPropagation();
            actions.save(file);
          }}
        >
          ●
        </button>
      ) : saved ? (
        <span className="sb-mark sb-saved" title={t("sidebar.saved")}>
          ✓
        </span>
      ) : null}
    </div>
  );
});

interface PartRowProps {
  row: Extract<TreeRow, { kind: "part" }>;
  top: number | undefined;
  descendant: boolean;
  dropTarget: boolean;
  dragged: boolean;
  t: Translate;
  actions: RowHandlers;
}

export const PartRow = memo(function PartRow({ row, top, descendant, dropTarget, dragged, t, actions }: PartRowProps) {
  const source = row.key;
  return (
    <div
      role="treeitem"
      id={partRowId(row.partKey)}
      aria-expanded={!row.collapsed}
      aria-level={row.depth + 1}
      aria-setsize={row.setSize}
      aria-posinset={row.posInSet}
      className="sb-row sb-part"
      data-part-row={row.partKey}
      data-descendant={descendant}
      data-row-kind="part"
      data-drop={source}
      data-drop-target={dropTarget}
      data-dragged={dragged}
      style={placed(14 + 12 * row.depth, top)}
      onMouseDown={(e) => actions.press(e, source)}
      onContextMenu={(e) => actions.partMenu(e, row.path, row.part.title)}
    >
      <span role="button" className="sb-part-title" onClick={() => actions.toggle(row.partKey)}>
        <span className="sb-chevron" data-collapsed={row.collapsed} aria-hidden="true">
          ▾
        </span>
        <em className="truncate">{row.part.title}</em>
      </span>
      <button
        type="button"
        className="sb-part-add"
        tabIndex={-1}
        title={t("sidebar.newChapterInPart")}
        aria-label={t("sidebar.newChapterInPart")}
        onClick={() => actions.newChapterInPart(row.path)}
      >
        +
      </button>
    </div>
  );
});

export function EmptyPartRow(props: { row: Extract<TreeRow, { kind: "empty" }>; top: number | undefined; dropTarget: boolean; t: Translate }) {
  const source = partRowKey(props.row.partKey);
  return (
    <div
      className="sb-empty-part"
      data-row-kind="empty"
      data-drop={source}
      data-drop-target={props.dropTarget}
      style={placed(24 + 12 * props.row.depth, props.top)}
    >
      {props.t("sidebar.emptyPart")}
    </div>
  );
}

/** The book's word total, from the chapters' counts. */
export function TotalWords({ chapters, n }: { chapters: readonly { file: string }[]; n: (value: number) => string }) {
  const total = useProjectStoreBetweenKeys((s) => chapters.reduce((sum, c) => sum + (s.chapterWordCounts[c.file] ?? 0), 0));
  return <>{n(total)}</>;
}
