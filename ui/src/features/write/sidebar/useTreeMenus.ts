// The tree's menus: which one is open, the buttons that open the create and export menus, the
// menus of a row opened from the keyboard, and where the focus goes as a menu closes.
import { useEffect, useRef, useState, type RefObject } from "react";
import { focusFirstItem } from "../../../common/menuKeys";
import type { StructureNode } from "../../../base/types";
import { useKeepInWindow } from "../../../common/keepInWindow";
import type { Menu } from "./menus";
import { partAt } from "./treeModel";

export function useTreeMenus(treeRef: RefObject<HTMLDivElement | null>, structure: StructureNode[]) {
  const [menu, setMenu] = useState<Menu | null>(null);
  const menuFromKeys = useRef(false);
  const exportMenuRef = useRef<HTMLDivElement>(null);
  const contextMenuRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(exportMenuRef);
  useKeepInWindow(contextMenuRef);

  // ---- A menu opened from the keyboard, and a line's menu however opened, takes the focus;
  // Escape gives it back to the tree (on the line the menu was opened on), or to the button
  // that opened it ----
  const createButtonRef = useRef<HTMLButtonElement>(null);
  const exportButtonRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (menu === null || !(menuFromKeys.current || menu.kind === "chapter" || menu.kind === "part" || menu.kind === "empty")) return;
    menuFromKeys.current = false;
    const holder = menu.kind === "export" ? exportMenuRef : contextMenuRef;
    focusFirstItem(holder.current);
  }, [menu]);
  const closeMenuToTree = () => {
    const kind = menu?.kind;
    setMenu(null);
    if (kind === "create") createButtonRef.current?.focus();
    else if (kind === "export") exportButtonRef.current?.focus();
    else treeRef.current?.focus();
  };
  // A menu button: a press or Enter opens and closes its menu, Down opens it (or goes into it),
  // Escape closes it; from the keyboard its first item takes the focus.
  const menuButton = (kind: "create" | "export", place: (button: HTMLElement) => Menu) => ({
    "aria-haspopup": "menu" as const,
    "aria-expanded": menu?.kind === kind,
    onClick: (e: React.MouseEvent<HTMLButtonElement>) => {
      if (menu?.kind === kind) {
        setMenu(null);
        return;
      }
      menuFromKeys.current = e.detail === 0;
      setMenu(place(e.currentTarget));
    },
    onKeyDown: (e: React.KeyboardEvent<HTMLButtonElement>) => {
      if (e.key === "ArrowDown") {
        e.preventDefault();
        if (menu?.kind === kind) {
          focusFirstItem((kind === "export" ? exportMenuRef : contextMenuRef).current);
          return;
        }
        menuFromKeys.current = true;
        setMenu(place(e.currentTarget));
      } else if (e.key === "Escape" && menu?.kind === kind) {
        e.preventDefault();
        e.stopPropagation();
        setMenu(null);
      }
    },
  });

  // ---- Menus close on a press outside any popup ----
  useEffect(() => {
    if (menu === null) return;
    const onDown = (e: MouseEvent) => {
      const el = e.target as Element | null;
      if (el?.closest?.("[data-popup], [data-popup-trigger]")) return;
      setMenu(null);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menu]);

  // The menu of the focused row, from the keyboard: placed at the row, its first item focused.
  const keyMenuPlace = (rowSelector: string) => {
    const box = treeRef.current?.querySelector<HTMLElement>(rowSelector)?.getBoundingClientRect();
    menuFromKeys.current = true;
    return { x: (box?.left ?? 0) + 24, y: box?.bottom ?? 0 };
  };
  const openRowMenu = (file: string) => {
    setMenu({ kind: "chapter", file, ...keyMenuPlace(`[data-chapter-row="${CSS.escape(file)}"]`) });
  };
  const openPartMenu = (key: string) => {
    const path = key.split(".").map(Number);
    const part = partAt(structure, path);
    if (part === null) return;
    setMenu({ kind: "part", path, title: part.title, ...keyMenuPlace(`[data-part-row="${CSS.escape(key)}"]`) });
  };

  return { menu, setMenu, exportMenuRef, contextMenuRef, createButtonRef, exportButtonRef, closeMenuToTree, menuButton, openRowMenu, openPartMenu };
}

export type TreeMenus = ReturnType<typeof useTreeMenus>;
