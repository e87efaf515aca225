// The field pieces every settings section draws: a labelled field, a switch, a segmented
// choice, the interface size, and the model choosers of the AI section.
import type { ReactNode } from "react";
import type { ModelChoice } from "../../../base/types";
import { useTranslation } from "../../../common/useTranslation";
import type { TranslationKey } from "../../../i18n";
import { choiceValue, DEFAULT_SELECT_VALUE, providerLabel, type ModelGroup } from "../aiChoices";
import type { Drafts } from "../drafts";

const SCALE_KEYS = {
  compact: "settings.interfaceSizeCompact",
  comfortable: "settings.interfaceSizeComfortable",
  large: "settings.interfaceSizeLarge",
} as const satisfies Record<string, TranslationKey>;

export function Field(props: { label: string; help?: string; children: ReactNode }) {
  return (
    <label className="settings-field">
      <span className="settings-label">{props.label}</span>
      {props.children}
      {props.help ? <small className="settings-help">{props.help}</small> : null}
    </label>
  );
}

export function Switch(props: { label: string; help?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="settings-switch">
      <input type="checkbox" role="switch" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      <span>
        {props.label}
        {props.help ? <small className="settings-help">{props.help}</small> : null}
      </span>
    </label>
  );
}

export function Segmented(props: { value: string; options: { id: string; label: string }[]; onChange: (v: string) => void }) {
  return (
    <div className="settings-segmented" role="group">
      {props.options.map((o) => (
        <button
          key={o.id}
          type="button"
          className={o.id === props.value ? "settings-segment current" : "settings-segment"}
          aria-pressed={o.id === props.value}
          onClick={() => props.onChange(o.id)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function ScaleField(props: { value: string; onChange: (v: string) => void }) {
  const { t } = useTranslation();
  return (
    <Field label={t("settings.interfaceSize")}>
      <Segmented
        value={props.value}
        options={Object.entries(SCALE_KEYS).map(([id, k]) => ({ id, label: t(k) }))}
        onChange={props.onChange}
      />
    </Field>
  );
}

export function ModelSelect(props: {
  groups: ModelGroup[];
  value: ModelChoice | null;
  allowDefault?: boolean;
  defaultText?: string;
  placeholder?: string;
  fallbackPlaceholder?: string;
  title?: string;
  /** The choice's name for a screen reader: the heading or row it stands under. */
  label: string;
  onChange: (value: string) => void;
}) {
  const value = props.value ? choiceValue(props.value) : props.allowDefault ? DEFAULT_SELECT_VALUE : "";
  const offered = props.groups.some((g) => g.models.some((m) => choiceValue(m) === value));
  return (
    <select className="input" value={value} title={props.title} aria-label={props.label} onChange={(e) => props.onChange(e.target.value)}>
      {props.allowDefault ? <option value={DEFAULT_SELECT_VALUE}>{props.defaultText}</option> : null}
      {!props.allowDefault && !props.value ? (
        <option value="" disabled>
          {props.placeholder ?? props.fallbackPlaceholder}
        </option>
      ) : null}
      {props.value && !offered ? (
        <option value={value}>
          {providerLabel(props.value.provider)}: {props.value.model}
        </option>
      ) : null}
      {props.groups.map((g) => (
        <optgroup key={g.provider} label={g.label}>
          {g.models.map((m) => (
            <option key={choiceValue(m)} value={choiceValue(m)}>
              {m.label}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

export function ActionRow(props: {
  row: { key: string; label: TranslationKey; tooltip?: TranslationKey };
  groups: ModelGroup[];
  drafts: Drafts;
  defaultText: string;
  onChange: (key: string, value: string) => void;
}) {
  const { t } = useTranslation();
  const tooltip = props.row.tooltip ? t(props.row.tooltip) : undefined;
  return (
    <div className="settings-action-row" title={tooltip}>
      <span>{t(props.row.label)}</span>
      <ModelSelect
        groups={props.groups}
        value={props.drafts.actionModels[props.row.key] ?? null}
        allowDefault
        defaultText={props.defaultText}
        title={tooltip}
        label={t(props.row.label)}
        onChange={(v) => props.onChange(props.row.key, v)}
      />
    </div>
  );
}
