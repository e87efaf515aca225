// The tree's keyboard focus: the chapter line it is on (separate from the open chapter), or
// a part's line a command left it on; and the landing after a command, which gives the
// keyboard back to the tree on the line the command left once no prompt holds it.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { TreeLanding } from "./useStructureCommands";

const MAX_FRAMES = 120;

export function useTreeFocus(treeRef: RefObject<HTMLDivElement | null>) {
  const [treeFocus, setChapterFocus] = useState<string | null>(null);
  const [partFocus, setPartFocus] = useState<string | null>(null);
  const setTreeFocus = (file: string | null) => {
    setChapterFocus(file);
    setPartFocus(null);
  };

  const frame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const land = (to: TreeLanding) => {
    if (to.kind === "chapter") setTreeFocus(to.file);
    else if (to.kind === "part") {
      setChapterFocus(null);
      setPartFocus(to.key);
    }
    cancelAnimationFrame(frame.current);
    let frames = 0;
    // A prompt's overlay hands the focus back as it goes: the tree takes it a frame after.
    const step = (overlayGone: boolean) => {
      const overlay = document.querySelector("[data-testid=modal-overlay]") !== null;
      if ((overlay || !overlayGone) && frames++ < MAX_FRAMES) {
        frame.current = requestAnimationFrame(() => step(!overlay));
        return;
      }
      const tree = treeRef.current;
      const at = document.activeElement;
      // The author has gone on elsewhere meanwhile (the editor, another panel): leave it there.
      if (!tree || (at !== null && at !== document.body && !tree.closest("aside")?.contains(at))) return;
      // A menu opened from the keyboard since holds the keys that follow: it keeps them.
      if (at instanceof HTMLElement && at.closest("[data-popup]") !== null) return;
      tree.focus({ preventScroll: true });
    };
    frame.current = requestAnimationFrame(() => step(false));
  };

  return { treeFocus, partFocus, setTreeFocus, land };
}
