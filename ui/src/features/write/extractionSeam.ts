// Mod-E and the codex browser start an extraction run of the whole book through this seam:
// the extraction area registers its run here while it is mounted, so the workspace does not
// depend on it. With nothing registered the key is taken and nothing starts.
let starter: (() => void) | null = null;

/** Registers the whole-book extraction run that Mod-E starts. */
export function registerExtractAll(run: (() => void) | null): void {
  starter = run;
}

export function extractAll(): void {
  starter?.();
}
