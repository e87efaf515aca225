// Pure operations on the chapter structure (parts and chapters). Each takes a structure and
// gives a new one, or null when the operation does not apply; the input is never changed.
import type { ChapterNode, ChapterStatus, PartNode, StructureNode } from "../../base/types";

export type Structure = readonly StructureNode[];

const isPart = (n: StructureNode | undefined): n is PartNode => n?.type === "part";
const isChapter = (n: StructureNode | undefined, file: string): n is ChapterNode =>
  n?.type === "chapter" && n.file === file;

/** The structure without the chapter (searched through all parts) and the removed node. */
export function removeChapterNode(
  structure: Structure,
  file: string,
): { structure: StructureNode[]; node: ChapterNode } | null {
  let removed: ChapterNode | null = null;
  const walk = (nodes: Structure): StructureNode[] => {
    const out: StructureNode[] = [];
    for (const n of nodes) {
      if (removed === null && isChapter(n, file)) {
        removed = n;
        continue;
      }
      if (isPart(n) && removed === null) {
        const children = walk(n.children ?? []);
        out.push(removed !== null ? { ...n, children } : n);
      } else out.push(n);
    }
    return out;
  };
  const next = walk(structure);
  return removed === null ? null : { structure: next, node: removed };
}

function insertBeside(structure: Structure, file: string, node: StructureNode, offset: 0 | 1): StructureNode[] | null {
  const here = structure.findIndex((n) => isChapter(n, file));
  if (here >= 0) {
    const out = [...structure];
    out.splice(here + offset, 0, node);
    return out;
  }
  for (let i = 0; i < structure.length; i++) {
    const n = structure[i];
    if (!isPart(n)) continue;
    const children = insertBeside(n.children ?? [], file, node, offset);
    if (children !== null) {
      const out = [...structure];
      out[i] = { ...n, children };
      return out;
    }
  }
  return null;
}

/** The node inserted just before the chapter, in the list that holds it. */
export function insertBeforeChapter(structure: Structure, file: string, node: StructureNode): StructureNode[] | null {
  return insertBeside(structure, file, node, 0);
}

/** The node inserted just after the chapter, in the list that holds it. */
export function insertAfterChapter(structure: Structure, file: string, node: StructureNode): StructureNode[] | null {
  return insertBeside(structure, file, node, 1);
}

/** The chapter moved to just before the target chapter. */
export function moveChapterBefore(structure: Structure, file: string, target: string): StructureNode[] | null {
  if (file === target) return null;
  const removed = removeChapterNode(structure, file);
  if (removed === null) return null;
  return insertBeforeChapter(removed.structure, target, removed.node);
}

/** The chapter moved to the end of the top-level list. */
export function moveChapterToEnd(structure: Structure, file: string): StructureNode[] | null {
  const removed = removeChapterNode(structure, file);
  if (removed === null) return null;
  return [...removed.structure, removed.node];
}

/**
 * The chapter swapped with its neighbour in the list that holds it (-1 the one before, 1 the
 * one after; a neighbouring part is passed as a whole). Null at either end of that list: a
 * move never takes a chapter into or out of a part.
 */
export function moveChapterAmongSiblings(structure: Structure, file: string, direction: -1 | 1): StructureNode[] | null {
  const here = structure.findIndex((n) => isChapter(n, file));
  if (here >= 0) {
    const there = here + direction;
    if (there < 0 || there >= structure.length) return null;
    const out = [...structure];
    [out[here], out[there]] = [out[there], out[here]];
    return out;
  }
  for (let i = 0; i < structure.length; i++) {
    const n = structure[i];
    if (!isPart(n) || chapterIndexPath(n.children ?? [], file) === null) continue;
    const children = moveChapterAmongSiblings(n.children ?? [], file, direction);
    if (children === null) return null;
    const out = [...structure];
    out[i] = { ...n, children };
    return out;
  }
  return null;
}

/** The part placed at the top level, just after the top-level node that holds the chapter. */
export function insertPartAfterChapterTop(structure: Structure, file: string, part: PartNode): StructureNode[] | null {
  const path = chapterIndexPath(structure, file);
  if (path === null) return null;
  const out = [...structure];
  out.splice(path[0] + 1, 0, part);
  return out;
}

/** The child indexes from the top level down to the chapter. */
export function chapterIndexPath(structure: Structure, file: string): number[] | null {
  for (let i = 0; i < structure.length; i++) {
    const n = structure[i];
    if (isChapter(n, file)) return [i];
    if (isPart(n)) {
      const inner = chapterIndexPath(n.children ?? [], file);
      if (inner !== null) return [i, ...inner];
    }
  }
  return null;
}

