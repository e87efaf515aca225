import { countWords } from "../../../base/textStats";
import type { FlatChapter } from "../../../base/stores/helpers";
import { useProjectStore } from "../../../base/stores/projectStore";
import { useUiStore } from "../../../base/stores/uiStore";
import { useTranslation } from "../../../common/useTranslation";
import { annotationId, noteQuote, quoteForAssistant, type Annotation } from "../revisionLogic";
import type { SendPatch } from "./workingCopy";

/** A note on the editor's selection, or the selection handed to the assistant. */
export function SelectionNotes({
  chapter,
  noteText,
  setNoteText,
  setError,
  sendPatch,
}: {
  chapter: FlatChapter;
  noteText: string;
  setNoteText: (text: string) => void;
  setError: (text: string | null) => void;
  sendPatch: SendPatch;
}) {
  const { t, n, wordLabel } = useTranslation();
  const activeSelection = useProjectStore((s) => s.activeSelection);
  const file = chapter.file;
  const selection = activeSelection && activeSelection.file === file ? activeSelection : null;

  const saveNote = async () => {
    if (!selection) {
      setError(t("revision.selectTextError"));
      return;
    }
    const body = noteText.trim();
    if (body === "") {
      setError(t("revision.writeNoteError"));
      return;
    }
    setError(null);
    const now = Date.now();
    const note: Annotation = {
      id: annotationId(now),
      from: selection.from,
      to: selection.to,
      quote: noteQuote(selection.text),
      body,
      done: false,
      created: new Date(now).toISOString(),
    };
    if (await sendPatch({ annotations: [...(chapter.annotations ?? []), note] })) setNoteText("");
  };
  const askAssistant = () => {
    if (!selection) return;
    const ui = useUiStore.getState();
    ui.setPendingAiPrompt(quoteForAssistant(selection.text));
    ui.setRightPanelTab("ai");
  };
  const dismissSelection = () => {
    setNoteText("");
    if (selection) useProjectStore.getState().requestSelection({ file, from: selection.from, to: selection.from });
  };
  const selectionWords = selection ? countWords(selection.text) : 0;

  return (
    <section className="revision-section" data-testid="selection-notes">
      {!selection ? (
        <div className="inspector-muted">{t("revision.selectText")}</div>
      ) : (
        <>
          <div className="revision-eyebrow">
            <span>{t("revision.selectionEyebrow", { count: n(selectionWords), label: wordLabel(selectionWords) })}</span>
            <span className="inspector-muted">{t("revision.cmdEnterHint")}</span>
          </div>
          <blockquote className="revision-quote">{selection.text}</blockquote>
          <textarea
            rows={2}
            value={noteText}
            placeholder={t("revision.notePlaceholder")}
            aria-label={t("revision.notePlaceholder")}
            onChange={(e) => setNoteText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void saveNote();
              } else if (e.key === "Escape") {
                e.preventDefault();
                dismissSelection();
              }
            }}
          />
          <div className="revision-buttons">
            <button type="button" className="btn btn-primary" onClick={() => void saveNote()}>
              {t("revision.saveNote")}
            </button>
            <button type="button" className="btn" onClick={askAssistant}>
              {t("revision.askVeyra")}
            </button>
            <button
              type="button"
              className="btn"
              title={t("revision.dismissSelection")}
              aria-label={t("revision.dismissSelection")}
              onClick={dismissSelection}
            >
              ×
            </button>
          </div>
        </>
      )}
    </section>
  );
}
