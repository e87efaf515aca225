// The shortcuts the cheatsheet lists, by group.
import type { TranslationKey } from "../../i18n/en";
export interface ShortcutRow {
  keys: string;
  label: TranslationKey;
}
export interface ShortcutGroup {
  title: TranslationKey;
  rows: ShortcutRow[];
}

export const ShortcutTable: ShortcutGroup[] = [
  {
    title: "shortcuts.modes",
    rows: [
      { keys: "Ctrl+1", label: "shortcuts.writeMode" },
      { keys: "Ctrl+2", label: "shortcuts.planMode" },
      { keys: "Ctrl+Shift+M", label: "shortcuts.focusMode" },
      { keys: "Ctrl+Shift+R", label: "shortcuts.readLens" },
    ],
  },
  {
    title: "shortcuts.navigation",
    rows: [
      { keys: "Ctrl+P", label: "shortcuts.goChapter" },
      { keys: "Ctrl+K", label: "shortcuts.goCodex" },
      { keys: "Ctrl+\\", label: "shortcuts.toggleSidebar" },
      { keys: "Ctrl+J", label: "shortcuts.toggleAi" },
      { keys: "Ctrl+W", label: "shortcuts.closeTab" },
    ],
  },
  {
    title: "shortcuts.editor",
    rows: [
      { keys: "Ctrl+B", label: "shortcuts.bold" },
      { keys: "Ctrl+I", label: "shortcuts.italic" },
    ],
  },
  {
    title: "shortcuts.ai",
    rows: [
      { keys: "Enter", label: "shortcuts.sendMessage" },
      { keys: "Shift+Enter", label: "shortcuts.newLine" },
      { keys: "/", label: "shortcuts.slashCommand" },
    ],
  },
  { title: "shortcuts.find", rows: [{ keys: "Ctrl+Shift+F", label: "shortcuts.findReplace" }] },
  {
    title: "shortcuts.help",
    rows: [
      { keys: "?", label: "shortcuts.cheatsheet" },
      { keys: "Ctrl+Shift+G", label: "shortcuts.glossary" },
      { keys: "Esc", label: "shortcuts.closeOverlays" },
    ],
  },
];
