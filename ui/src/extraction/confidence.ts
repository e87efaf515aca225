// joins ConfidenceTip at merge
/** The tooltip of a thread suggestion's confidence. */
export function confidenceTitle(confidence: number): string {
  return `${percent(confidence)}% AI confidence: how sure the extraction model is that this chapter belongs to this thread. Suggestions below 55% are filtered out.`;
}

/** A 0..1 confidence as a rounded whole percent. */
export function percent(confidence: number): number {
  return Math.round((Number.isFinite(confidence) ? confidence : 0) * 100);
}
