// What the chapter editor takes from the stores and from other views: the header's metadata
// and the behaviour of a chapter, the typography of the host, and the edit and selection
// requests with the text a replacement puts in.
import type { EditorState } from "@codemirror/state";
import { useChapterLoadFailures } from "../../../base/stores/chapterLoadFailures";
import { flattenChapters } from "../../../base/stores/helpers";
import { useProjectStore, type ActiveSelection } from "../../../base/stores/projectStore";
import { useSettingsStore } from "../../../base/stores/settingsStore";
import { useUiStore } from "../../../base/stores/uiStore";
import type { AppSettings, ChapterStatus, Project } from "../../../base/types";
import { translateFor } from "../../../i18n/translate";
import { editorTypography } from "../../../common/typography";
import type { BehaviourOptions, ChapterHeaderMeta } from "./slots";
import type { CodexLinkTarget } from "./textMarks";

export type { EditRequest, SelectionRequest } from "../../../base/stores/projectStore";

const projectStore = () => useProjectStore.getState();

/** The header of a chapter: its node in the structure, or "Untitled" with no index. */
export function headerMetaFor(project: Project | null, file: string, locale = useUiStore.getState().locale): ChapterHeaderMeta {
  const chapters = flattenChapters(project?.structure);
  const i = chapters.findIndex((c) => c.file === file);
  if (i < 0) return { title: translateFor(locale, "common.untitled"), locale, status: "draft" };
  const c = chapters[i];
  return {
    title: c.title ?? "",
    locale,
    status: (c.status as ChapterStatus) ?? "draft",
    index: i + 1,
    pov: c.pov ?? "",
    setting: c.setting ?? "",
    timeline: c.timeline ?? "",
  };
}

/** True when the chapter is final and the project locks final chapters. */
export function lockedAsFinal(file: string): boolean {
  const s = projectStore();
  if (!s.settings.lock_final_chapters) return false;
  const c = flattenChapters(s.project?.structure).find((ch) => ch.file === file);
  return c?.status === "final";
}

export function behaviourFor(file: string, settings: AppSettings = useSettingsStore.getState().settings): BehaviourOptions {
  return {
    smartQuotes: settings.smart_quotes !== false,
    typewriterScroll: settings.typewriter_scroll !== false,
    readOnly: lockedAsFinal(file) || file in useChapterLoadFailures.getState().failed,
    locale: useUiStore.getState().locale,
  };
}

export const sameBehaviour = (a: BehaviourOptions, b: BehaviourOptions) =>
  a.smartQuotes === b.smartQuotes && a.typewriterScroll === b.typewriterScroll && a.readOnly === b.readOnly && a.locale === b.locale;

/** A wikilink press: back to the edit lens, the inspector column open, the entry in the codex peek. */
export function openCodexPeekFromLink(target: CodexLinkTarget): void {
  const ui = useUiStore.getState();
  if (ui.writeLens !== "edit") ui.setWriteLens("edit");
  if (!useUiStore.getState().aiPanelOpen) useUiStore.getState().toggleAiPanel();
  useUiStore.getState().setCodexPeek(target.id);
}

/** The six typography variables of the host. */
export function typographyVariables(settings: AppSettings): Record<string, string> {
  const t = editorTypography(settings);
  return {
    "--tamsel-font-size": t.fontSize,
    "--tamsel-editor-font": t.fontFamily,
    "--tamsel-paragraph-indent": t.textIndent,
    "--tamsel-paragraph-spacing": t.paragraphSpacing,
    "--tamsel-line-height": String(t.lineHeight),
    "--tamsel-text-align": t.textAlign,
  };
}

export function selectionOf(file: string, state: EditorState): ActiveSelection | null {
  const main = state.selection.main;
  if (main.empty) return null;
  const text = state.sliceDoc(main.from, main.to);
  if (text.trim() === "") return null;
  return { file, from: main.from, to: main.to, text };
}

/**
 * What replaces the selected text, and where the caret goes in it. A selection that ends on a
 * paragraph break (a triple-clicked paragraph ends at the next one's start) keeps that break,
 * so the replacement never runs into the paragraph after it; the caret goes before the break.
 */
export function selectionReplacement(selected: string, text: string): { insert: string; caret: number } {
  const tail = /(?:\r?\n)+$/.exec(selected)?.[0] ?? "";
  if (tail === "") return { insert: text, caret: text.length };
  const body = text.replace(/\s+$/u, "");
  return { insert: body + tail, caret: body.length };
}
