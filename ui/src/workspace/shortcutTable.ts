// The shortcuts the cheatsheet lists, by group.
export interface ShortcutRow {
  keys: string;
  label: string;
}
export interface ShortcutGroup {
  title: string;
  rows: ShortcutRow[];
}

export const ShortcutTable: ShortcutGroup[] = [
  {
    title: "shortcuts.modes",
    rows: [
      { keys: "⌘ 1", label: "shortcuts.writeMode" },
      { keys: "⌘ 2", label: "shortcuts.planMode" },
      { keys: "⌘ ⇧ M", label: "shortcuts.focusMode" },
      { keys: "⌘ ⇧ R", label: "shortcuts.readLens" },
    ],
  },
  {
    title: "shortcuts.navigation",
    rows: [
      { keys: "⌘ P", label: "shortcuts.goChapter" },
      { keys: "⌘ K", label: "shortcuts.goCodex" },
      { keys: "⌘ \\", label: "shortcuts.toggleSidebar" },
      { keys: "⌘ J", label: "shortcuts.toggleAi" },
      { keys: "⌘ W", label: "shortcuts.closeTab" },
    ],
  },
  {
    title: "shortcuts.editor",
    rows: [
      { keys: "⌘ B", label: "shortcuts.bold" },
      { keys: "⌘ I", label: "shortcuts.italic" },
    ],
  },
  {
    title: "shortcuts.ai",
    rows: [
      { keys: "Enter", label: "shortcuts.sendMessage" },
      { keys: "⇧ Enter", label: "shortcuts.newLine" },
      { keys: "/", label: "shortcuts.slashCommand" },
    ],
  },
  { title: "shortcuts.find", rows: [{ keys: "⌘ ⇧ F", label: "shortcuts.findReplace" }] },
  {
    title: "shortcuts.help",
    rows: [
      { keys: "?", label: "shortcuts.cheatsheet" },
      { keys: "⇧ G", label: "shortcuts.glossary" },
      { keys: "Esc", label: "shortcuts.closeOverlays" },
    ],
  },
];
