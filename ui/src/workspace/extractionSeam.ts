// Mod-E starts an extraction run of the whole book. The run and its progress view are built
// with the extraction area; until then the key is taken and nothing starts.
let starter: (() => void) | null = null;

/** Registers the whole-book extraction run that Mod-E starts. */
export function registerExtractAll(run: (() => void) | null): void {
  starter = run;
}

export function extractAll(): void {
  starter?.();
}
