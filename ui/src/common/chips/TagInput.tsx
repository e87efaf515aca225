import { useState, type KeyboardEvent } from "react";
import { SuggestionRow, ValueChip } from "./SuggestionChips";
import { confidencePercent, type ThreadSuggestion } from "./confidence";
import { useTranslation } from "../useTranslation";
import "./chips.css";

export interface TagInputProps {
  values: readonly string[];
  onChange: (values: string[]) => void;
  placeholder?: string;
  suggestions?: readonly ThreadSuggestion[];
  onAcceptSuggestion?: (name: string) => void;
  onDismissSuggestion?: (name: string) => void;
  confidenceTitle?: (confidence: number) => string;
}

/** The list with the trimmed text added, or null when there is nothing to add. */
export function withTag(values: readonly string[], text: string): string[] | null {
  const v = text.trim();
  if (v === "" || values.includes(v)) return null;
  return [...values, v];
}

/** A list of short texts edited as chips. */
export function TagInput(props: TagInputProps) {
  const { values, onChange, placeholder, suggestions, onAcceptSuggestion, onDismissSuggestion, confidenceTitle } = props;
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);

  const commit = (raw: string) => {
    setText("");
    const next = withTag(values, raw);
    if (next) onChange(next);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if ((e.key === "Enter" || e.key === "," || e.key === " ") && text.trim() !== "") {
      e.preventDefault();
      commit(text);
    } else if (e.key === "Enter") {
      e.preventDefault();
    } else if (e.key === "Backspace" && text === "" && values.length > 0) {
      e.preventDefault();
      onChange(values.slice(0, -1));
    }
  };

  const onInput = (value: string) => {
    if (value.endsWith(",")) commit(value.slice(0, -1));
    else setText(value);
  };

  const shown = (suggestions ?? []).filter((s) => !values.includes(s.name));
  return (
    <div className="chip-field" data-focused={focused}>
      <div className="chip-row">
        {values.map((v) => (
          <ValueChip key={v} value={v} onRemove={() => onChange(values.filter((x) => x !== v))} />
        ))}
        <SuggestionRow
          suggestions={shown}
          onAccept={onAcceptSuggestion}
          onDismiss={onDismissSuggestion}
          confidenceLabel={confidenceTitle ?? ((c) => t("common.aiConfidence", { pct: confidencePercent(c) }))}
        />
        <input
          className="chip-input"
          value={text}
          placeholder={values.length === 0 ? placeholder : undefined}
          aria-label={placeholder}
          onChange={(e) => onInput(e.target.value)}
          onKeyDown={onKeyDown}
          onFocus={() => setFocused(true)}
          onBlur={() => {
            setFocused(false);
            commit(text);
          }}
        />
      </div>
    </div>
  );
}
