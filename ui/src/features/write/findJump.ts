// The jump from a hit of the find panel to the editor, and what keeps the hit out from under
// the panel: the editor scrolls it into the band the panel leaves free, or, where it cannot
// (a short chapter), the panel moves below or above it.
import { EditorView } from "@codemirror/view";
import { useProjectStore } from "../../base/stores/projectStore";
import { eachFrameUntil, frames } from "../../common/frameWait";
import { goToHit, type FoundHit } from "./findActions";
import { clearHitOfPanel, type Box, type HitClearance } from "./findLogic";

/** The editor's view once it shows the hit's chapter with the requested selection, or null. */
async function editorShowing(file: string): Promise<EditorView | null> {
  const look = () => {
    const s = useProjectStore.getState();
    const dom = document.querySelector<HTMLElement>(".tamsel-editor-host .cm-editor");
    const view = dom ? EditorView.findFromDOM(dom) : null;
    return view && s.activeFile === file && s.pendingSelection === null ? view : null;
  };
  const view = look() ?? (await eachFrameUntil(look, 120));
  // The editor scrolls the selection into view when it measures, a frame on.
  if (view !== null) await frames(2);
  return view;
}

function boxOf(r: { top: number; bottom: number; left: number; right: number }): Box {
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
}

/**
 * Goes to the hit, then clears it of the panel: scrolls the editor itself, and returns where
 * the panel has to go when scrolling cannot do it ("none" when the hit is clear).
 */
export async function jumpClearOfPanel(hit: FoundHit, panel: () => HTMLElement | null): Promise<HitClearance> {
  await goToHit(hit);
  const view = await editorShowing(hit.file);
  const box = panel();
  if (view === null || box === null) return { kind: "none" };
  const { from, to } = view.state.selection.main;
  const start = view.coordsAtPos(from, 1);
  const end = view.coordsAtPos(to, -1) ?? start;
  if (start === null || end === null) return { kind: "none" };
  // A hit that runs over a line end covers the text's whole width between its lines.
  const content = view.contentDOM.getBoundingClientRect();
  const across = end.top >= start.bottom;
  const hitBox = { top: start.top, bottom: end.bottom, left: across ? content.left : start.left, right: across ? content.right : end.right };
  const scroller = view.scrollDOM;
  const plan = clearHitOfPanel(
    hitBox,
    boxOf(box.getBoundingClientRect()),
    { ...boxOf(scroller.getBoundingClientRect()), scrollTop: scroller.scrollTop, maxScrollTop: scroller.scrollHeight - scroller.clientHeight },
    window.innerHeight,
  );
  if (plan.kind === "scroll") {
    scroller.scrollTop += plan.by;
    return { kind: "none" };
  }
  return plan;
}
