// The prose mentions of a codex entry: one project search per name and alias, merged.
import { BackendApi } from "../../base/backend";
import type { SearchHit } from "../../base/types";

export const MENTION_SEARCH_OPTIONS = { case_sensitive: false, whole_word: true, regex: false } as const;

/** The entry's name and aliases, trimmed, empty ones left out. */
export function mentionTerms(name: string, aliases: readonly string[] | undefined): string[] {
  return [name, ...(aliases ?? [])].map((t) => t.trim()).filter((t) => t !== "");
}

/** Hits of all terms without repeats (same file, line and start), by file, line and start. */
export function mergeMentionHits(lists: readonly (readonly SearchHit[])[]): SearchHit[] {
  const seen = new Set<string>();
  const out: SearchHit[] = [];
  for (const list of lists) {
    for (const hit of list) {
      const key = `${hit.file}\u0000${hit.line}\u0000${hit.match_start}`;
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(hit);
    }
  }
  out.sort((a, b) => (a.file < b.file ? -1 : a.file > b.file ? 1 : a.line - b.line || a.match_start - b.match_start));
  return out;
}

export async function searchMentions(projectPath: string, terms: readonly string[]): Promise<SearchHit[]> {
  const lists = await Promise.all(terms.map((term) => BackendApi.searchProject(projectPath, term, { ...MENTION_SEARCH_OPTIONS })));
  return mergeMentionHits(lists);
}
