import { useState } from "react";
import { ChipInput } from "./ChipInput";
import { SuggestionRow } from "./SuggestionChips";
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
  const shown = (suggestions ?? []).filter((s) => !values.includes(s.name));
  return (
    <ChipInput
      values={values}
      text={text}
      onText={setText}
      onCommit={(raw) => {
        const next = withTag(values, raw);
        if (next) onChange(next);
      }}
      onRemove={(v) => onChange(values.filter((x) => x !== v))}
      placeholder={placeholder}
      inRow={
        <SuggestionRow
          suggestions={shown}
          onAccept={onAcceptSuggestion}
          onDismiss={onDismissSuggestion}
          confidenceLabel={confidenceTitle ?? ((c) => t("common.aiConfidence", { pct: confidencePercent(c) }))}
        />
      }
    />
  );
}
