import { act } from "@testing-library/react";
import { initialExtractionState, setExtractionClock, useExtractionStore, type CodexExtractDraft } from "../../../src/features/extraction/extractionStore";
import { resetExtractionRunnerForTests } from "../../../src/features/extraction/extractionRunner";
import { setLocalReadinessGate } from "../../../src/features/models/catalogue";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import type { StructureNode } from "../../../src/base/types";
import { installBridge, type FakeBridge } from "../../support/fakeBridge";
import { project, resetStores } from "../../support/reset";

export const T0 = Date.parse("2026-03-01T12:00:00Z");

/** A settled or pending reply the test answers later. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function resetExtraction(): FakeBridge {
  resetStores();
  useExtractionStore.setState(initialExtractionState());
  resetExtractionRunnerForTests();
  setLocalReadinessGate(null);
  setExtractionClock(() => T0);
  return installBridge();
}

export function openProject(structure: StructureNode[] = [], path = "/book"): void {
  act(() => useProjectStore.getState().setProject(project(path, structure)));
}

export function setAi(patch: Record<string, unknown>): void {
  const s = useSettingsStore.getState().settings;
  useSettingsStore.setState({ settings: { ...s, ai: { ...s.ai, ...patch } } });
}

export function draft(id: string, extra: Partial<CodexExtractDraft> = {}): CodexExtractDraft {
  return { id, chapter_count: 3, updated: "2026-03-01T11:00:00Z", candidates: [], enrichments: [], ...extra };
}

export function candidate(id: string, kind: string, name: string, extra: Record<string, unknown> = {}) {
  return { id, kind, name, aliases: [], tags: [], summary: "", chapter_files: [], confidence: 0.8, evidence: [], ...extra };
}
