// What the plan views take from other areas: the extraction runs' state (busy or stopping,
// and the open draft's candidate count), the run button, the review view and the codex
// entry editor.
import { CodexEntryEditor } from "../inspector/CodexEntryEditor";
import { ExtractButton } from "../extraction/ExtractButton";
import { useExtractionStore } from "../extraction/extractionStore";
import { ExtractionView } from "../extraction/ExtractionView";

export interface PlanExtractionState {
  busy: boolean;
  stopping: boolean;
  /** Candidates in the open codex draft (0 without a draft). */
  draftCandidates: number;
}

function planExtraction(s: ReturnType<typeof useExtractionStore.getState>): PlanExtractionState {
  return { busy: s.busy, stopping: s.cancelling, draftCandidates: s.codexDraft?.candidates?.length ?? 0 };
}

/** A selector over the extraction runs' state, in the plan views' terms. */
export function usePlanExtraction<T>(select: (s: PlanExtractionState) => T): T {
  return useExtractionStore((s) => select(planExtraction(s)));
}

export function PlanExtractButton({ axis }: { axis: "all" | "threads" | "codex" }) {
  return <ExtractButton axis={axis === "all" ? "both" : axis} />;
}

export function PlanExtractionView() {
  return <ExtractionView />;
}

export function PlanCodexEntryEditor({ fileId }: { fileId: string }) {
  return (
    <div data-codex-editor={fileId}>
      <CodexEntryEditor key={fileId} fileId={fileId} />
    </div>
  );
}
