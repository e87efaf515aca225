// The page refuses reload and developer-tool keys, and the context menu outside text fields
// (in the editor and text fields the web view's own menu offers spelling suggestions, cut,
// copy and paste). Mod-Shift-R is let through (the editor's own binding uses it).
import { inTextField } from "../common/textFields";

export function isBlockedKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): boolean {
  const key = (e.key ?? "").toLowerCase();
  const mod = e.ctrlKey || e.metaKey;
  if (key === "f5") return true;
  if (key === "r" && mod && !e.shiftKey) return true;
  if (key === "i" && ((e.metaKey && e.altKey) || (e.ctrlKey && e.shiftKey))) return true;
  return false;
}

/** Installs the blocker on the window ahead of every other handler; gives back its removal. */
export function blockReloadAndDevKeys(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!isBlockedKey(e)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  const onContextMenu = (e: MouseEvent) => {
    if (!inTextField(e.target)) e.preventDefault();
  };
  target.addEventListener("keydown", onKey, { capture: true });
  target.addEventListener("contextmenu", onContextMenu, { capture: true });
  return () => {
    target.removeEventListener("keydown", onKey, { capture: true });
    target.removeEventListener("contextmenu", onContextMenu, { capture: true });
  };
}

let pageBlockerInstalled = false;

/**
 * The page-wide blocker, installed once before the first view mounts so that it runs ahead of
 * every handler a view adds later.
 */
export function installPageKeyBlocker(): void {
  if (pageBlockerInstalled || typeof window === "undefined") return;
  pageBlockerInstalled = true;
  blockReloadAndDevKeys(window);
}
