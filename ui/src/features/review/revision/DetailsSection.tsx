import { useState } from "react";
import { errorText } from "../../../base/bridge";
import { useProjectStore } from "../../../base/stores/projectStore";
import type { CodexEntry } from "../../../base/types";
import { CodexRefInput } from "../../../common/chips/CodexRefInput";
import { useTranslation } from "../../../common/useTranslation";
import { GlossaryTerm } from "../../glossary";
import { createCodexEntry, updateChapterMetadata } from "../actions";
import { metadataPatch, type SetField, type SetWork, type WorkingCopy } from "./workingCopy";

/** Characters, chapter notes, revision round and the needs-work mark, and "Save changes". */
export function DetailsSection({
  path,
  file,
  work,
  setWork,
  set,
  closeEditor,
  setError,
}: {
  path: string;
  file: string;
  work: WorkingCopy;
  setWork: SetWork;
  set: SetField;
  closeEditor: () => void;
  setError: (text: string | null) => void;
}) {
  const { t } = useTranslation();
  const codexEntries = useProjectStore((s) => s.codexEntries);
  const [saving, setSaving] = useState(false);
  const createEntry = async (name: string, kind: string): Promise<CodexEntry> => {
    try {
      return await createCodexEntry(path, kind, name);
    } catch (err) {
      setError(errorText(err));
      throw err;
    }
  };
  const saveChanges = async () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    try {
      await updateChapterMetadata(path, file, metadataPatch(work));
      closeEditor();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };
  return (
    <section className="revision-section revision-form">
      <div className="inspector-label">{t("revision.characters")}</div>
      <CodexRefInput
        values={work.characters}
        onChange={(v) => set("characters", v)}
        entries={codexEntries}
        linkedIds={work.codex_refs}
        onLink={(id) => setWork((w) => (w.codex_refs.includes(id) ? w : { ...w, codex_refs: [...w.codex_refs, id] }))}
        onUnlink={(id) => setWork((w) => ({ ...w, codex_refs: w.codex_refs.filter((x) => x !== id) }))}
        onCreate={createEntry}
        kinds={["character"]}
        placeholder={t("revision.characters")}
      />
      <label>
        <GlossaryTerm term="metadata">{t("revision.chapterNotes")}</GlossaryTerm>
        <textarea
          rows={3}
          value={work.notes}
          placeholder={t("revision.notesPlaceholder")}
          onChange={(e) => set("notes", e.target.value)}
        />
      </label>
      <label>
        <GlossaryTerm term="revision-round">{t("revision.round")}</GlossaryTerm>
        <input
          type="number"
          min={0}
          value={work.revision_round}
          onChange={(e) => {
            const v = Number.parseInt(e.target.value, 10);
            set("revision_round", Number.isNaN(v) || v < 0 ? 0 : v);
          }}
        />
      </label>
      <label className="revision-check">
        <input type="checkbox" checked={work.needs_work} onChange={(e) => set("needs_work", e.target.checked)} />
        <GlossaryTerm term="needs-work">{t("revision.needsWork")}</GlossaryTerm>
      </label>
      <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void saveChanges()}>
        {saving ? t("common.saving") : t("common.saveChanges")}
      </button>
    </section>
  );
}
