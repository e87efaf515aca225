// The write feature's public module: what the shell and the other features use of it.
export { BookReader } from "./BookReader";
export { ChapterSwitcher } from "./ChapterSwitcher";
export { ChapterBreadcrumb, ChapterTabs } from "./ChapterTabs";
export { Cheatsheet } from "./Cheatsheet";
export { CodexQuickOpen } from "./CodexQuickOpen";
export { FindReplacePanel, goToHit } from "./FindReplacePanel";
export { GlobalShortcuts, switchLens } from "./GlobalShortcuts";
export { Sidebar } from "./Sidebar";
export { StatusBar } from "./StatusBar";
export { Editor } from "./editor/Editor";
export { extractAll, registerExtractAll } from "./extractionSeam";
export { moveChapterBefore, moveChapterIntoPart, moveChapterToEnd, nextChapterStatus } from "./structure";
