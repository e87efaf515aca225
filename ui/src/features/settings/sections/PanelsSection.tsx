import { useTranslation } from "../../../common/useTranslation";
import { PANEL_KEYS, STATUS_KEYS, SWITCH_LABEL_KEYS, type Drafts, type SetDraft } from "../drafts";
import { Switch } from "./fields";

/** Which panels and status bar items are shown. */
export function PanelsSection(props: { drafts: Drafts; set: SetDraft }) {
  const { t } = useTranslation();
  const { drafts, set } = props;
  return (
    <>
      <p className="settings-help">{t("settings.panelsHelp")}</p>
      {PANEL_KEYS.map((k) => (
        <Switch key={k} label={t(SWITCH_LABEL_KEYS[k])} checked={drafts[k]} onChange={(v) => set(k, v)} />
      ))}
      <h3 className="settings-heading">{t("settings.statusBar")}</h3>
      <p className="settings-help">{t("settings.statusBarHelp")}</p>
      {STATUS_KEYS.map((k) => (
        <Switch key={k} label={t(SWITCH_LABEL_KEYS[k])} checked={drafts[k]} onChange={(v) => set(k, v)} />
      ))}
    </>
  );
}
