import { useState, type Dispatch, type SetStateAction } from "react";
import { errorText } from "../../../base/bridge";
import { SAMPLE_KEY_TEXTS } from "../../../common/buildSettings";
import { useTranslation } from "../../../common/useTranslation";
import { LocalModelStatusCard, modelLabel, type useLocalModelReadiness } from "../../models";
import { runLocalModelAction, type LocalModelAction } from "../actions";
import {
  EXTRACTION_TOOL_ROWS,
  KEYED_PROVIDERS,
  LOCAL_MODEL_CHOICES,
  LOCAL_MODEL_CONTROLS_READY,
  LOCAL_MODEL_NOTE_KEYS,
  offeredModelGroups,
  parseChoiceValue,
  WRITING_COMMAND_ROWS,
} from "../aiChoices";
import type { Drafts, SetDraft } from "../drafts";
import { ActionRow, ModelSelect, Switch } from "./fields";

const EXTRACT_MODES = [
  { id: "unified", label: "settings.extractUnified", hint: "settings.extractUnifiedHint" },
  { id: "separate", label: "settings.extractSeparate", hint: "settings.extractSeparateHint" },
] as const;

export interface AiSectionProps {
  drafts: Drafts;
  set: SetDraft;
  setDrafts: Dispatch<SetStateAction<Drafts>>;
  savedKeys: Record<string, string>;
  typedKeys: Record<string, string>;
  setTypedKeys: Dispatch<SetStateAction<Record<string, string>>>;
  shownKeys: Record<string, boolean>;
  setShownKeys: Dispatch<SetStateAction<Record<string, boolean>>>;
  actionsOpen: boolean;
  setActionsOpen: Dispatch<SetStateAction<boolean>>;
  localModel: string;
  setLocalModel: (model: string) => void;
  readiness: ReturnType<typeof useLocalModelReadiness>;
  saving: boolean;
  clearKey: (provider: string) => void;
  onError: (text: string) => void;
}

