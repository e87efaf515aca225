// Dragging a tree line onto another: past a few pixels a press becomes a drag, the line
// under the pointer is the drop target, and the tree scrolls while the pointer is near its
// top or bottom edge. A drag ends with a click that must not open the line: the caller reads
// suppressClick.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";

const DRAG_THRESHOLD_PX = 5;
const EDGE_ZONE_PX = 40;
const SCROLL_STEP_PX = 10;

export interface Drag {
  source: string; // "chapter:" + file or "part:" + key
  startY: number;
  dragging: boolean;
}

export function useTreeDrag(treeRef: RefObject<HTMLElement | null>, onDrop: (source: string, target: string) => void) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const dropRef = useRef<string | null>(null);
  const suppressClick = useRef(false);
  const pointerY = useRef(0);
  const dropHandler = useRef(onDrop);
  dropHandler.current = onDrop;

  const targetAt = (x: number, y: number): string | null => {
    const el = document.elementFromPoint(x, y);
    const holder = el?.closest?.("[data-drop]") as HTMLElement | null;
    if (!holder || !treeRef.current?.contains(holder)) return null;
    const target = holder.dataset.drop ?? null;
    return target === dragRef.current?.source ? null : target;
  };

  useEffect(() => {
    if (drag === null) return;
    let frame = 0;
    const scroll = () => {
      const tree = treeRef.current;
      const d = dragRef.current;
      frame = 0;
      if (!tree || !d?.dragging) return;
      const box = tree.getBoundingClientRect();
      let dir = 0;
      if (pointerY.current < box.top + EDGE_ZONE_PX) dir = -1;
      else if (pointerY.current > box.bottom - EDGE_ZONE_PX) dir = 1;
      if (dir === 0) return;
      tree.scrollTop += dir * SCROLL_STEP_PX;
      frame = requestAnimationFrame(scroll);
    };
    const onMove = (e: MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      pointerY.current = e.clientY;
      if (!d.dragging) {
        if (Math.abs(e.clientY - d.startY) <= DRAG_THRESHOLD_PX) return;
        d.dragging = true;
        setDrag({ ...d });
      }
      const target = targetAt(e.clientX, e.clientY);
      if (target !== dropRef.current) {
        dropRef.current = target;
        setDropTarget(target);
      }
      if (frame === 0) frame = requestAnimationFrame(scroll);
    };
    const onUp = (e: MouseEvent) => {
      const d = dragRef.current;
      dragRef.current = null;
      dropRef.current = null;
      setDrag(null);
      setDropTarget(null);
      if (!d?.dragging) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      const target = targetAt(e.clientX, e.clientY);
      if (target !== null) dropHandler.current(d.source, target);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
    // The listeners read the drag through refs; they are set up once per press.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const press = (e: ReactMouseEvent, source: string) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    const d = { source, startY: e.clientY, dragging: false };
    dragRef.current = d;
    pointerY.current = e.clientY;
    setDrag(d);
  };

  return { drag, dropTarget, press, suppressClick };
}
