// The tree is one tab stop: the arrows move a focus among the visible chapters (the line is
// drawn and scrolled into view), Enter opens it, Left and Right collapse and expand its part,
// Shift+F10 or the menu key opens its menu. A part a command left the focus on (a new part,
// a renamed one) takes Enter, Left and Right itself, and the arrows go on to the chapters
// beside it.
import type { KeyboardEvent } from "react";
import type { StructureNode } from "../../../base/types";
import { chapterRowKey, enclosingPartKey, visibleChapterFiles, type TreeRow } from "./treeModel";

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
  showRow: (key: string) => void;
  open: (file: string) => void;
  toggleCollapsed: (key: string, want?: boolean) => void;
  openRowMenu: (file: string) => void;
  openPartMenu: (partKey: string) => void;
}

/** The chapter next to a part's line in the drawn order, downwards or upwards; null at an end. */
function chapterBesidePart(rows: readonly TreeRow[], partKey: string, down: boolean): string | null {
  const at = rows.findIndex((r) => r.kind === "part" && r.partKey === partKey);
  if (at < 0) return null;
  for (let i = at + (down ? 1 : -1); i >= 0 && i < rows.length; i += down ? 1 : -1) {
    const row = rows[i];
    if (row.kind === "chapter") return row.chapter.file;
  }
  return null;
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
  } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    const file = chapterBesidePart(input.rows, partKey, e.key === "ArrowDown");
    if (file === null) return;
    input.setTreeFocus(file);
    input.showRow(chapterRowKey(file));
  }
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
      e.preventDefault();
      const visible = visibleChapterFiles(structure, input.collapsed);
      if (visible.length === 0) return;
      const from = treeFocus ?? activeFile;
      const at = from === null ? -1 : visible.indexOf(from);
      let next: number;
      if (at < 0) next = 0;
      else next = Math.max(0, Math.min(visible.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)));
      input.setTreeFocus(visible[next]);
      input.showRow(chapterRowKey(visible[next]));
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
