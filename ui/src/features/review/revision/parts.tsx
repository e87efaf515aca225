import type { ReactNode } from "react";
import { GlossaryTerm } from "../../glossary";

export const STATUS_DOT: Record<string, string> = { draft: "var(--muted)", revised: "#e6a757", final: "#8fb58a" };

export function Heading({ term, children }: { term?: string; children: ReactNode }) {
  return <div className="inspector-heading">{term ? <GlossaryTerm term={term}>{children}</GlossaryTerm> : children}</div>;
}

export function Value({ text }: { text: string }) {
  return text.trim() === "" ? <em className="inspector-muted">—</em> : <span>{text}</span>;
}
