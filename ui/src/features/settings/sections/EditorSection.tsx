import { useTranslation } from "../../../common/useTranslation";
import {
  ALIGN_LABEL_KEYS,
  EDITOR_FONTS,
  FONT_SIZE_MAX,
  FONT_SIZE_MIN,
  LINE_HEIGHT_LABEL_KEYS,
  SPACING_LABEL_KEYS,
} from "../../../common/typography";
import type { Drafts, SetDraft } from "../drafts";
import { Field, ScaleField, Segmented, Switch } from "./fields";

/** The editor's typography, previewed live while the screen is open. */
export function EditorSection(props: { drafts: Drafts; set: SetDraft }) {
  const { t } = useTranslation();
  const { drafts, set } = props;
  return (
    <>
      <ScaleField value={drafts.interface_scale} onChange={(v) => set("interface_scale", v)} />
      <Field label={t("settings.editorFont")}>
        <select className="input" value={drafts.editor_font_family} onChange={(e) => set("editor_font_family", e.target.value)}>
          {Object.entries(EDITOR_FONTS).map(([id, f]) => (
            <option key={id} value={id}>
              {f.label}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t("settings.fontSize", { size: drafts.font_size })}>
        <input
          type="range"
          min={FONT_SIZE_MIN}
          max={FONT_SIZE_MAX}
          step={1}
          value={drafts.font_size}
          onChange={(e) => set("font_size", Number(e.target.value))}
        />
      </Field>
      <Field label={t("settings.lineHeight")}>
        <Segmented value={drafts.line_height} options={Object.entries(LINE_HEIGHT_LABEL_KEYS).map(([id, k]) => ({ id, label: t(k) }))} onChange={(v) => set("line_height", v)} />
      </Field>
      <Field label={t("settings.paragraphSpacing")}>
        <Segmented value={drafts.paragraph_spacing} options={Object.entries(SPACING_LABEL_KEYS).map(([id, k]) => ({ id, label: t(k) }))} onChange={(v) => set("paragraph_spacing", v)} />
      </Field>
      <Field label={t("settings.textAlign")}>
        <Segmented value={drafts.text_align} options={Object.entries(ALIGN_LABEL_KEYS).map(([id, k]) => ({ id, label: t(k) }))} onChange={(v) => set("text_align", v)} />
      </Field>
      <Switch label={t("settings.paragraphIndent")} checked={drafts.paragraph_indent} onChange={(v) => set("paragraph_indent", v)} />
    </>
  );
}
