// The tree's data: the stored set of collapsed parts, the rows a person can see in tree order,
// and the lookups the keys and menus need.
import { safeStorageGet, safeStorageSet } from "../../../base/stores/helpers";
import type { ChapterNode, PartNode, StructureNode } from "../../../base/types";
import type { TranslationKey } from "../../../i18n/en";

export const COLLAPSED_PARTS_PREFIX = "tamsel.collapsedParts:";

/** The collapsed part keys stored for a project; anything unreadable gives an empty set. */
export function readCollapsedParts(projectPath: string): Set<string> {
  const raw = safeStorageGet(COLLAPSED_PARTS_PREFIX + projectPath);
  if (raw === null) return new Set();
  try {
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) return new Set();
    return new Set(value.filter((v): v is string => typeof v === "string"));
  } catch {
    return new Set();
  }
}

export function writeCollapsedParts(projectPath: string, keys: Set<string>): void {
  safeStorageSet(COLLAPSED_PARTS_PREFIX + projectPath, JSON.stringify([...keys]));
}

/** A menu title without its trailing dots ("New chapter..." gives "New chapter"). */
export const bare = (text: string) => text.replace(/(\.\.\.|…)$/, "");

export const statusKey = (status: string): TranslationKey => `status.${status === "revised" || status === "final" ? status : "draft"}`;

/** The chapters a person can see in the tree, in tree order. */
export function visibleChapterFiles(structure: readonly StructureNode[], collapsed: Set<string>): string[] {
  const out: string[] = [];
  const walk = (nodes: readonly StructureNode[], prefix: number[]) => {
    nodes.forEach((n, i) => {
      const path = [...prefix, i];
      if (n.type === "chapter") out.push(n.file);
      else if (!collapsed.has(path.join("."))) walk(n.children ?? [], path);
    });
  };
  walk(structure, []);
  return out;
}

/** The path key of the innermost part that holds the chapter, or null at the top level. */
export function enclosingPartKey(structure: readonly StructureNode[], file: string): string | null {
  const walk = (nodes: readonly StructureNode[], prefix: number[], parent: string | null): string | null | undefined => {
    for (let i = 0; i < nodes.length; i++) {
      const n = nodes[i];
      if (n.type === "chapter" && n.file === file) return parent;
      if (n.type === "part") {
        const key = [...prefix, i].join(".");
        const found = walk(n.children ?? [], [...prefix, i], key);
        if (found !== undefined) return found;
      }
    }
    return undefined;
  };
  return walk(structure, [], null) ?? null;
}

/** Every part of the tree, in order, with its path. */
export function partsOf(structure: readonly StructureNode[]): { path: number[]; title: string }[] {
  const out: { path: number[]; title: string }[] = [];
  const walk = (nodes: readonly StructureNode[], prefix: number[]) => {
    nodes.forEach((n, i) => {
      if (n.type !== "part") return;
      out.push({ path: [...prefix, i], title: n.title });
      walk(n.children ?? [], [...prefix, i]);
    });
  };
  walk(structure, []);
  return out;
}

export function partAt(structure: readonly StructureNode[], path: number[]): PartNode | null {
  let list = structure;
  let node: StructureNode | undefined;
  for (const i of path) {
    node = list[i];
    if (node?.type !== "part") return null;
    list = node.children ?? [];
  }
  return node?.type === "part" ? node : null;
}

/** The id of a chapter's row, for the tree's active descendant. */
export function rowId(file: string): string {
  return `sb-row-${file.replace(/[^A-Za-z0-9_-]/g, (c) => `_${c.charCodeAt(0).toString(16)}`)}`;
}

/** The id of a part's row, by its path key ("0", "2.1"). */
export function partRowId(partKey: string): string {
  return `sb-part-${partKey.replace(/\./g, "-")}`;
}

/** Where a row sits among its siblings, for a screen reader that sees only the drawn rows. */
interface TreePlace {
  depth: number;
  setSize: number;
  posInSet: number;
}

/** One line of the tree as drawn: a chapter, a part's heading, or an empty part's hint. */
export type TreeRow =
  | ({ kind: "chapter"; key: string; chapter: ChapterNode } & TreePlace)
  | ({ kind: "part"; key: string; partKey: string; part: PartNode; path: number[]; collapsed: boolean } & TreePlace)
  | { kind: "empty"; key: string; partKey: string; depth: number };

/** The key of a chapter's line among the tree's lines. */
export const chapterRowKey = (file: string) => `chapter:${file}`;
/** The row key of a part's line, by its path key ("0", "2.1"). */
export const partRowKey = (partKey: string) => `part:${partKey}`;

/** The lines a person can see, in tree order: the contents of collapsed parts are left out. */
export function treeRows(structure: readonly StructureNode[], collapsed: Set<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: readonly StructureNode[], prefix: number[], depth: number) => {
    nodes.forEach((node, i) => {
      const place = { depth, setSize: nodes.length, posInSet: i + 1 };
      if (node.type === "chapter") {
        rows.push({ kind: "chapter", key: chapterRowKey(node.file), chapter: node, ...place });
        return;
      }
      const path = [...prefix, i];
      const partKey = path.join(".");
      const isCollapsed = collapsed.has(partKey);
      rows.push({ kind: "part", key: partRowKey(partKey), partKey, part: node, path, collapsed: isCollapsed, ...place });
      if (isCollapsed) return;
      const children = node.children ?? [];
      if (children.length === 0) rows.push({ kind: "empty", key: `empty:${partKey}`, partKey, depth });
      else walk(children, path, depth + 1);
    });
  };
  walk(structure, [], 0);
  return rows;
}
