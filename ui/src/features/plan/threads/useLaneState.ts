// What the chart shows: whether the threads and the characters are hidden, and which thread
// lane is expanded, has its menu open, is being merged or renamed; a press outside a lane's
// menu closes the menu and the merge.
import { useCallback, useEffect, useRef, useState } from "react";

export function useLaneState() {
  const [menu, setMenu] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ name: string; text: string } | null>(null);
  const [merging, setMerging] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [threadsHidden, setThreadsHidden] = useState(false);
  const [peopleHidden, setPeopleHidden] = useState(false);
  const renameRef = useRef<string | null>(null);

  useEffect(() => {
    if (menu === null && merging === null) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (t?.closest?.("[data-thread-menu], [data-thread-menu-button]")) return;
      setMenu(null);
      setMerging(null);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menu, merging]);

  const startRename = (name: string) => {
    setMenu(null);
    renameRef.current = name;
    setRenaming({ name, text: name });
  };
  const cancelRename = () => {
    renameRef.current = null;
    setRenaming(null);
  };
  /** The new name of a renamed thread, once: Enter closes the field, and its blur must not give it a second time. */
  const finishRename = (name: string, text: string): string | null => {
    if (renameRef.current !== name) return null;
    cancelRename();
    const next = text.trim();
    return next === "" || next === name ? null : next;
  };

  /** A notice's thread: shown, expanded and scrolled into the chart's middle. */
  const goToThread = useCallback((name: string) => {
    setThreadsHidden(false);
    setExpanded(name);
    setMenu(null);
    setMerging(null);
    requestAnimationFrame(() => document.querySelector(`[data-thread-row="${CSS.escape(name)}"]`)?.scrollIntoView?.({ block: "center" }));
  }, []);

  return {
    threadsHidden,
    setThreadsHidden,
    peopleHidden,
    setPeopleHidden,
    goToThread,
    menu,
    setMenu,
    renaming,
    setRenaming,
    merging,
    setMerging,
    expanded,
    setExpanded,
    startRename,
    cancelRename,
    finishRename,
  };
}

export type LaneState = ReturnType<typeof useLaneState>;
