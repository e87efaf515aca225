// What the page knows of why a snapshot was kept: the backups a restore or a replace it ran
// took of the chapters it changed. The back end's listing names a snapshot by its stamp
// only; the page notes, per chapter, the seconds in which such a command ran, and a snapshot
// stamped within them was kept before that command. Held while the window lives.
export type SnapshotOrigin = "restore" | "replace";

interface Window {
  origin: SnapshotOrigin;
  from: string;
  to: string;
}

const KEPT_PER_CHAPTER = 50;
const windows = new Map<string, Window[]>();
const keyOf = (projectPath: string, file: string) => `${projectPath}\u0000${file}`;

const two = (n: number) => String(n).padStart(2, "0");

/** The snapshot stamp of a moment in local time, as the back end writes it ("YYYYMMDD-HHMMSS"). */
export function stampAt(date: Date): string {
  return `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
}

/** Notes that a command which keeps each chapter's text first ran on these chapters between two moments. */
export function noteBackups(projectPath: string, files: readonly string[], origin: SnapshotOrigin, from: Date, to: Date): void {
  const w = { origin, from: stampAt(from), to: stampAt(to) };
  for (const file of files) {
    const key = keyOf(projectPath, file);
    const list = windows.get(key) ?? [];
    list.push(w);
    if (list.length > KEPT_PER_CHAPTER) list.shift();
    windows.set(key, list);
  }
}

/**
 * Why snapshots of a chapter's list were kept, where a restore or a replace of this window
 * took them: in each noted span of seconds, its newest snapshot (a save just before the
 * command may fall in the same second, and comes before the command's own copy).
 */
export function snapshotOrigins(projectPath: string, file: string, stamps: readonly string[]): Map<string, SnapshotOrigin> {
  const out = new Map<string, SnapshotOrigin>();
  for (const w of windows.get(keyOf(projectPath, file)) ?? []) {
    let newest: string | null = null;
    for (const stamp of stamps) {
      const second = stamp.slice(0, 15);
      if (w.from <= second && second <= w.to && (newest === null || stamp > newest)) newest = stamp;
    }
    if (newest !== null) out.set(newest, w.origin);
  }
  return out;
}

/** Forgets every note (for tests). */
export function forgetSnapshotOrigins(): void {
  windows.clear();
}
