import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { ValueChip } from "./SuggestionChips";
import "./chips.css";

export interface ChipInputProps {
  values: readonly string[];
  /** The text being typed, held by the caller (what it proposes depends on it). */
  text: string;
  onText: (text: string) => void;
  /** Adds a typed value; the field is emptied first. */
  onCommit: (raw: string) => void;
  /** Takes one value off (its "×", or Backspace in an empty field for the last). */
  onRemove: (value: string) => void;
  placeholder?: string;
  linked?: (value: string) => boolean;
  /** Keys the caller handles before the field's own; true when it took the key. */
  onKey?: (e: KeyboardEvent<HTMLInputElement>) => boolean;
  /** How long after the field loses the focus the typed text is added, so a press in a list below it lands first. */
  blurGraceMs?: number;
  /** False while the typed text must not be added on leaving the field. */
  commitOnBlur?: () => boolean;
  className?: string;
  /** Drawn in the chip row between the chips and the field. */
  inRow?: ReactNode;
  /** Drawn below the chip row, given whether the field has the focus. */
  below?: (focused: boolean) => ReactNode;
}

/** A list of short texts edited as chips: Enter, a comma or a space adds the typed text, Backspace in an empty field takes the last one off. */
export function ChipInput(props: ChipInputProps) {
  const { values, text, onText, onCommit, onRemove, placeholder, linked, onKey, blurGraceMs = 0, commitOnBlur, className, inRow, below } = props;
  const [focused, setFocused] = useState(false);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (blurTimer.current) clearTimeout(blurTimer.current);
  }, []);

  const commit = (raw: string) => {
    onText("");
    onCommit(raw);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (onKey?.(e)) return;
    if ((e.key === "Enter" || e.key === "," || e.key === " ") && text.trim() !== "") {
      e.preventDefault();
      commit(text);
    } else if (e.key === "Enter") {
      e.preventDefault();
    } else if (e.key === "Backspace" && text === "" && values.length > 0) {
      e.preventDefault();
      onRemove(values[values.length - 1]);
    }
  };

  const onInput = (value: string) => {
    if (value.endsWith(",")) commit(value.slice(0, -1));
    else onText(value);
  };

  const onBlur = () => {
    const typed = text;
    const leave = () => {
      setFocused(false);
      if (commitOnBlur?.() !== false) commit(typed);
    };
    if (blurGraceMs > 0) blurTimer.current = setTimeout(leave, blurGraceMs);
    else leave();
  };

  return (
    <div className={className ? `chip-field ${className}` : "chip-field"} data-focused={focused}>
      <div className="chip-row">
        {values.map((v) => (
          <ValueChip key={v} value={v} linked={linked?.(v)} onRemove={() => onRemove(v)} />
        ))}
        {inRow}
        <input
          className="chip-input"
          value={text}
          placeholder={values.length === 0 ? placeholder : undefined}
          aria-label={placeholder}
          onChange={(e) => onInput(e.target.value)}
          onKeyDown={onKeyDown}
          onFocus={() => {
            if (blurTimer.current) clearTimeout(blurTimer.current);
            setFocused(true);
          }}
          onBlur={onBlur}
        />
      </div>
      {below?.(focused)}
    </div>
  );
}
