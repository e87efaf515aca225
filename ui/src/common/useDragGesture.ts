// A press that becomes a drag, the gesture the chapter tree and the corkboard's boards share.
// A press with the main button starts it; once the pointer has moved past the threshold (at
// once when there is none) it is a drag, reported to the caller as it moves and where it is
// let go. A pointercancel gives the drag up without a drop. The listeners live on
// the window from the press until the release, and go when the component does.
//
// A press begun from a pointer event follows that pointer (pointermove, pointerup,
// pointercancel) and captures it on the pressed element; one begun from a mouse event follows
// the mouse (mousemove, mouseup). The release that ends a drag is followed by a click on the
// element under it: callers that must not act on that click read suppressClick.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from "react";

export interface DragPoint {
  x: number;
  y: number;
}

/** Where the press was and where the pointer is now, in the window's client coordinates. */
export interface DragMotion {
  start: DragPoint;
  at: DragPoint;
}

export interface DragGestureOptions<T> {
  /** How far (px) the pointer must move before a press becomes a drag; without it the press is a drag at once. */
  threshold?: number;
  /** "y" measures only the vertical distance (a list of lines); "xy", the default, the straight-line one. */
  axis?: "y" | "xy";
  /** The press became a drag. */
  onStart?: (item: T, motion: DragMotion) => void;
  /** The pointer moved during a drag (also on the move that started it). */
  onMove?: (item: T, motion: DragMotion) => void;
  /** The drag was let go. */
  onDrop?: (item: T, motion: DragMotion) => void;
  /** The drag was given up: a pointercancel, or a new press before the release came. */
  onCancel?: (item: T) => void;
}

/** The press under way: its item, and whether it has become a drag yet. */
export interface DragState<T> {
  item: T;
  dragging: boolean;
}

export interface DragGesture<T> {
  drag: DragState<T> | null;
  /** Starts the gesture from a press; false (and nothing started) for any button but the main one. */
  press: (e: ReactMouseEvent | ReactPointerEvent, item: T) => boolean;
  /** True from the release that ends a drag until the click that follows it has been handled. */
  suppressClick: RefObject<boolean>;
}

type Phase = "pressed" | "dragging" | "cancelled";

export function useDragGesture<T>(options: DragGestureOptions<T>): DragGesture<T> {
  const [drag, setDrag] = useState<DragState<T> | null>(null);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const suppressClick = useRef(false);
  // Ends the gesture under way: its listeners go; a drag is given up when `cancel` is set.
  const endCurrent = useRef<((cancel: boolean) => void) | null>(null);

  useEffect(
    () => () => {
      endCurrent.current?.(false);
      endCurrent.current = null;
    },
    [],
  );

  const press = useCallback((e: ReactMouseEvent | ReactPointerEvent, item: T): boolean => {
    if (e.button !== 0) return false;
    // A press whose release never arrived (let go outside the window) is given up.
    endCurrent.current?.(true);

    const pointerId = e.type === "pointerdown" ? (e as ReactPointerEvent).pointerId : null;
    const moveEvent = pointerId === null ? "mousemove" : "pointermove";
    const upEvent = pointerId === null ? "mouseup" : "pointerup";
    const start = { x: e.clientX, y: e.clientY };
    const motion = (ev: MouseEvent): DragMotion => ({ start, at: { x: ev.clientX, y: ev.clientY } });
    const ours = (ev: Event) => pointerId === null || (ev as PointerEvent).pointerId === pointerId;
    let phase: Phase = "pressed";

    const detach = () => {
      window.removeEventListener(moveEvent, onMove);
      window.removeEventListener(upEvent, onUp);
      window.removeEventListener("pointercancel", onPointerCancel);
      if (endCurrent.current === end) endCurrent.current = null;
    };
    const begin = (m: DragMotion) => {
      phase = "dragging";
      setDrag({ item, dragging: true });
      optionsRef.current.onStart?.(item, m);
    };
    const giveUp = () => {
      const wasDragging = phase === "dragging";
      phase = "cancelled";
      setDrag(null);
      if (wasDragging) optionsRef.current.onCancel?.(item);
      return wasDragging;
    };
    const end = (cancel: boolean) => {
      detach();
      if (cancel) giveUp();
    };

    function onMove(ev: MouseEvent) {
      if (!ours(ev) || phase === "cancelled") return;
      const m = motion(ev);
      if (phase === "pressed") {
        const { threshold = 0, axis = "xy" } = optionsRef.current;
        const dx = m.at.x - start.x;
        const dy = m.at.y - start.y;
        if ((axis === "y" ? Math.abs(dy) : Math.hypot(dx, dy)) <= threshold) return;
        begin(m);
      }
      optionsRef.current.onMove?.(item, m);
    }
    function onUp(ev: MouseEvent) {
      if (!ours(ev)) return;
      detach();
      const was = phase;
      phase = "cancelled";
      setDrag(null);
      if (was === "pressed") return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      if (was === "dragging") optionsRef.current.onDrop?.(item, motion(ev));
    }
    function onPointerCancel(ev: Event) {
      if (!ours(ev)) return;
      end(true);
    }

    window.addEventListener(moveEvent, onMove);
    window.addEventListener(upEvent, onUp);
    if (pointerId !== null) {
      window.addEventListener("pointercancel", onPointerCancel);
      (e.currentTarget as Element).setPointerCapture?.(pointerId);
    }
    endCurrent.current = end;
    setDrag({ item, dragging: false });
    if (optionsRef.current.threshold === undefined) begin({ start, at: start });
    return true;
  }, []);

  return { drag, press, suppressClick };
}
