import { useState } from "react";
import { ConfidenceTip } from "./ConfidenceTip";
import { confidencePercent, confidenceTitle, type ThreadSuggestion } from "./confidence";
import { useTranslation } from "../useTranslation";
import "./chips.css";

/** One value as a chip with its "×" remove button. */
export function ValueChip({ value, linked, onRemove }: { value: string; linked?: boolean; onRemove: () => void }) {
  const { t } = useTranslation();
  return (
    <span className="chip" data-linked={linked ? "true" : undefined}>
      <span>{value}</span>
      <button type="button" className="chip-icon" aria-label={t("common.removeValue", { value })} onClick={onRemove}>
        ×
      </button>
    </span>
  );
}

interface SuggestionRowProps {
  suggestions: readonly ThreadSuggestion[];
  onAccept?: (name: string) => void;
  onDismiss?: (name: string) => void;
  confidenceLabel: (confidence: number) => string;
}

/** The dashed suggestion chips with their evidence box; callers filter out the names already taken. */
export function SuggestionRow({ suggestions, onAccept, onDismiss, confidenceLabel }: SuggestionRowProps) {
  const { t } = useTranslation();
  const [openName, setOpenName] = useState<string | null>(null);
  const open = suggestions.find((s) => s.name === openName) ?? null;
  if (suggestions.length === 0) return null;
  return (
    <>
      {suggestions.map((s) => (
        <span key={s.name} className="chip chip-suggestion">
          <button
            type="button"
            className="chip-suggestion-add"
            title={t("common.suggestionAdd")}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => onAccept?.(s.name)}
          >
            ＋{s.name}
          </button>
          {s.evidence ? (
            <button
              type="button"
              className="chip-icon"
              title={t("common.showEvidence")}
              aria-expanded={openName === s.name}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => setOpenName((n) => (n === s.name ? null : s.name))}
            >
              ⓘ
            </button>
          ) : null}
          <button
            type="button"
            className="chip-icon"
            title={t("common.dismissSuggestion")}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              if (openName === s.name) setOpenName(null);
              onDismiss?.(s.name);
            }}
          >
            ×
          </button>
        </span>
      ))}
      {open && open.evidence ? (
        <div className="chip-evidence" data-testid="chip-evidence">
          <span>“{open.evidence}”</span>
          {typeof open.confidence === "number" ? (
            <>
              {" "}
              <ConfidenceTip label={confidenceLabel(open.confidence)}>{confidencePercent(open.confidence)}%</ConfidenceTip>
            </>
          ) : null}
        </div>
      ) : null}
    </>
  );
}

export interface SuggestionChipsProps {
  suggestions: readonly ThreadSuggestion[];
  confirmed: readonly string[];
  onAccept: (name: string) => void;
  onDismiss: (name: string) => void;
}

/** The thread suggestions not yet confirmed, as chips to accept or dismiss. */
export function SuggestionChips({ suggestions, confirmed, onAccept, onDismiss }: SuggestionChipsProps) {
  const { locale } = useTranslation();
  const left = suggestions.filter((s) => !confirmed.includes(s.name));
  if (left.length === 0) return null;
  return (
    <div className="chip-row suggestion-chips">
      <SuggestionRow suggestions={left} onAccept={onAccept} onDismiss={onDismiss} confidenceLabel={(c) => confidenceTitle(c, locale)} />
    </div>
  );
}
