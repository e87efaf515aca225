// The tree of a large book draws only the lines in view, and a few more on each side, with
// one measured height per kind of line (chapter, part, empty part).
import type { RefObject } from "react";
import { useRowWindow, type RowWindow } from "../../../common/useRowWindow";
import type { TreeRow } from "./treeModel";

/** A tree of at most this many lines is drawn whole. */
export const TREE_ROWS_AT_ONCE = 200;
/** Lines drawn past each edge of the view. */
export const TREE_OVERSCAN_ROWS = 12;
const ESTIMATED_HEIGHTS: Record<TreeRow["kind"], number> = { chapter: 30, part: 30, empty: 28 };
const OPTIONS = {
  atOnce: TREE_ROWS_AT_ONCE,
  overscan: TREE_OVERSCAN_ROWS,
  estimated: ESTIMATED_HEIGHTS,
  rowSelector: (key: string) => `[data-drop="${CSS.escape(key)}"]`,
};

type TreeWindow = RowWindow<TreeRow>;

export function useTreeWindow(
  treeRef: RefObject<HTMLElement | null>,
  listRef: RefObject<HTMLElement | null>,
  rows: readonly TreeRow[],
  keep: readonly (string | null)[],
): TreeWindow {
  return useRowWindow(treeRef, listRef, rows, keep, OPTIONS);
}
