import { useState, type ReactNode } from "react";
import "./chips.css";

export interface ConfidenceTipProps {
  label: string;
  children: ReactNode;
  placement?: "below" | "above";
}

/** Inline content that takes the keyboard focus and explains itself in a bubble while hovered or focused. */
export function ConfidenceTip({ label, children, placement = "below" }: ConfidenceTipProps) {
  const [open, setOpen] = useState(false);
  return (
    <span
      className="confidence-tip"
      tabIndex={0}
      aria-label={label}
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
      onFocus={() => setOpen(true)}
      onBlur={() => setOpen(false)}
    >
      {children}
      {open && (
        <span role="tooltip" className="confidence-bubble" data-placement={placement}>
          {label}
        </span>
      )}
    </span>
  );
}
