// What the plan views take from other areas: the extraction runs' state (busy or stopping,
// and the open draft's candidate count), the run button, the review view and the codex
// entry editor. Their own modules supply the real ones; until then these stand in.
import { create } from "zustand";
import { Placeholder } from "../app/Placeholder";

export interface PlanExtractionState {
  busy: boolean;
  stopping: boolean;
  /** Candidates in the open codex draft (0 without a draft). */
  draftCandidates: number;
}

// joins ExtractionStore at merge: busy / stopping / codexDraft candidates length
export const usePlanExtraction = create<PlanExtractionState>()(() => ({ busy: false, stopping: false, draftCandidates: 0 }));

// joins ExtractButton at merge
export function PlanExtractButton({ axis }: { axis: "all" | "threads" | "codex" }) {
  return <Placeholder name={`ExtractButton:${axis}`} bar />;
}

// joins ExtractionView at merge
export function PlanExtractionView() {
  return <Placeholder name="ExtractionView" />;
}

// joins CodexEntryEditor at merge (editable, for the selected file id)
export function PlanCodexEntryEditor({ fileId }: { fileId: string }) {
  return (
    <div data-codex-editor={fileId}>
      <Placeholder name="CodexEntryEditor" />
    </div>
  );
}
