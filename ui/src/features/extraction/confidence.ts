// The review's confidence figures: the shared thread-suggestion texts and a whole percent.
export { confidenceTitle } from "../../common/chips/confidence";

/** A 0..1 confidence as a rounded whole percent (0 for a missing or broken value). */
export function percent(confidence: number): number {
  return Math.round((Number.isFinite(confidence) ? confidence : 0) * 100);
}
