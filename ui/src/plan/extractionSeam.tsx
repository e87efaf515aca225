// What the plan tab needs of the extraction runs: whether a run is busy or stopping and how
// many codex candidates the open draft holds, plus the run button and the review view.
// The extraction module supplies the real ones; until then this small store stands in.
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
