import { useTranslation } from "../../../common/useTranslation";
import type { BookDrafts } from "../drafts";
import { Field, Switch } from "./fields";

/** The open book's title, author, description, language, goal and lock. */
export function BookSection(props: { book: BookDrafts; set: <K extends keyof BookDrafts>(key: K, value: BookDrafts[K]) => void }) {
  const { t } = useTranslation();
  const { book, set } = props;
  return (
    <>
      <Field label={t("common.title")}>
        <input className="input" autoFocus value={book.title} onChange={(e) => set("title", e.target.value)} />
      </Field>
      <Field label={t("common.author")}>
        <input className="input" value={book.author} onChange={(e) => set("author", e.target.value)} />
      </Field>
      <Field label={t("common.description")}>
        <textarea
          className="input"
          rows={5}
          value={book.description}
          placeholder={t("settings.descriptionPlaceholder")}
          onChange={(e) => set("description", e.target.value)}
        />
      </Field>
      <Field label={t("settings.manuscriptLanguage")} help={t("settings.manuscriptLanguageHelp")}>
        <input className="input settings-short" value={book.language} placeholder="en" onChange={(e) => set("language", e.target.value)} />
      </Field>
      <Field label={t("settings.dailyGoal")}>
        <input className="input settings-short" type="number" min={0} step={50} value={book.goal} onChange={(e) => set("goal", e.target.value)} />
      </Field>
      <Switch label={t("settings.lockFinal")} help={t("settings.lockFinalHelp")} checked={book.lockFinal} onChange={(v) => set("lockFinal", v)} />
    </>
  );
}
