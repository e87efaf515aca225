// The window-wide keys of an open project: modes and lenses, panels, palettes, closing a tab,
// and Escape closing one overlay at a time.
import { useEffect } from "react";
import { currentPrompt } from "../../base/session/dialogs";
import { inTextField } from "../../common/textFields";
import { closeTabSaving } from "../../base/session/projectSession";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import { extractAll } from "./extractionSeam";
import { focusWhenShown } from "../../common/focusWhenShown";

export { inTextField };

/**
 * The keyboard to where the next key belongs in the lens shown: the open chapter's text in
 * the edit and focus lenses, the reader in the read lens.
 */
export function focusLens(): void {
  const ui = useUiStore.getState();
  if (ui.workspaceMode !== "write") return;
  if (ui.writeLens === "read") {
    focusWhenShown("[data-testid=book-reader]");
    return;
  }
  const active = useProjectStore.getState().activeFile;
  if (active !== null) useProjectStore.getState().openChapterToWrite(active);
}

/** Switches the lens, or back to the edit lens when it is the one shown; the keyboard goes with it. */
export function switchLens(run: () => void): void {
  run();
  focusLens();
}

/** Closes the first open overlay in the fixed order; false when none was open. */
export function closeOneOverlay(): boolean {
  const ui = useUiStore.getState();
  if (ui.findReplaceOpen && !(ui.switcherOpen || ui.cheatsheetOpen || ui.changelogOpen || ui.glossaryOpen)) {
    ui.toggleFindReplace();
    focusLens();
    return true;
  }
  if (ui.switcherOpen) ui.toggleSwitcher();
  else if (ui.cheatsheetOpen) ui.toggleCheatsheet();
  else if (ui.changelogOpen) ui.toggleChangelog();
  else if (ui.glossaryOpen) ui.closeGlossary();
  else if (ui.findReplaceOpen) ui.toggleFindReplace();
  else if (ui.readerFindOpen) ui.setReaderFind(false);
  else if (ui.settingsOpen) ui.closeSettings();
  else if (ui.codexQuickOpen) ui.toggleCodexQuickOpen();
  else if (ui.codexPeekId !== null) ui.setCodexPeek(null);
  else return false;
  return true;
}

/**
 * Switches the workspace mode; coming back to write puts the caret into the open chapter, and
 * the plan gives the keyboard to its first control.
 */
function switchMode(mode: "write" | "plan"): void {
  const ui = useUiStore.getState();
  const back = mode === "write" && ui.workspaceMode !== "write";
  const away = mode === "plan" && ui.workspaceMode !== "plan";
  ui.setWorkspaceMode(mode);
  const active = useProjectStore.getState().activeFile;
  if (back && active !== null) useProjectStore.getState().openChapterToWrite(active);
  if (away) focusWhenShown("[data-testid=plan-tab] [role=tab][aria-selected=true]");
}

export function handleGlobalKey(e: KeyboardEvent): void {
  const ui = useUiStore.getState();
  const mod = e.ctrlKey || e.metaKey;
  // A bare letter is never a shortcut: with the focus on the tree or the page it would take
  // what the author meant to type (the glossary has Ctrl+Shift+G).
  if (!mod && !e.altKey) {
    if (e.key === "?" && !inTextField(e.target)) {
      e.preventDefault();
      ui.toggleCheatsheet();
      return;
    }
    if (e.key === "Escape") {
      // A pending text prompt answers Escape itself.
      if (currentPrompt() !== null || e.defaultPrevented) return;
      if (closeOneOverlay()) e.preventDefault();
      else if (ui.writeLens !== "edit") {
        e.preventDefault();
        switchLens(() => ui.setWriteLens("edit"));
      }
      return;
    }
  }
  if (!mod) return;
  const key = e.key.toLowerCase();
  const take = (run: () => void) => {
    e.preventDefault();
    run();
  };
  if ((key === "1" || key === "2") && !e.shiftKey) take(() => switchMode(key === "1" ? "write" : "plan"));
  else if (key === "f" && e.shiftKey) take(ui.toggleFindReplace);
  else if (key === "f") {
    if (ui.writeLens === "read") take(ui.toggleReaderFind);
  } else if (key === "m" && e.shiftKey) take(() => switchLens(ui.toggleFocus));
  else if (key === "r" && e.shiftKey) take(() => switchLens(ui.toggleRead));
  else if (key === "\\") take(ui.toggleSidebar);
  else if (key === "j") take(ui.toggleAiPanel);
  else if (key === "e") take(extractAll);
  else if (key === "g" && e.shiftKey) take(ui.toggleGlossary);
  else if (key === "p") take(ui.toggleSwitcher);
  else if (key === "k") {
    // In the open glossary the key goes to its search field.
    if (!ui.glossaryOpen) take(ui.toggleCodexQuickOpen);
  }
  else if (key === "w") {
    const active = useProjectStore.getState().activeFile;
    if (active !== null) take(() => void closeTabSaving(active));
  }
}

/** Listens on the window while the project's shell is shown. */
export function GlobalShortcuts() {
  useEffect(() => {
    window.addEventListener("keydown", handleGlobalKey);
    return () => window.removeEventListener("keydown", handleGlobalKey);
  }, []);
  return null;
}
