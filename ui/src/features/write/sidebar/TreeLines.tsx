// The tree's lines: which are drawn, and drawing them with the handlers they are given,
// stable ones that reach the sidebar's current closures through a ref, so that a line is drawn
// again only when what it shows changes.
import { useEffect, useMemo, useRef, type RefObject } from "react";
import type { StructureNode } from "../../../base/types";
import { useTranslation } from "../../../common/useTranslation";
import type { Menu } from "./menus";
import { ChapterRow, EmptyPartRow, PartRow, type RowHandlers } from "./rows";
import { chapterRowKey, partRowKey, treeRows, type TreeRow } from "./treeModel";
import type { Drag } from "./useTreeDrag";
import { useTreeWindow } from "./useTreeWindow";

interface LineMarks {
  treeFocus: string | null;
  partFocus: string | null;
  activeFile: string | null;
  menu: Menu | null;
  drag: Drag | null;
}

/**
 * The tree's lines and the window of them that is drawn (keeping the focused, the open, the
 * menu's and the dragged line drawn), and the line the tree names as its active descendant.
 */
export function useDrawnLines(
  treeRef: RefObject<HTMLDivElement | null>,
  listRef: RefObject<HTMLDivElement | null>,
  structure: StructureNode[],
  collapsed: Set<string>,
  { treeFocus, partFocus, activeFile, menu, drag }: LineMarks,
) {
  const rows = useMemo(() => treeRows(structure, collapsed), [structure, collapsed]);
  // A part's line holds the focus only while it is shown (a move or a collapse can take it away).
  const shownRows = useMemo(() => new Map(rows.map((r) => [r.key, r])), [rows]);
  const focusedPart = partFocus !== null && shownRows.has(partRowKey(partFocus)) ? partFocus : null;
  const menuRow = menu?.kind === "chapter" ? chapterRowKey(menu.file) : menu?.kind === "part" ? partRowKey(menu.path.join(".")) : null;
  const keep = [
    treeFocus === null ? null : chapterRowKey(treeFocus),
    focusedPart === null ? null : partRowKey(focusedPart),
    activeFile === null ? null : chapterRowKey(activeFile),
    menuRow,
    drag?.source ?? null,
  ];
  const treeWindow = useTreeWindow(treeRef, listRef, rows, keep);
  const { showRow } = treeWindow;

  // The chapter opened elsewhere (the switcher, a search hit) is brought into view in a large tree.
  useEffect(() => {
    if (activeFile !== null && treeWindow.windowed) showRow(chapterRowKey(activeFile));
    // Only a change of the open chapter moves the tree.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeFile, treeWindow.windowed]);

  // The line the tree names as its active descendant: it is marked while the tree has the focus.
  const descendantRow =
    [focusedPart === null ? null : partRowKey(focusedPart), treeFocus === null ? null : chapterRowKey(treeFocus), activeFile === null ? null : chapterRowKey(activeFile)]
      .map((key) => (key === null ? undefined : shownRows.get(key)))
      .find((row) => row !== undefined) ?? null;
  return { rows, focusedPart, treeWindow, descendantRow };
}

export function useStableRowActions(handlers: RowHandlers): RowHandlers {
  const current = useRef<RowHandlers | null>(null);
  current.current = handlers;
  return useMemo<RowHandlers>(
    () => ({
      press: (e, source) => current.current?.press(e, source),
      open: (file) => current.current?.open(file),
      menu: (e, file) => current.current?.menu(e, file),
      cycle: (chapter) => current.current?.cycle(chapter),
      save: (file) => current.current?.save(file),
      partMenu: (e, path, title) => current.current?.partMenu(e, path, title),
      toggle: (key) => current.current?.toggle(key),
      newChapterInPart: (path) => current.current?.newChapterInPart(path),
    }),
    [],
  );
}

interface TreeLinesProps {
  drawn: readonly { row: TreeRow; top: number | undefined }[];
  activeFile: string | null;
  treeFocus: string | null;
  /** The key of the line the tree names as its active descendant. */
  descendant: string | null;
  dropTarget: string | null;
  drag: Drag | null;
  pulsing: string | null;
  actions: RowHandlers;
}

export function TreeLines({ drawn, activeFile, treeFocus, descendant, dropTarget, drag, pulsing, actions }: TreeLinesProps) {
  const { t, n } = useTranslation();
  const dragged = (key: string) => drag?.dragging === true && drag.source === key;
  return drawn.map(({ row, top }) => {
    if (row.kind === "chapter") {
      const file = row.chapter.file;
      const active = activeFile === file;
      return (
        <ChapterRow
          key={row.key}
          row={row}
          top={top}
          active={active}
          focused={treeFocus === file && !active}
          descendant={descendant === row.key}
          dropTarget={dropTarget === row.key}
          dragged={dragged(row.key)}
          pulsing={pulsing === file}
          t={t}
          n={n}
          actions={actions}
        />
      );
    }
    if (row.kind === "part") {
      return (
        <PartRow
          key={row.key}
          row={row}
          top={top}
          descendant={descendant === row.key}
          dropTarget={dropTarget === row.key}
          dragged={dragged(row.key)}
          t={t}
          actions={actions}
        />
      );
    }
    return <EmptyPartRow key={row.key} row={row} top={top} dropTarget={dropTarget === partRowKey(row.partKey)} t={t} />;
  });
}
