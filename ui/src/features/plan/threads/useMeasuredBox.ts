import { useLayoutEffect, useRef, useState } from "react";

interface ChartBox {
  width: number;
  height: number;
}

/**
 * The chart container's size without its scroll bars, measured at most once a frame (width
 * changes under 0.25 px ignored); null until the container has been measured once.
 */
export function useMeasuredBox(ref: React.RefObject<HTMLDivElement | null>, shown: boolean): ChartBox | null {
  const [box, setBox] = useState<ChartBox | null>(null);
  const last = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    last.current = null;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const w = el.clientWidth;
      if (last.current !== null && Math.abs(w - last.current) < 0.25) return;
      last.current = w;
      setBox({ width: w, height: el.clientHeight });
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(schedule) : null;
    observer?.observe(el);
    window.addEventListener("resize", schedule);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", schedule);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [ref, shown]);
  return box;
}

