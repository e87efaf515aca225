import type { ChapterNode, StructureNode } from "../types";

export type FlatChapter = Omit<ChapterNode, "type"> & { depth: number };

// The walk of each structure list, kept while the list is: the views and the session ask for
// the chapters of the same structure at every drawing, and one copy of a book's chapters
// serves them all. Structure lists are never changed in place (a change is a new project).
const flattened = new WeakMap<readonly StructureNode[], readonly FlatChapter[]>();
const NO_CHAPTERS: readonly FlatChapter[] = Object.freeze([]);

/**
 * The chapters in reading order: a depth-first walk, a part's children one level deeper. The
 * same list for the same structure: it is shared, and never changed by its users.
 */
export function flattenChapters(structure: readonly StructureNode[] | undefined): readonly FlatChapter[] {
  if (!structure) return NO_CHAPTERS;
  const known = flattened.get(structure);
  if (known) return known;
  const out = walkChapters(structure);
  flattened.set(structure, out);
  return out;
}

function walkChapters(structure: readonly StructureNode[]): FlatChapter[] {
  const out: FlatChapter[] = [];
  const walk = (nodes: readonly StructureNode[], depth: number) => {
    for (const node of nodes) {
      if (node.type === "part") walk(node.children ?? [], depth + 1);
      else if (node.type === "chapter") {
        const { type: _type, ...rest } = node;
        out.push({ ...rest, depth });
      }
    }
  };
  walk(structure, 0);
  return out;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The local date as YYYY-MM-DD; today when no time is given. */
export function localDateText(time?: number | Date): string {
  const d = time === undefined ? new Date() : new Date(time);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function safeStorageGet(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function safeStorageSet(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage disabled or full: skipped.
  }
}
