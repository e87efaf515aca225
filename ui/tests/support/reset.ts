import { EditorStateCache } from "../../src/base/stores/editorStateCache";
import { initialProjectState, useProjectStore } from "../../src/base/stores/projectStore";
import { defaultAppSettings, useSettingsStore } from "../../src/base/stores/settingsStore";
import { initialUiState, useUiStore } from "../../src/base/stores/uiStore";
import { resetSessionForTests } from "../../src/base/session/projectSession";
import { resetFrameClockForTests } from "../../src/base/frameClock";
import { forgetSnapshotOrigins } from "../../src/base/stores/snapshotOrigins";
import { LOCALE_STORAGE_KEY } from "../../src/i18n/locales";
import type { ChapterNode, Project, StructureNode } from "../../src/base/types";

export function resetStores(): void {
  EditorStateCache.dropAll();
  // The interface language is kept in the page's storage; a test that chose another one
  // must not hand it to the next test in whatever order they run.
  window.localStorage.removeItem(LOCALE_STORAGE_KEY);
  useProjectStore.setState(initialProjectState());
  useUiStore.setState(initialUiState());
  useSettingsStore.setState({ settings: defaultAppSettings() });
  resetSessionForTests();
  resetFrameClockForTests();
  forgetSnapshotOrigins();
}

export function chapter(file: string, title = file): ChapterNode {
  return {
    type: "chapter",
    title,
    file,
    status: "draft",
    synopsis: "",
    pov: "",
    setting: "",
    tags: [],
    notes: "",
    needs_work: false,
    revision_round: 0,
    timeline: "",
    characters: [],
    purpose: "",
    codex_refs: [],
    annotations: [],
  };
}

export function project(path: string, structure: StructureNode[], extra: Partial<Project> = {}): Project {
  return { path, title: "T", structure, ...extra };
}

/** An editor state as the cache stores it. */
export function editorState(text: string) {
  return { doc: { toString: () => text } };
}
