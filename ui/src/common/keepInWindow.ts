// Menus and popovers open where they are asked to (at the pointer, under a button) and are
// then moved just enough to lie wholly inside the window, so every item stays reachable.
import { useLayoutEffect, type RefObject } from "react";

/** The space kept between a moved menu and the window's edge, in pixels. */
export const WINDOW_MARGIN = 8;

/**
 * The shift along one axis that brings the span [start, end] inside [margin, size - margin]:
 * towards the start when it runs past the far edge, but never so far that its start leaves
 * the window (a span longer than the window keeps its start in view).
 */
export function shiftInto(start: number, end: number, size: number, margin = WINDOW_MARGIN): number {
  if (end > size - margin) return Math.max(margin - start, size - margin - end);
  if (start < margin) return margin - start;
  return 0;
}

/**
 * Moves the element at `ref`, while it is drawn, inside the window after every render of the
 * component that draws it (a menu's items and place change with its owner's state).
 */
export function useKeepInWindow(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.translate = "";
    const box = el.getBoundingClientRect();
    const dx = shiftInto(box.left, box.right, window.innerWidth);
    const dy = shiftInto(box.top, box.bottom, window.innerHeight);
    if (dx !== 0 || dy !== 0) el.style.translate = `${Math.round(dx)}px ${Math.round(dy)}px`;
  });
}
