import { useCallback, useEffect } from "react";
import { errorText } from "../../../base/bridge";
import { todoScan } from "../actions";
import type { TodoMarker } from "../revisionLogic";

/**
 * The TODO markers of the whole book, scanned again when the chapter count changes and on
 * request; a failed scan's text goes to `onError`.
 */
export function useTodoMarkers(
  path: string,
  chapterCount: number,
  onError: (text: string) => void,
): { todos: TodoMarker[]; scanning: boolean; rescan: () => Promise<void> } {
  const todos = todoScan.useScan((s) => todoScan.foundFor(s, path));
  const scanning = todoScan.useScan((s) => s.scanning);
  const rescan = useCallback(() => todoScan.run().catch((err) => onError(errorText(err))), [onError]);
  useEffect(() => {
    void rescan();
  }, [rescan, path, chapterCount]);
  return { todos, scanning, rescan };
}
