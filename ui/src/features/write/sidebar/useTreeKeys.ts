// The tree is one tab stop: the arrows move a focus among the visible lines, chapters and
// parts (the line is drawn and scrolled into view), Enter opens a chapter, Left and Right
// collapse and expand its part, Shift+F10 or the menu key opens its menu. A part's line takes
// Enter, Left and Right itself, and Down from it goes to its first chapter.
import type { KeyboardEvent } from "react";
import type { StructureNode } from "../../../base/types";
import { chapterRowKey, enclosingPartKey, partRowKey, type TreeRow } from "./treeModel";

export interface TreeKeysInput {
  hasProject: boolean;
  structure: readonly StructureNode[];
  collapsed: Set<string>;
  treeFocus: string | null;
  /** The path key of the part that has the focus, when a part has it. */
  partFocus: string | null;
  rows: readonly TreeRow[];
  activeFile: string | null;
  setTreeFocus: (file: string) => void;
  /** Gives the keyboard to a part's line. */
  focusPart: (partKey: string) => void;
  showRow: (key: string) => void;
  open: (file: string) => void;
  toggleCollapsed: (key: string, want?: boolean) => void;
  openRowMenu: (file: string) => void;
  openPartMenu: (partKey: string) => void;
}

/** The line after or before the one with `key` among the chapters' and parts' lines; the first for a key not shown. */
function lineBeside(rows: readonly TreeRow[], key: string | null, down: boolean): TreeRow | null {
  const lines = rows.filter((r) => r.kind !== "empty");
  if (lines.length === 0) return null;
  const at = key === null ? -1 : lines.findIndex((r) => r.key === key);
  if (at < 0) return lines[0];
  return lines[at + (down ? 1 : -1)] ?? null;
}

/** The keyboard to the line beside the one with `key`. */
function step(e: KeyboardEvent, key: string | null, input: TreeKeysInput): void {
  e.preventDefault();
  const next = lineBeside(input.rows, key, e.key === "ArrowDown");
  if (next === null) return;
  if (next.kind === "part") input.focusPart(next.partKey);
  else if (next.kind === "chapter") input.setTreeFocus(next.chapter.file);
  input.showRow(next.key);
}

function partKeys(e: KeyboardEvent, partKey: string, input: TreeKeysInput): void {
  if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
    e.preventDefault();
    input.openPartMenu(partKey);
  } else if (e.key === "Enter") {
    e.preventDefault();
    input.toggleCollapsed(partKey);
  } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
    e.preventDefault();
    input.toggleCollapsed(partKey, e.key === "ArrowLeft");
  } else if (e.key === "ArrowDown" || e.key === "ArrowUp") step(e, partRowKey(partKey), input);
}

export function treeKeyHandler(input: TreeKeysInput) {
  return (e: KeyboardEvent) => {
    const { structure, treeFocus, activeFile } = input;
    if (!input.hasProject || (e.target as HTMLElement).tagName === "INPUT") return;
    if (input.partFocus !== null) {
      partKeys(e, input.partFocus, input);
      return;
    }
    if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      const file = treeFocus ?? activeFile;
      if (file !== null) input.openRowMenu(file);
      return;
    }
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      const from = treeFocus ?? activeFile;
      step(e, from === null ? null : chapterRowKey(from), input);
    } else if (e.key === "Enter") {
      if (treeFocus !== null) {
        e.preventDefault();
        input.open(treeFocus);
      }
    } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      const focus = treeFocus ?? activeFile;
      if (focus === null) return;
      const key = enclosingPartKey(structure, focus);
      if (key === null) return;
      e.preventDefault();
      input.toggleCollapsed(key, e.key === "ArrowLeft");
    }
  };
}
