// The window-wide keys of an open project: modes and lenses, panels, palettes, closing a tab,
// and Escape closing one overlay at a time.
import { useEffect } from "react";
import { currentPrompt } from "../../base/session/dialogs";
import { inTextField } from "../../common/textFields";
import { closeTabSaving } from "../../base/session/projectSession";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import { extractAll } from "./extractionSeam";

export { inTextField };

/** Closes the first open overlay in the fixed order; false when none was open. */
export function closeOneOverlay(): boolean {
  const ui = useUiStore.getState();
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

/** Switches the workspace mode; coming back to write puts the caret into the open chapter. */
function switchMode(mode: "write" | "plan"): void {
  const ui = useUiStore.getState();
  const back = mode === "write" && ui.workspaceMode !== "write";
  ui.setWorkspaceMode(mode);
  const active = useProjectStore.getState().activeFile;
  if (back && active !== null) useProjectStore.getState().openChapterToWrite(active);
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
        ui.setWriteLens("edit");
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
  } else if (key === "m" && e.shiftKey) take(ui.toggleFocus);
  else if (key === "r" && e.shiftKey) take(ui.toggleRead);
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
