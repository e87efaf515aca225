import { useUiStore } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { codexFileId } from "../../common/codexFileId";
import { CodexEntryEditor } from "./CodexEntryEditor";
import "./inspector.css";

/** The inspector's view of one codex entry: read-only, or to be written in when opened so. */
export function CodexPeek({ entryId }: { entryId: string }) {
  const { t } = useTranslation();
  const setCodexPeek = useUiStore((s) => s.setCodexPeek);
  const writable = useUiStore((s) => s.codexPeekWritable);
  return (
    <div className="codex-peek">
      <div className="codex-peek-bar">
        <span className="inspector-muted">{writable ? "" : t("codex.peekReadOnly")}</span>
        <button
          type="button"
          className="btn btn-small"
          title={t("codex.peekClose")}
          aria-label={t("codex.peekClose")}
          onClick={() => setCodexPeek(null)}
        >
          ✕
        </button>
      </div>
      <CodexEntryEditor key={entryId} fileId={codexFileId(entryId)} readOnly={!writable} />
    </div>
  );
}
