// Codex entries shown where chapter files are use a file id of their own.
export const CODEX_FILE_PREFIX = "codex://";

export function codexFileId(entryId: string): string {
  return CODEX_FILE_PREFIX + entryId;
}

export function isCodexFileId(fileId: unknown): fileId is string {
  return typeof fileId === "string" && fileId.startsWith(CODEX_FILE_PREFIX);
}

/** The entry id of a codex file id, or null for any other file id. */
export function codexIdOf(fileId: unknown): string | null {
  return isCodexFileId(fileId) ? fileId.slice(CODEX_FILE_PREFIX.length) : null;
}
