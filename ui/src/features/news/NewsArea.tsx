import { useEffect } from "react";
import { NewsBanner } from "./NewsBanner";
import { NewsCriticalModal } from "./NewsCriticalModal";
import { scheduleNewsChecks } from "./newsSession";
import { useNewsStore } from "./newsStore";
import "./news.css";

/** The strip with the first unacknowledged announcement, and a critical one's dialog. */
export function NewsArea() {
  const events = useNewsStore((s) => s.events);
  const modalEventId = useNewsStore((s) => s.modalEventId);
  if (events.length === 0) return null;
  const modal = events.find((e) => e.id === modalEventId && e.severity === "critical");
  return (
    <>
      <NewsBanner event={events[0]} count={events.length} />
      {modal && <NewsCriticalModal event={modal} />}
    </>
  );
}

/** Mounted by the root view: the news checks run while it is mounted. */
export function NewsChecks() {
  useEffect(() => scheduleNewsChecks(), []);
  return null;
}
