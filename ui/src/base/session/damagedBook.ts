// A book whose project.json cannot be read: what the back end finds wrong with it, and the way
// back into it from the copy the back end keeps (or from its chapter files when there is none).
import { BackendApi } from "../backend";

export interface DamagedBook {
  path: string;
  file: string;
  error: string;
  copy: string | null;
}

/** What is wrong with the book at `path`, or null when its project.json reads (or the
 * question itself fails: the opening's own error is shown then). */
export async function findDamage(path: string): Promise<DamagedBook | null> {
  try {
    const found = await BackendApi.inspectProjectFile(path);
    return found ? { path, ...found } : null;
  } catch {
    return null;
  }
}

/** Writes the book's project.json anew; gives where the damaged file was kept. */
export async function recoverDamagedBook(path: string): Promise<string> {
  const done = await BackendApi.recoverProject(path);
  return done.damaged_copy;
}
