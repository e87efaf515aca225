// The tree's keyboard focus: the chapter line it is on (separate from the open chapter), or
// a part's line a command left it on; and the landing after a command, which gives the
// keyboard back to the tree on the line the command left once no prompt holds it.
import { useEffect, useRef, useState, type RefObject } from "react";
import { eachFrameUntil, overlayGone } from "../../../common/frameWait";
import type { TreeLanding } from "./useStructureCommands";

const MAX_FRAMES = 120;

export function useTreeFocus(treeRef: RefObject<HTMLDivElement | null>) {
  const [treeFocus, setChapterFocus] = useState<string | null>(null);
  const [partFocus, setPartFocus] = useState<string | null>(null);
  const setTreeFocus = (file: string | null) => {
    setChapterFocus(file);
    setPartFocus(null);
  };

  const waiting = useRef<AbortController | null>(null);
  useEffect(() => () => waiting.current?.abort(), []);
  const land = (to: TreeLanding) => {
    if (to.kind === "chapter") setTreeFocus(to.file);
    else if (to.kind === "part") {
      setChapterFocus(null);
      setPartFocus(to.key);
    }
    waiting.current?.abort();
    const wait = new AbortController();
    waiting.current = wait;
    // A prompt's overlay hands the focus back as it goes: the tree takes it a frame after.
    void eachFrameUntil(overlayGone(), MAX_FRAMES, wait.signal).then(() => {
      if (wait.signal.aborted) return;
      const tree = treeRef.current;
      const at = document.activeElement;
      // The author has gone on elsewhere meanwhile (the editor, another panel): leave it there.
      if (!tree || (at !== null && at !== document.body && !tree.closest("aside")?.contains(at))) return;
      // A menu opened from the keyboard since holds the keys that follow: it keeps them.
      if (at instanceof HTMLElement && at.closest("[data-popup]") !== null) return;
      tree.focus({ preventScroll: true });
    });
  };

  return { treeFocus, partFocus, setTreeFocus, land };
}
