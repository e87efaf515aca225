import { useEffect } from "react";
import { registerExtractAll } from "../write";
import { extractAll, listenExtractionProgress, syncCodexDraft } from "./extractionRunner";

// Mounted by the application shell while a project is open; each renders nothing.

/** Follows the runs' progress events. */
export function ExtractionProgressListener() {
  useEffect(() => listenExtractionProgress(), []);
  return null;
}

/** Keeps the codex draft with the open project and reads it again after runs; owns Mod-E. */
export function CodexDraftSync() {
  useEffect(() => {
    const stop = syncCodexDraft();
    // The shortcut runs every chapter on both axes, sending no axis.
    registerExtractAll(() => void extractAll());
    return () => {
      registerExtractAll(null);
      stop();
    };
  }, []);
  return null;
}