/** The node at the index path, descending through parts only. */
export function nodeAtPath(structure: Structure, path: readonly number[]): StructureNode | null {
  if (path.length === 0) return null;
  let list: Structure = structure;
  let node: StructureNode | undefined;
  for (let depth = 0; depth < path.length; depth++) {
    node = list[path[depth]];
    if (node === undefined) return null;
    if (depth < path.length - 1) {
      if (!isPart(node)) return null;
      list = node.children ?? [];
    }
  }
  return node ?? null;
}

// Replaces the node at the path with the nodes `replace` gives; null when the path misses.
function replaceAt(
  structure: Structure,
  path: readonly number[],
  replace: (node: StructureNode) => StructureNode[] | null,
): StructureNode[] | null {
  if (path.length === 0) return null;
  const [i, ...rest] = path;
  const node = structure[i];
  if (node === undefined || !Number.isInteger(i) || i < 0) return null;
  const out = [...structure];
  if (rest.length === 0) {
    const nodes = replace(node);
    if (nodes === null) return null;
    out.splice(i, 1, ...nodes);
    return out;
  }
  if (!isPart(node)) return null;
  const children = replaceAt(node.children ?? [], rest, replace);
  if (children === null) return null;
  out[i] = { ...node, children };
  return out;
}

/** The chapter appended to the part at the target path (the path as it was before the move). */
export function moveChapterIntoPart(
  structure: Structure,
  file: string,
  partPath: readonly number[],
): StructureNode[] | null {
  const from = chapterIndexPath(structure, file);
  if (from === null) return null;
  const removed = removeChapterNode(structure, file);
  if (removed === null) return null;
  const target = [...partPath];
  for (let k = 0; k < from.length && k < target.length; k++) {
    if (from[k] === target[k]) continue;
    if (k === from.length - 1 && from[k] < target[k]) target[k] -= 1;
    break;
  }
  return replaceAt(removed.structure, target, (n) =>
    isPart(n) ? [{ ...n, children: [...(n.children ?? []), removed.node] }] : null,
  );
}

/** The part at the path with a new title; null when the path does not end at a part. */
export function renamePartAt(structure: Structure, path: readonly number[], title: string): StructureNode[] | null {
  return replaceAt(structure, path, (n) => (isPart(n) ? [{ ...n, title }] : null));
}

/** The part at the path replaced, at its place, by its children. */
export function dissolvePartAt(structure: Structure, path: readonly number[]): StructureNode[] | null {
  return replaceAt(structure, path, (n) => (isPart(n) ? [...(n.children ?? [])] : null));
}

const parseKey = (key: string): number[] | null => {
  if (key === "") return null;
  const parts = key.split(".").map((p) => (/^\d+$/.test(p) ? Number(p) : NaN));
  return parts.some((p) => Number.isNaN(p)) ? null : parts;
};

function movePartIn(structure: Structure, source: number[], target: number[]): StructureNode[] | null {
  if (source.length === 1) {
    const a = source[0];
    const b = target[0];
    if (a === b || a >= structure.length || b >= structure.length) return null;
    if (!isPart(structure[a])) return null;
    const out = [...structure];
    const [moved] = out.splice(a, 1);
    out.splice(a < b ? b - 1 : b, 0, moved);
    return out;
  }
  if (source[0] !== target[0]) return null;
  const i = source[0];
  const parent = structure[i];
  if (!isPart(parent)) return null;
  const children = movePartIn(parent.children ?? [], source.slice(1), target.slice(1));
  if (children === null) return null;
  const out = [...structure];
  out[i] = { ...parent, children };
  return out;
}

/** The part with the source key moved to just before the sibling part with the target key. */
export function movePartBefore(structure: Structure, sourceKey: string, targetKey: string): StructureNode[] | null {
  if (sourceKey === targetKey) return null;
  const source = parseKey(sourceKey);
  const target = parseKey(targetKey);
  if (source === null || target === null || source.length !== target.length) return null;
  if (source[source.length - 1] === target[target.length - 1]) return null;
  return movePartIn(structure, source, target);
}

/** The nested part at the path taken out of its parent part, to just after that parent. */
export function movePartOut(structure: Structure, path: readonly number[]): StructureNode[] | null {
  if (path.length < 2) return null;
  const node = nodeAtPath(structure, path) ?? undefined;
  if (!isPart(node)) return null;
  const parentPath = path.slice(0, -1);
  const index = path[path.length - 1];
  return replaceAt(structure, parentPath, (parent) => {
    if (!isPart(parent)) return null;
    const children = (parent.children ?? []).filter((_, i) => i !== index);
    return [{ ...parent, children }, node];
  });
}

/** Draft to revised, revised to final, final to draft. */
export function nextChapterStatus(status: ChapterStatus | string): ChapterStatus {
  if (status === "draft") return "revised";
  if (status === "revised") return "final";
  return "draft";
}
