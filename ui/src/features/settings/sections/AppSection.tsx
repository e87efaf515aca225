import { THEMES } from "../../../base/appearance";
import { useTranslation } from "../../../common/useTranslation";
import { LOCALES, type Locale } from "../../../i18n/locales";
import type { Drafts, SetDraft } from "../drafts";
import { Field, ScaleField, Segmented, Switch } from "./fields";

/** The interface language, theme, size and glass. */
export function AppSection(props: { drafts: Drafts; set: SetDraft }) {
  const { t, locale, setLocale } = useTranslation();
  const { drafts, set } = props;
  return (
    <>
      <Field label={t("settings.appLanguage")}>
        <select className="input" value={locale} onChange={(e) => setLocale(e.target.value as Locale)}>
          {LOCALES.map((l) => (
            <option key={l.code} value={l.code}>
              {t(l.nameKey)}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t("settings.theme")}>
        <Segmented value={drafts.theme} options={THEMES.map((th) => ({ id: th.id, label: th.label }))} onChange={(v) => set("theme", v)} />
      </Field>
      <ScaleField value={drafts.interface_scale} onChange={(v) => set("interface_scale", v)} />
      <Switch
        label={t("settings.glassEffects")}
        help={t("settings.glassEffectsHelp")}
        checked={drafts.glass_effects}
        onChange={(v) => set("glass_effects", v)}
      />
    </>
  );
}
