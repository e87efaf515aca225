// The one extraction run of the window: whether it runs, its last progress, its outcome, and
// the newest codex extraction draft of the open project.
import { create } from "zustand";
import { BackendApi } from "../../base/backend";
import { useProjectStore } from "../../base/stores/projectStore";

export type ExtractAxis = "both" | "codex" | "threads";
export type ExtractMode = "unified" | "separate";

export interface CodexExtractEvidence {
  chapter_file?: string;
  chapter_title: string;
  quote: string;
}

export interface CodexExtractCandidate {
  id: string;
  kind: string;
  name: string;
  aliases?: string[];
  tags?: string[];
  summary?: string;
  chapter_files?: string[];
  confidence: number;
  evidence?: CodexExtractEvidence[];
  [key: string]: unknown;
}

export interface CodexEnrichment {
  id: string;
  entry_id?: string;
  name: string;
  new_facts?: string[];
  confidence: number;
  evidence?: CodexExtractEvidence[];
  [key: string]: unknown;
}

export interface CodexExtractDraft {
  id: string;
  chapter_count: number;
  updated: string;
  candidates?: CodexExtractCandidate[];
  enrichments?: CodexEnrichment[];
  [key: string]: unknown;
}

export interface DegradedChapter {
  chapter_file: string;
  chapter_title: string;
  sections: string[];
}

export interface UnifiedExtractReport {
  codex_draft: CodexExtractDraft | null;
  thread_chapters_updated: string[];
  degraded_chapters: DegradedChapter[];
}

export interface ExtractionProgress {
  source: "unified" | "codex" | "threads";
  phase: string;
  stage: string | null;
  completedSteps: number;
  totalSteps: number;
  projectPath: string;
  chapterIndex: number;
  totalChapters: number;
  currentChapter: string | null;
  currentChapterTitle: string | null;
  codexCandidates: number;
  threadSuggestions: number;
  model: string;
  error: string | null;
}

export interface ExtractionState {
  busy: boolean;
  cancelling: boolean;
  progress: ExtractionProgress | null;
  error: string | null;
  lastUnifiedReport: UnifiedExtractReport | null;
  lastSuccessAt: string | null;
  codexDraft: CodexExtractDraft | null;
  /** Drafts applied in this window: never offered again, even when clearing them failed. */
  appliedDraftIds: ReadonlySet<string>;

  beginRun: (projectPath: string, mode: ExtractMode) => void;
  setProgress: (progress: ExtractionProgress) => void;
  markCancelling: () => void;
  endRun: (report: UnifiedExtractReport | null, error: string | null) => void;
  setCodexDraft: (draft: CodexExtractDraft | null) => void;
  refreshCodexDraft: (projectPath: string) => Promise<void>;
  markDraftApplied: (draftId: string) => void;
}

let clock: () => number = () => Date.now();

/** Replaces the time source of `lastSuccessAt` (tests); none restores the system clock. */
export function setExtractionClock(now: (() => number) | null): void {
  clock = now ?? (() => Date.now());
}

/** Now, by the extraction area's clock. */
export function extractionNow(): number {
  return clock();
}

export function initialExtractionState() {
  return {
    busy: false,
    cancelling: false,
    progress: null as ExtractionProgress | null,
    error: null as string | null,
    lastUnifiedReport: null as UnifiedExtractReport | null,
    lastSuccessAt: null as string | null,
    codexDraft: null as CodexExtractDraft | null,
    appliedDraftIds: new Set<string>() as ReadonlySet<string>,
  };
}

export const useExtractionStore = create<ExtractionState>()((set, get) => {
  // A draft already applied here reads as none.
  const usable = (draft: CodexExtractDraft | null | undefined): CodexExtractDraft | null =>
    draft && typeof draft === "object" && !get().appliedDraftIds.has(draft.id) ? draft : null;

  return {
    ...initialExtractionState(),

    beginRun: (projectPath, mode) =>
      set({
        busy: true,
        cancelling: false,
        error: null,
        progress: {
          source: mode === "unified" ? "unified" : "codex",
          phase: "starting",
          stage: null,
          completedSteps: 0,
          totalSteps: 0,
          projectPath,
          chapterIndex: 0,
          totalChapters: 0,
          currentChapter: null,
          currentChapterTitle: null,
          codexCandidates: 0,
          threadSuggestions: 0,
          model: "",
          error: null,
        },
      }),
    setProgress: (progress) => set({ progress, error: progress.error }),
    markCancelling: () => set({ cancelling: true }),
    endRun: (report, error) => {
      const s = get();
      const next: Partial<ExtractionState> = { busy: false, cancelling: false, error };
      if (report) {
        next.lastUnifiedReport = report;
        next.codexDraft = usable(report.codex_draft);
      }
      if (error === null) next.lastSuccessAt = new Date(clock()).toISOString();
      if (s.progress) next.progress = { ...s.progress, phase: error === null ? "done" : "error", error };
      set(next);
    },
    setCodexDraft: (draft) => set({ codexDraft: usable(draft) }),
    refreshCodexDraft: async (projectPath) => {
      let draft: unknown;
      try {
        draft = await BackendApi.readCodexExtractDraft(projectPath);
      } catch {
        return;
      }
      // A reply for a project that is no longer open changes nothing.
      if (useProjectStore.getState().project?.path !== projectPath) return;
      set({ codexDraft: usable(draft as CodexExtractDraft | null) });
    },
    markDraftApplied: (draftId) =>
      set((s) => {
        const ids = new Set(s.appliedDraftIds);
        ids.add(draftId);
        return { appliedDraftIds: ids };
      }),
  };
});
