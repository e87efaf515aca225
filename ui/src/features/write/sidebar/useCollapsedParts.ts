// The parts folded in the tree, kept per book in the page's storage.
import { useEffect, useState } from "react";
import { readCollapsedParts, writeCollapsedParts } from "./treeModel";

export function useCollapsedParts(projectPath: string | null) {
  const [collapsed, setCollapsed] = useState<Set<string>>(() => (projectPath ? readCollapsedParts(projectPath) : new Set()));
  useEffect(() => {
    setCollapsed(projectPath ? readCollapsedParts(projectPath) : new Set());
  }, [projectPath]);

  const toggleCollapsed = (key: string, want?: boolean) => {
    if (!projectPath) return;
    setCollapsed((prev) => {
      const isCollapsed = prev.has(key);
      const target = want ?? !isCollapsed;
      if (target === isCollapsed) return prev;
      const next = new Set(prev);
      if (target) next.add(key);
      else next.delete(key);
      writeCollapsedParts(projectPath, next);
      return next;
    });
  };
  return { collapsed, toggleCollapsed };
}
