// The tree of a large book draws only the lines in view, and a few more on each side. Lines
// have one measured height per kind (chapter, part, empty part); their offsets are the sums
// of those. Lines the person works with (the focused, the active, the one whose menu is open,
// the one being dragged) are drawn wherever they are, so that the tree's active descendant,
// a menu's anchor and a drag's source always exist.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState, type RefObject } from "react";
import type { TreeRow } from "./treeModel";

/** A tree of at most this many lines is drawn whole. */
export const TREE_ROWS_AT_ONCE = 200;
/** Lines drawn past each edge of the view. */
export const TREE_OVERSCAN_ROWS = 12;
const ESTIMATED_HEIGHTS: Record<TreeRow["kind"], number> = { chapter: 30, part: 30, empty: 28 };

export interface DrawnRow {
  row: TreeRow;
  index: number;
  /** The line's offset in the list, or undefined while the tree is drawn whole. */
  top: number | undefined;
}

export interface TreeWindow {
  windowed: boolean;
  /** The list's height while it is windowed. */
  height: number | undefined;
  drawn: DrawnRow[];
  /** Scrolls the tree as little as needed to show the line with this key. */
  showRow: (key: string) => void;
}

export function useTreeWindow(
  treeRef: RefObject<HTMLElement | null>,
  listRef: RefObject<HTMLElement | null>,
  rows: readonly TreeRow[],
  keep: readonly (string | null)[],
): TreeWindow {
  const windowed = rows.length > TREE_ROWS_AT_ONCE;
  const [heights, setHeights] = useState(ESTIMATED_HEIGHTS);
  const [scroll, setScroll] = useState({ top: 0, view: 0 });

  const offsets = useMemo(() => {
    const out = new Float64Array(rows.length + 1);
    for (let i = 0; i < rows.length; i++) out[i + 1] = out[i] + heights[rows[i].kind];
    return out;
  }, [rows, heights]);
  const indexOf = useMemo(() => new Map(rows.map((r, i) => [r.key, i])), [rows]);

  /** The view's top within the list and its height (the window's when the tree has no layout). */
  const measure = useCallback(() => {
    const tree = treeRef.current;
    const list = listRef.current;
    if (!tree) return { top: 0, view: window.innerHeight };
    const listTop = list ? list.getBoundingClientRect().top - tree.getBoundingClientRect().top + tree.scrollTop : 0;
    // The part of the tree in view is never taller than the window, even while the column
    // has not been given its height yet.
    const view = Math.min(tree.clientHeight || window.innerHeight, window.innerHeight);
    return { top: Math.max(0, tree.scrollTop - listTop), view, listTop };
  }, [treeRef, listRef]);

  useEffect(() => {
    const tree = treeRef.current;
    if (!windowed || !tree) return;
    const update = () => {
      const m = measure();
      setScroll((s) => (s.top === m.top && s.view === m.view ? s : { top: m.top, view: m.view }));
    };
    update();
    tree.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    return () => {
      tree.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
    };
  }, [windowed, treeRef, measure]);

  // The heights of the lines as the page draws them (none where nothing is laid out).
  useLayoutEffect(() => {
    if (!windowed) return;
    const list = listRef.current;
    if (!list) return;
    let next = heights;
    for (const kind of ["chapter", "part", "empty"] as const) {
      const el = list.querySelector<HTMLElement>(`[data-row-kind="${kind}"]`);
      const h = el?.offsetHeight ?? 0;
      if (h > 0 && Math.abs(h - next[kind]) > 0.5) next = { ...next, [kind]: h };
    }
    if (next !== heights) setHeights(next);
  });

  const drawn = useMemo<DrawnRow[]>(() => {
    if (!windowed) return rows.map((row, index) => ({ row, index, top: undefined }));
    const view = scroll.view || window.innerHeight;
    // The first line whose bottom is below the view's top.
    let lo = 0;
    let hi = rows.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] <= scroll.top) lo = mid + 1;
      else hi = mid;
    }
    const first = Math.max(0, lo - TREE_OVERSCAN_ROWS);
    let last = lo;
    while (last < rows.length && offsets[last] < scroll.top + view) last++;
    last = Math.min(rows.length, last + TREE_OVERSCAN_ROWS);
    const picked = new Set<number>();
    for (let i = first; i < last; i++) picked.add(i);
    for (const key of keep) {
      const i = key === null ? undefined : indexOf.get(key);
      if (i !== undefined) picked.add(i);
    }
    return [...picked].sort((a, b) => a - b).map((index) => ({ row: rows[index], index, top: offsets[index] }));
  }, [windowed, rows, offsets, indexOf, scroll, keep]);

  const showRow = useCallback(
    (key: string) => {
      const tree = treeRef.current;
      if (!tree) return;
      if (!windowed) {
        requestAnimationFrame(() => {
          const el = tree.querySelector(`[data-drop="${CSS.escape(key)}"]`);
          (el as HTMLElement | null)?.scrollIntoView?.({ block: "nearest" });
        });
        return;
      }
      const i = indexOf.get(key);
      if (i === undefined) return;
      const m = measure();
      const listTop = m.listTop ?? 0;
      const top = offsets[i];
      const bottom = offsets[i + 1];
      let at = m.top;
      if (top < at) at = top;
      else if (bottom > at + m.view) at = bottom - m.view;
      if (at === m.top) return;
      tree.scrollTop = listTop + at;
      // Where the tree has no layout the scroll does not move: the window follows all the same.
      setScroll({ top: at, view: m.view });
    },
    [treeRef, windowed, indexOf, offsets, measure],
  );

  return { windowed, height: windowed ? offsets[rows.length] : undefined, drawn, showRow };
}
