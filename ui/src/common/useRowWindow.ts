// A long list draws only the lines in view, and a few more on each side. Lines have one
// measured height per kind; their offsets are the sums of those. Lines the person works with
// (named in `keep`) are drawn wherever they are, so that an active descendant, a menu's
// anchor, a drag's source or the focused control always exist. Drawn lines of a windowed
// list are placed absolutely in a list element as tall as all lines together.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState, type RefObject } from "react";

export interface WindowRow<K extends string> {
  key: string;
  kind: K;
}

export interface DrawnRow<R> {
  row: R;
  index: number;
  /** The line's offset in the list, or undefined while the list is drawn whole. */
  top: number | undefined;
}

export interface RowWindow<R> {
  windowed: boolean;
  /** The list's height while it is windowed. */
  height: number | undefined;
  drawn: DrawnRow<R>[];
  /** Scrolls the list as little as needed to show the line with this key. */
  showRow: (key: string) => void;
}

export interface RowWindowOptions<K extends string> {
  /** A list of at most this many lines is drawn whole. */
  atOnce: number;
  /** Lines drawn past each edge of the view. */
  overscan: number;
  /** Each kind's height until a drawn line of that kind has been measured. */
  estimated: Record<K, number>;
  /** The selector of a line's element, to scroll to it while the list is drawn whole. */
  rowSelector: (key: string) => string;
  /**
   * Where the scrolling element has no layout (no height): true draws the whole list, false
   * takes the window's height as the view.
   */
  wholeWithoutLayout?: boolean;
}

export function useRowWindow<K extends string, R extends WindowRow<K>>(
  scrollRef: RefObject<HTMLElement | null>,
  listRef: RefObject<HTMLElement | null>,
  rows: readonly R[],
  keep: readonly (string | null)[],
  options: RowWindowOptions<K>,
): RowWindow<R> {
  const { atOnce, overscan, estimated, rowSelector, wholeWithoutLayout = false } = options;
  const [laidOut, setLaidOut] = useState(!wholeWithoutLayout);
  const windowed = rows.length > atOnce && laidOut;
  const [heights, setHeights] = useState(estimated);
  const [scroll, setScroll] = useState({ top: 0, view: 0 });

  const offsets = useMemo(() => {
    const out = new Float64Array(rows.length + 1);
    for (let i = 0; i < rows.length; i++) out[i + 1] = out[i] + heights[rows[i].kind];
    return out;
  }, [rows, heights]);
  const indexOf = useMemo(() => new Map(rows.map((r, i) => [r.key, i])), [rows]);

  /** The view's top within the list and its height (the window's when the list has no layout). */
  const measure = useCallback(() => {
    const scroller = scrollRef.current;
    const list = listRef.current;
    if (!scroller) return { top: 0, view: window.innerHeight };
    const listTop = list ? list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop : 0;
    // The part of the list in view is never taller than the window, even while the column
    // has not been given its height yet.
    const view = Math.min(scroller.clientHeight || window.innerHeight, window.innerHeight);
    return { top: Math.max(0, scroller.scrollTop - listTop), view, listTop };
  }, [scrollRef, listRef]);

  // Whether the scrolling element is laid out, for the lists drawn whole without a layout
  // (after the commit, once the scrolling element's ref is set even where it is an ancestor's).
  // Looked at until it is: the list is not made to read the layout at every draw.
  useEffect(() => {
    if (!wholeWithoutLayout || laidOut) return;
    const has = (scrollRef.current?.clientHeight ?? 0) > 0;
    if (has !== laidOut) setLaidOut(has);
  });

  useEffect(() => {
    const scroller = scrollRef.current;
    if (!windowed || !scroller) return;
    const update = () => {
      const m = measure();
      setScroll((s) => (s.top === m.top && s.view === m.view ? s : { top: m.top, view: m.view }));
    };
    update();
    scroller.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    return () => {
      scroller.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
    };
  }, [windowed, scrollRef, measure]);

  // The heights of the lines as the page draws them (none where nothing is laid out).
  useLayoutEffect(() => {
    if (!windowed) return;
    const list = listRef.current;
    if (!list) return;
    let next = heights;
    for (const kind of Object.keys(heights) as K[]) {
      const el = list.querySelector<HTMLElement>(`[data-row-kind="${kind}"]`);
      const h = el?.offsetHeight ?? 0;
      if (h > 0 && Math.abs(h - next[kind]) > 0.5) next = { ...next, [kind]: h };
    }
    if (next !== heights) setHeights(next);
  });

  const drawn = useMemo<DrawnRow<R>[]>(() => {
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
    const first = Math.max(0, lo - overscan);
    let last = lo;
    while (last < rows.length && offsets[last] < scroll.top + view) last++;
    last = Math.min(rows.length, last + overscan);
    const picked = new Set<number>();
    for (let i = first; i < last; i++) picked.add(i);
    for (const key of keep) {
      const i = key === null ? undefined : indexOf.get(key);
      if (i !== undefined) picked.add(i);
    }
    return [...picked].sort((a, b) => a - b).map((index) => ({ row: rows[index], index, top: offsets[index] }));
  }, [windowed, rows, offsets, indexOf, scroll, keep, overscan]);

  const showRow = useCallback(
    (key: string) => {
      const scroller = scrollRef.current;
      if (!scroller) return;
      if (!windowed) {
        requestAnimationFrame(() => {
          const el = scroller.querySelector(rowSelector(key));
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
      scroller.scrollTop = listTop + at;
      // Where the list has no layout the scroll does not move: the window follows all the same.
      setScroll({ top: at, view: m.view });
    },
    [scrollRef, windowed, indexOf, offsets, measure, rowSelector],
  );

  return { windowed, height: windowed ? offsets[rows.length] : undefined, drawn, showRow };
}

/** A drawn line's place: in the flow while the list is drawn whole, else at its offset. */
export function placedAt(top: number | undefined): { position: "absolute"; top: number; left: 0; right: 0 } | undefined {
  return top === undefined ? undefined : { position: "absolute", top, left: 0, right: 0 };
}
