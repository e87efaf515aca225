// The beat sheet's look-ups: which chapter holds each beat, and the short word figures.
import type { FlatChapter } from "../../base/stores/helpers";
import type { BeatFramework } from "../../common/frameworks";

/** Beat id → the chapter naming it; with several, the last in reading order. */
export function beatAssignments(chapters: readonly FlatChapter[]): Map<string, FlatChapter> {
  const map = new Map<string, FlatChapter>();
  for (const c of chapters) if (c.beat) map.set(c.beat, c);
  return map;
}

export function filledBeats(framework: BeatFramework, assignments: Map<string, FlatChapter>): number {
  return framework.beats.filter((b) => assignments.has(b.id)).length;
}

/** Under 1000 the number; from 1000 the thousands with one decimal and "k" (1234 → "1.2k"). */
export function beatWords(n: number): string {
  return n < 1000 ? String(n) : `${(n / 1000).toFixed(1)}k`;
}
