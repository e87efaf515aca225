// A date field that looks empty while it holds no date: the web view draws today's date in an
// empty date field, which would read as a date that is set.
import type { InputHTMLAttributes } from "react";

type Props = Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "value" | "onChange"> & {
  value: string;
  onChange: (value: string) => void;
};

export function DateField({ value, onChange, ...rest }: Props) {
  return (
    <span className="date-field" data-empty={value === "" ? "true" : undefined}>
      <input {...rest} type="date" value={value} onChange={(e) => onChange(e.target.value)} />
      <span className="date-field-empty" aria-hidden="true">
        —
      </span>
    </span>
  );
}
