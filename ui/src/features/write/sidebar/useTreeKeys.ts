// The tree is one tab stop: the arrows move a focus among the visible chapters (the line is
// drawn and scrolled into view), Enter opens it, Left and Right collapse and expand its part,
// Shift+F10 or the menu key opens its menu.
import type { KeyboardEvent } from "react";
import type { StructureNode } from "../../../base/types";
import { chapterRowKey, enclosingPartKey, visibleChapterFiles } from "./treeModel";

export interface TreeKeysInput {
  hasProject: boolean;
  structure: readonly StructureNode[];
  collapsed: Set<string>;
  treeFocus: string | null;
  activeFile: string | null;
  setTreeFocus: (file: string) => void;
  showRow: (key: string) => void;
  open: (file: string) => void;
  toggleCollapsed: (key: string, want?: boolean) => void;
  openRowMenu: (file: string) => void;
}

export function treeKeyHandler(input: TreeKeysInput) {
  return (e: KeyboardEvent) => {
    const { structure, treeFocus, activeFile } = input;
    if (!input.hasProject || (e.target as HTMLElement).tagName === "INPUT") return;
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
