// The card editor: a chapter's metadata in one form above the board.
import { DateField } from "../../../common/DateField";
import type { BeatFramework } from "../../../common/frameworks";
import { useTranslation } from "../../../common/useTranslation";
import type { TranslationKey } from "../../../i18n/en";
import type { Draft } from "./draft";

interface EditorProps {
  draft: Draft;
  setDraft: (d: Draft) => void;
  framework: BeatFramework;
  saving: boolean;
  save: () => void;
  cancel: () => void;
}

export function CardEditor({ draft, setDraft, framework, saving, save, cancel }: EditorProps) {
  const { t } = useTranslation();
  const text = (key: keyof Draft, label: TranslationKey, rows = 0) => (
    <label className="cork-edit-field">
      {t(label)}
      {rows > 0 ? (
        <textarea className="input" rows={rows} value={draft[key] as string} onChange={(e) => setDraft({ ...draft, [key]: e.target.value })} />
      ) : (
        <input className="input" type="text" value={draft[key] as string} onChange={(e) => setDraft({ ...draft, [key]: e.target.value })} />
      )}
    </label>
  );
  return (
    <form
      // The number fields are bounded when saved (12 becomes 10), so the browser's own range
      // check must not hold the form back.
      noValidate
      className="cork-editor"
      data-testid="cork-editor"
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      <div className="cork-editor-head">
        <span>{t("plan.cork.editing")}</span>
        <strong>{draft.title}</strong>
        <button type="button" className="btn" onClick={cancel}>
          {t("common.cancel")}
        </button>
        <button type="submit" className="btn btn-primary" disabled={saving}>
          {saving ? t("common.saving") : t("plan.cork.saveMetadata")}
        </button>
      </div>
      <div className="cork-editor-grid">
        {text("synopsis", "plan.cork.field.synopsis", 4)}
        {text("purpose", "plan.cork.field.purpose", 4)}
        {text("pov", "plan.cork.field.pov")}
        {text("setting", "plan.cork.field.setting")}
        {text("timeline", "plan.cork.field.timeline")}
        <label className="cork-edit-field">
          {t("plan.cork.field.storyDate")}
          <DateField className="input" value={draft.storyDate} onChange={(storyDate) => setDraft({ ...draft, storyDate })} />
        </label>
        <label className="cork-edit-field">
          {t("plan.cork.field.beat")}
          <select className="input" value={draft.beat} onChange={(e) => setDraft({ ...draft, beat: e.target.value })}>
            <option value="">{t("plan.cork.noBeat")}</option>
            {framework.beats.map((b) => (
              <option key={b.id} value={b.id}>
                {b.name}
              </option>
            ))}
          </select>
        </label>
        <label className="cork-edit-field">
          {t("plan.cork.field.tension")}
          <input
            className="input"
            type="number"
            min={0}
            max={10}
            value={draft.tension}
            onChange={(e) => setDraft({ ...draft, tension: e.target.value, tensionInvalid: e.target.validity?.badInput === true })}
          />
        </label>
        <label className="cork-edit-field">
          {t("plan.cork.field.round")}
          <input className="input" type="number" min={0} max={99} value={draft.revisionRound} onChange={(e) => setDraft({ ...draft, revisionRound: e.target.value })} />
        </label>
        <label className="cork-edit-field cork-edit-check">
          <input type="checkbox" checked={draft.needsWork} onChange={(e) => setDraft({ ...draft, needsWork: e.target.checked })} />
          {t("plan.cork.needsWork")}
        </label>
        {text("tags", "plan.cork.field.tags")}
        {text("characters", "plan.cork.field.characters")}
        {text("threads", "plan.cork.field.threads")}
        {text("notes", "plan.cork.field.notes", 3)}
      </div>
    </form>
  );
}
