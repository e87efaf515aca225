import { useEffect, useRef } from "react";
import { errorText } from "../../../base/bridge";
import { loadChapterText } from "../../../base/session/projectSession";
import { useChapterLoadFailures } from "../../../base/stores/chapterLoadFailures";
import { useProjectStore } from "../../../base/stores/projectStore";
import { useTranslation } from "../../../common/useTranslation";
import { mountChapterEditor } from "./chapterEditor";
import "./editor.css";

/** Reads a chapter that could not be read again; the editor rebuilds from the new text. */
export async function retryChapterLoad(file: string): Promise<void> {
  useProjectStore.getState().discardChapterState(file);
  try {
    await loadChapterText(file);
  } catch (err) {
    console.warn("[Tamsel:chapter] retry failed", file, errorText(err));
  }
}

function LoadFailureBar({ file }: { file: string }) {
  const { t } = useTranslation();
  const error = useChapterLoadFailures((s) => s.failed[file]);
  if (error === undefined) return null;
  return (
    <div className="editor-load-failure" role="alert">
      <span className="editor-load-failure-text">{t("editor.loadFailed")}</span>
      <span className="editor-load-failure-detail truncate" title={error}>
        {error}
      </span>
      <button type="button" className="btn" onClick={() => void retryChapterLoad(file)}>
        {t("editor.retry")}
      </button>
    </div>
  );
}

/** The prose editor of the write mode: one chapter, the active one. */
export function Editor() {
  const hostRef = useRef<HTMLDivElement>(null);
  const activeFile = useProjectStore((s) => s.activeFile);
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const { unmount } = mountChapterEditor(host);
    return unmount;
  }, []);
  return (
    <div className="tamsel-editor-frame">
      {activeFile !== null && <LoadFailureBar file={activeFile} />}
      <div ref={hostRef} className="tamsel-editor-host" />
    </div>
  );
}
