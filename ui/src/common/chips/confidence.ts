// The confidence texts of the extraction's thread suggestions.
import { translate } from "../../i18n/translate";

/** The percentage of a confidence between 0 and 1, rounded to a whole number. */
export function confidencePercent(confidence: number): number {
  return Math.round(confidence * 100);
}

/** The explanation shown with a thread suggestion's confidence, in the given interface language. */
export function confidenceTitle(confidence: number, locale = "en"): string {
  return translate(locale, "common.confidenceTitle", { pct: confidencePercent(confidence), min: 55 });
}

/** A thread suggestion of the extraction, as a chapter holds it. */
export interface ThreadSuggestion {
  name: string;
  evidence?: string;
  description?: string;
  confidence?: number | null;
}

/** The chapter's raw suggestion list as records with a name (anything else left out). */
export function threadSuggestionsOf(raw: readonly unknown[] | undefined): ThreadSuggestion[] {
  const out: ThreadSuggestion[] = [];
  for (const item of raw ?? []) {
    if (!item || typeof item !== "object") continue;
    const r = item as Record<string, unknown>;
    if (typeof r.name !== "string") continue;
    out.push({
      name: r.name,
      evidence: typeof r.evidence === "string" ? r.evidence : "",
      description: typeof r.description === "string" ? r.description : "",
      confidence: typeof r.confidence === "number" ? r.confidence : null,
    });
  }
  return out;
}
