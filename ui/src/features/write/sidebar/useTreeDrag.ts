// Dragging a tree line onto another: past a few pixels up or down a press becomes a drag, the
// line under the pointer is the drop target, and the tree scrolls while the pointer is near its
// top or bottom edge. A drag ends with a click that must not open the line: the caller reads
// suppressClick.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { useDragGesture } from "../../../common/useDragGesture";

const DRAG_THRESHOLD_PX = 5;
const EDGE_ZONE_PX = 40;
const SCROLL_STEP_PX = 10;

export interface Drag {
  source: string; // "chapter:" + file or "part:" + key
  dragging: boolean;
}

export function useTreeDrag(treeRef: RefObject<HTMLElement | null>, onDrop: (source: string, target: string) => void) {
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const dropRef = useRef<string | null>(null);
  const pointerY = useRef(0);
  const frame = useRef(0);
  const scrolling = useRef(false);

  const targetAt = (x: number, y: number, source: string): string | null => {
    const el = document.elementFromPoint(x, y);
    const holder = el?.closest?.("[data-drop]") as HTMLElement | null;
    if (!holder || !treeRef.current?.contains(holder)) return null;
    const target = holder.dataset.drop ?? null;
    return target === source ? null : target;
  };

  const scroll = () => {
    const tree = treeRef.current;
    frame.current = 0;
    if (!tree || !scrolling.current) return;
    const box = tree.getBoundingClientRect();
    let dir = 0;
    if (pointerY.current < box.top + EDGE_ZONE_PX) dir = -1;
    else if (pointerY.current > box.bottom - EDGE_ZONE_PX) dir = 1;
    if (dir === 0) return;
    tree.scrollTop += dir * SCROLL_STEP_PX;
    frame.current = requestAnimationFrame(scroll);
  };
  const stopScrolling = () => {
    scrolling.current = false;
    if (frame.current !== 0) cancelAnimationFrame(frame.current);
    frame.current = 0;
  };
  const finish = () => {
    stopScrolling();
    dropRef.current = null;
    setDropTarget(null);
  };

  const gesture = useDragGesture<string>({
    threshold: DRAG_THRESHOLD_PX,
    axis: "y",
    onStart: () => (scrolling.current = true),
    onMove: (source, { at }) => {
      pointerY.current = at.y;
      const target = targetAt(at.x, at.y, source);
      if (target !== dropRef.current) {
        dropRef.current = target;
        setDropTarget(target);
      }
      if (frame.current === 0) frame.current = requestAnimationFrame(scroll);
    },
    onDrop: (source, { at }) => {
      finish();
      const target = targetAt(at.x, at.y, source);
      if (target !== null) onDrop(source, target);
    },
    onCancel: finish,
  });
  useEffect(() => stopScrolling, []);

  const press = (e: ReactMouseEvent, source: string) => {
    if ((e.target as Element).closest("button")) return;
    if (gesture.press(e, source)) pointerY.current = e.clientY;
  };

  const drag: Drag | null = gesture.drag && { source: gesture.drag.item, dragging: gesture.drag.dragging };
  return { drag, dropTarget, press, suppressClick: gesture.suppressClick };
}
