// The commands of the extraction review: applying, rejecting and merging a codex draft, and
// deciding thread suggestions across chapters. Project replies go through adoptProject.
import { BackendApi } from "../../base/backend";
import { errorText } from "../../base/bridge";
import { adoptProject } from "../../base/session/adoptProject";
import { useProjectStore } from "../../base/stores/projectStore";
import type { CodexEntry } from "../../base/types";
import { loadOpenProject } from "./extractionRunner";
import type { CodexExtractDraft } from "./extractionStore";

export interface ApplyReply {
  created?: unknown[];
  linked_chapters?: number;
  enriched?: number;
}

/** Creates and updates the ticked entries of a draft. */
export async function applyCodexDecisions(
  projectPath: string,
  draftId: string,
  candidateIds: string[],
  enrichmentIds: string[],
): Promise<ApplyReply> {
  return ((await BackendApi.applyCodexExtractDecisions(projectPath, draftId, candidateIds, enrichmentIds)) ?? {}) as ApplyReply;
}

/**
 * Reads the codex and the project again after an apply and stores them while the book is
 * still open; resolves to a failure's text, or null.
 */
export async function reloadAfterApply(projectPath: string): Promise<string | null> {
  try {
    const [entries, project] = await Promise.all([BackendApi.listCodexEntries(projectPath), BackendApi.openProject(projectPath)]);
    if (useProjectStore.getState().project?.path === projectPath) {
      useProjectStore.getState().setCodexEntries(entries as CodexEntry[]);
      adoptProject(projectPath, project);
    }
    return null;
  } catch (err) {
    return errorText(err);
  }
}

export async function clearCodexDraft(projectPath: string, draftId: string): Promise<void> {
  await BackendApi.clearCodexExtractDraft(projectPath, draftId);
}

/** The second pass that merges duplicate candidates; resolves to the merged draft. */
export async function mergeCodexCandidates(projectPath: string, provider: string, model: string, draftId: string): Promise<CodexExtractDraft> {
  return (await BackendApi.consolidateCodexCandidates(projectPath, provider, model, draftId)) as CodexExtractDraft;
}

/** Accepts or dismisses one suggested thread in every chapter given, then reads the project again. */
export async function decideThreadSuggestion(path: string, files: string[], name: string, accept: boolean): Promise<void> {
  if (accept) await BackendApi.applyThreadSuggestionsBulk(path, files, [name]);
  else await BackendApi.dismissThreadSuggestionsBulk(path, files, [name]);
  await loadOpenProject(path);
}
