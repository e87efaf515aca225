// The chapters' thread suggestions grouped by thread name, as the extraction review and the
// threads view both show them.
import type { FlatChapter } from "../base/stores/helpers";

export interface ThreadSuggestionRow {
  file: string;
  title: string;
  evidence: string;
  description: string;
  confidence: number;
}

export interface ThreadSuggestionGroupData {
  name: string;
  description: string;
  rows: ThreadSuggestionRow[];
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/**
 * The chapters' thread suggestions by thread name (trimmed; blank names left out): rows in
 * reading order, the description of the most confident row that has one, largest groups
 * first, then by name in the collator's order.
 */
export function groupChapterSuggestions(
  chapters: readonly Pick<FlatChapter, "file" | "title" | "thread_suggestions">[],
  locale?: string,
): ThreadSuggestionGroupData[] {
  const groups = new Map<string, ThreadSuggestionGroupData & { best: number }>();
  for (const chapter of chapters) {
    for (const raw of chapter.thread_suggestions ?? []) {
      if (!raw || typeof raw !== "object") continue;
      const s = raw as Record<string, unknown>;
      const name = text(s.name).trim();
      if (name === "") continue;
      const confidence = typeof s.confidence === "number" && Number.isFinite(s.confidence) ? s.confidence : 0;
      const row: ThreadSuggestionRow = {
        file: chapter.file,
        title: chapter.title,
        evidence: text(s.evidence),
        description: text(s.description),
        confidence,
      };
      let group = groups.get(name);
      if (!group) {
        group = { name, description: "", rows: [], best: -Infinity };
        groups.set(name, group);
      }
      group.rows.push(row);
      if (row.description.trim() !== "" && confidence > group.best) {
        group.best = confidence;
        group.description = row.description;
      }
    }
  }
  const collator = new Intl.Collator(locale);
  return [...groups.values()]
    .map(({ best: _best, ...g }) => g)
    .sort((a, b) => b.rows.length - a.rows.length || collator.compare(a.name, b.name));
}
