import { DateField } from "../../../common/DateField";
import { TagInput } from "../../../common/chips/TagInput";
import { useTranslation } from "../../../common/useTranslation";
import { GlossaryTerm } from "../../glossary";
import { Heading, Value } from "./parts";
import type { SetField, WorkingCopy } from "./workingCopy";

/** Point of view, setting, timeline, story date, purpose and tags, shown or edited. */
export function MetadataSection({
  work,
  set,
  needsWork,
  editorOpen,
  toggleEditor,
}: {
  work: WorkingCopy;
  set: SetField;
  needsWork: boolean;
  editorOpen: boolean;
  toggleEditor: () => void;
}) {
  const { t } = useTranslation();
  return (
    <section className="revision-section">
      <div className="inspector-heading-row">
        <Heading term="metadata">{t("revision.metadata")}</Heading>
        <button
          type="button"
          className="btn btn-small"
          aria-pressed={editorOpen}
          title={editorOpen ? t("revision.hideEditor") : t("revision.editMeta")}
          aria-label={editorOpen ? t("revision.hideEditor") : t("revision.editMeta")}
          onClick={toggleEditor}
        >
          ✎
        </button>
      </div>
      {!editorOpen ? (
        <>
          <div className="revision-cells">
            <div>
              <div className="inspector-label"><GlossaryTerm term="pov">{t("revision.pov")}</GlossaryTerm></div>
              <Value text={work.pov} />
            </div>
            <div>
              <div className="inspector-label"><GlossaryTerm term="setting">{t("revision.setting")}</GlossaryTerm></div>
              <Value text={work.setting} />
            </div>
            <div>
              <div className="inspector-label">{t("revision.timeline")}</div>
              <Value text={work.timeline} />
            </div>
            <div>
              <div className="inspector-label">{t("revision.storyDate")}</div>
              <Value text={work.story_date} />
            </div>
          </div>
          <div>
            <div className="inspector-label"><GlossaryTerm term="purpose">{t("revision.purpose")}</GlossaryTerm></div>
            <Value text={work.purpose} />
          </div>
          {work.tags.length > 0 && (
            <div className="chip-row">
              {work.tags.map((tag) => (
                <span key={tag} className="chip">#{tag}</span>
              ))}
            </div>
          )}
          {work.revision_round > 0 ? (
            <div className="inspector-muted">
              {t("revision.round")} {work.revision_round}
              {needsWork && ` · ${t("revision.needsWork")}`}
            </div>
          ) : needsWork ? (
            <div className="inspector-muted">{t("revision.needsWork")}</div>
          ) : null}
        </>
      ) : (
        <div className="revision-form">
          <label>
            {t("revision.pov")}
            <input value={work.pov} placeholder="—" onChange={(e) => set("pov", e.target.value)} />
          </label>
          <label>
            {t("revision.setting")}
            <input value={work.setting} placeholder="—" onChange={(e) => set("setting", e.target.value)} />
          </label>
          <label>
            {t("revision.timeline")}
            <input value={work.timeline} placeholder="—" onChange={(e) => set("timeline", e.target.value)} />
          </label>
          <label>
            {t("revision.storyDate")}
            <DateField value={work.story_date} placeholder="—" onChange={(v) => set("story_date", v)} />
          </label>
          <label>
            {t("revision.purpose")}
            <textarea rows={2} value={work.purpose} onChange={(e) => set("purpose", e.target.value)} />
          </label>
          <TagInput values={work.tags} onChange={(v) => set("tags", v)} placeholder={t("revision.tags")} />
        </div>
      )}
    </section>
  );
}
