// Puts a text that the back end just wrote into the editor, whatever the editor held.
import { countWords } from "../../base/textStats";
import { useChapterLoadFailures } from "../../base/stores/chapterLoadFailures";
import { useProjectStore } from "../../base/stores/projectStore";

/** Rebuilds the chapter's editor from `text` and drops its unsaved mark. */
export function replaceHeldChapterText(file: string, text: string): void {
  const s = useProjectStore.getState();
  s.discardChapterState(file);
  useChapterLoadFailures.getState().clearFailed(file);
  s.clearDirty(file);
  s.registerPendingContent(file, text);
  s.updateChapterWords(file, countWords(text));
  s.bumpChapterReloadVersion(file);
}
