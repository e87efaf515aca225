// Name matching and proposals of the codex reference input.
import type { CodexEntry } from "../../base/types";

export const DEFAULT_REF_KINDS: readonly string[] = ["character", "place", "lore"];
export const MAX_PROPOSALS = 6;

/** The first entry of an allowed kind whose name or an alias equals the trimmed text (any case). */
export function exactCodexMatch(
  text: string,
  entries: readonly CodexEntry[],
  kinds: readonly string[] = DEFAULT_REF_KINDS,
): CodexEntry | null {
  const key = text.trim().toLowerCase();
  if (key === "") return null;
  for (const e of entries) {
    if (!kinds.includes(e.kind)) continue;
    if (e.name.toLowerCase() === key) return e;
    if ((e.aliases ?? []).some((a) => a.toLowerCase() === key)) return e;
  }
  return null;
}

function proposalScore(entry: CodexEntry, key: string): number {
  const name = entry.name.toLowerCase();
  if (name === key) return 20;
  if (name.startsWith(key)) return 12;
  if (name.includes(key)) return 5;
  const aliases = (entry.aliases ?? []).map((a) => a.toLowerCase());
  if (aliases.some((a) => a.startsWith(key))) return 9;
  if (aliases.some((a) => a.includes(key))) return 3;
  return 0;
}

/** The best entries for a typed text: by score, ties in the store's order, at most six. */
export function codexProposals(
  text: string,
  entries: readonly CodexEntry[],
  kinds: readonly string[] = DEFAULT_REF_KINDS,
): CodexEntry[] {
  const key = text.trim().toLowerCase();
  if (key === "") return [];
  const scored: { entry: CodexEntry; score: number; index: number }[] = [];
  entries.forEach((entry, index) => {
    if (!kinds.includes(entry.kind)) return;
    const score = proposalScore(entry, key);
    if (score > 0) scored.push({ entry, score, index });
  });
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.slice(0, MAX_PROPOSALS).map((s) => s.entry);
}