/** The local model, the providers' keys, the default and per-action models, and extraction. */
export function AiSection(props: AiSectionProps) {
  const { t } = useTranslation();
  const { drafts, set, readiness, localModel, typedKeys, shownKeys, actionsOpen } = props;
  const [localBusy, setLocalBusy] = useState(false);
  const groups = offeredModelGroups(props.savedKeys, typedKeys);
  const chosenLocal = LOCAL_MODEL_CHOICES.find((m) => m.id === localModel);
  const notes = (m: { id: string; notes: string }) => {
    const key = LOCAL_MODEL_NOTE_KEYS[m.id];
    return key ? t(key) : m.notes;
  };
  const localControlsBusy = props.saving || localBusy || readiness.busy;

  // The local model buttons act at once, then the chosen model's status is read again.
  async function localAction(action: LocalModelAction) {
    setLocalBusy(true);
    try {
      await runLocalModelAction(action, localModel);
    } catch (err) {
      props.onError(errorText(err));
    }
    try {
      await readiness.refresh(localModel);
    } catch (err) {
      props.onError(errorText(err));
    }
    setLocalBusy(false);
  }
  // The catalogue's label, whether or not the model's provider has a key.
  const defaultLabel = drafts.defaultModel ? (modelLabel(drafts.defaultModel.model) ?? "") : "";
  const setActionModel = (key: string, value: string) =>
    props.setDrafts((d) => {
      const models = { ...d.actionModels };
      const choice = parseChoiceValue(value);
      if (choice) models[key] = choice;
      else delete models[key];
      return { ...d, actionModels: models };
    });
  const defaultText = `${t("ai.useDefault")} (${defaultLabel})`;

  return (
    <>
      <section className="settings-card">
        <div className="settings-row">
          <strong>{t("ai.localGemmaDevice")}</strong>
          <span className="settings-muted" data-testid="local-status-word">
            {readiness.status?.enabled ? t(readiness.statusKey) : t("ai.disabled")}
          </span>
        </div>
        <p className="settings-help">{t("ai.localGemmaHelp")}</p>
        <select className="input" value={localModel} aria-label={t("ai.localGemmaDevice")} onChange={(e) => props.setLocalModel(e.target.value)}>
          {!LOCAL_MODEL_CHOICES.some((m) => m.id === localModel) && <option value={localModel}>{localModel}</option>}
          {LOCAL_MODEL_CHOICES.map((m) => (
            <option key={m.id} value={m.id}>
              {m.notes ? `${m.label} - ${notes(m)}` : m.label}
            </option>
          ))}
        </select>
        {chosenLocal?.notes ? (
          <p className="settings-help">
            {notes(chosenLocal)}. {t("ai.requiresDisk")}
          </p>
        ) : null}
        <LocalModelStatusCard readiness={readiness} />
        <div className="settings-row">
          <button type="button" className="btn" disabled={!LOCAL_MODEL_CONTROLS_READY || localControlsBusy} onClick={() => void localAction("enable")}>
            {localBusy ? t("ai.working") : readiness.status?.enabled ? t("ai.restart") : t("ai.enable")}
          </button>
          <button
            type="button"
            className="btn"
            disabled={!LOCAL_MODEL_CONTROLS_READY || localControlsBusy || !readiness.status?.enabled}
            onClick={() => void localAction("disable")}
          >
            {t("ai.disable")}
          </button>
          <button type="button" className="btn" disabled={!LOCAL_MODEL_CONTROLS_READY || localControlsBusy} onClick={() => void localAction("delete")}>
            {t("ai.deleteCache")}
          </button>
        </div>
      </section>
      <h3 className="settings-heading">{t("ai.apiKeys")}</h3>
      {KEYED_PROVIDERS.map((p) => (
        <div key={p.id} className="settings-key-row">
          <span className="settings-dot" style={{ background: p.color }} />
          <label className="settings-key-label" htmlFor={`settings-key-${p.id}`}>
            {p.label}
          </label>
          <input
            id={`settings-key-${p.id}`}
            className="input"
            type={shownKeys[p.id] ? "text" : "password"}
            autoComplete="off"
            value={typedKeys[p.id] ?? ""}
            placeholder={props.savedKeys[p.id] ? `\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 ${t("settings.keySaved")}` : SAMPLE_KEY_TEXTS[p.id]}
            onChange={(e) => props.setTypedKeys((k) => ({ ...k, [p.id]: e.target.value }))}
          />
          <button
            type="button"
            className="btn"
            title={shownKeys[p.id] ? t("ai.hide") : t("ai.show")}
            onClick={() => props.setShownKeys((s) => ({ ...s, [p.id]: !s[p.id] }))}
          >
            {shownKeys[p.id] ? t("ai.hide") : t("ai.show")}
          </button>
          <button type="button" className="btn" title={t("ai.clear")} aria-label={`${t("ai.clear")} ${p.label}`} onClick={() => props.clearKey(p.id)}>
            x
          </button>
        </div>
      ))}
      <h3 className="settings-heading">{t("ai.defaultModel")}</h3>
      <ModelSelect
        groups={groups}
        value={drafts.defaultModel}
        placeholder={t("ai.selectModel")}
        fallbackPlaceholder={t("ai.select")}
        label={t("ai.defaultModel")}
        onChange={(v) => set("defaultModel", parseChoiceValue(v))}
      />
      {groups.length === 0 ? <p className="settings-help">{t("ai.noModels")}</p> : null}
      <h3 className="settings-heading">{t("settings.extraction")}</h3>
      <p className="settings-help">{t("settings.extractionHelp")}</p>
      {EXTRACT_MODES.map((m) => (
        <label key={m.id} className="settings-choice">
          <input type="radio" name="extract-mode" checked={drafts.extractMode === m.id} onChange={() => set("extractMode", m.id)} />
          <span>
            {t(m.label)}
            <small className="settings-help">{t(m.hint)}</small>
          </span>
        </label>
      ))}
      <Switch
        label={t("settings.promptCaching")}
        help={t("settings.promptCachingHelp")}
        checked={drafts.promptCaching}
        onChange={(v) => set("promptCaching", v)}
      />
      <button type="button" className="settings-toggle" aria-expanded={actionsOpen} onClick={() => props.setActionsOpen((o) => !o)}>
        <span className={actionsOpen ? "settings-chevron open" : "settings-chevron"}>{">"}</span> {t("ai.perActionModels")}
      </button>
      {actionsOpen ? (
        <div className="settings-actions">
          <h4>{t("settings.writingCommands")}</h4>
          {WRITING_COMMAND_ROWS.map((row) => (
            <ActionRow key={row.key} row={row} groups={groups} drafts={drafts} defaultText={defaultText} onChange={setActionModel} />
          ))}
          <h4>{t("settings.extractionTools")}</h4>
          {EXTRACTION_TOOL_ROWS.map((row) => (
            <ActionRow key={row.key} row={row} groups={groups} drafts={drafts} defaultText={defaultText} onChange={setActionModel} />
          ))}
        </div>
      ) : null}
    </>
  );
}
