import { EditorStateCache } from "../../../base/stores/editorStateCache";
import type { FlatChapter } from "../../../base/stores/helpers";
import { useProjectStore } from "../../../base/stores/projectStore";
import { useTranslation } from "../../../common/useTranslation";
import { lineOfPosition, noteAge, sortNotesNewestFirst, todoTag, type Annotation, type TodoMarker } from "../revisionLogic";
import { Heading } from "./parts";
import type { SendPatch } from "./workingCopy";

type MarginItem =
  | { kind: "note"; note: Annotation; line: number | null }
  | { kind: "todo"; id: string; body: string; line: number; tag: string };

/** The chapter's notes, newest first, then its TODO markers by line. */
export function Marginalia({
  chapter,
  annotations,
  todos,
  scanning,
  rescan,
  sendPatch,
}: {
  chapter: FlatChapter;
  annotations: Annotation[];
  todos: TodoMarker[];
  scanning: boolean;
  rescan: () => void;
  sendPatch: SendPatch;
}) {
  const { t, locale } = useTranslation();
  const file = chapter.file;
  const editorText = EditorStateCache.text(file);
  const items: MarginItem[] = [
    ...sortNotesNewestFirst(annotations).map(
      (note): MarginItem => ({ kind: "note", note, line: editorText === undefined ? null : lineOfPosition(editorText, note.from) }),
    ),
    ...todos
      .filter((m) => m.file === file)
      .sort((a, b) => a.line - b.line)
      .map((m): MarginItem => ({ kind: "todo", id: `${m.file}:${m.line}`, body: m.text, line: m.line, tag: todoTag(m.text) })),
  ];
  if (items.length === 0) return null;
  const toggleDone = (id: string, done: boolean) =>
    void sendPatch({
      annotations: (chapter.annotations ?? []).map((a) =>
        a && typeof a === "object" && (a as Annotation).id === id ? { ...(a as object), done } : a,
      ),
    });
  const openQuote = (note: Annotation) => {
    const s = useProjectStore.getState();
    s.openChapterTab(file);
    s.requestSelection({ file, from: note.from, to: note.to });
  };
  return (
    <section className="revision-section" data-testid="marginalia">
      <div className="inspector-heading-row">
        <Heading term="marginalia">
          {t("revision.marginalia")} <span className="inspector-muted">{items.length}</span>
        </Heading>
        <button type="button" className="btn btn-small" disabled={scanning} title={t("revision.todos")} onClick={rescan}>
          {scanning ? "…" : "↻"}
        </button>
      </div>
      {items.map((item) =>
        item.kind === "note" ? (
          <div key={item.note.id} className="margin-item" data-kind="note">
            <div className="inspector-muted">
              {t("revision.noteLabel")} · {noteAge(item.note.created, Date.now(), locale)}
              {item.line !== null && ` · ${t("revision.lineShort", { line: item.line })}`}
            </div>
            <label className="revision-check">
              <input type="checkbox" checked={item.note.done} onChange={(e) => toggleDone(item.note.id, e.target.checked)} />
              <span style={item.note.done ? { textDecoration: "line-through" } : undefined}>{item.note.body}</span>
            </label>
            {item.note.quote !== "" && (
              <button type="button" className="margin-quote" onClick={() => openQuote(item.note)}>
                "{item.note.quote}"
              </button>
            )}
          </div>
        ) : (
          <div key={item.id} className="margin-item" data-kind="todo">
            <span className="margin-tag">{item.tag}</span> <span>{item.body}</span>
          </div>
        ),
      )}
    </section>
  );
}
