// Line diff between a snapshot and the chapter's current text: common leading and trailing
// lines are cut off first, and only the middle goes through a longest-common-subsequence
// table, kept in one typed array.
import { SNAPSHOT_STAMP as STAMP, stampLabel } from "../../common/format";

export type DiffKind = "same" | "add" | "del";

export interface DiffLine {
  kind: DiffKind;
  text: string;
}

export const DEFAULT_DIFF_CELL_LIMIT = 250_000;

export function lineDiff(oldText: string, newText: string, cellLimit = DEFAULT_DIFF_CELL_LIMIT): DiffLine[] {
  const a = oldText.split("\n");
  const b = newText.split("\n");
  let p = 0;
  while (p < a.length && p < b.length && a[p] === b[p]) p++;
  let ea = a.length;
  let eb = b.length;
  while (ea > p && eb > p && a[ea - 1] === b[eb - 1]) {
    ea--;
    eb--;
  }
  const out: DiffLine[] = [];
  for (let i = 0; i < p; i++) out.push({ kind: "same", text: a[i] });
  const m = ea - p;
  const n = eb - p;
  if (m * n > cellLimit) {
    for (let i = p; i < ea; i++) out.push({ kind: "del", text: a[i] });
    for (let j = p; j < eb; j++) out.push({ kind: "add", text: b[j] });
  } else if (m > 0 || n > 0) {
    middleDiff(a, b, p, m, n, out);
  }
  for (let i = ea; i < a.length; i++) out.push({ kind: "same", text: a[i] });
  return out;
}

function middleDiff(a: string[], b: string[], p: number, m: number, n: number, out: DiffLine[]): void {
  // Lines become small numbers, so the table compares integers, not strings.
  const ids = new Map<string, number>();
  const x = new Int32Array(m);
  const y = new Int32Array(n);
  for (let i = 0; i < m; i++) {
    const line = a[p + i];
    let id = ids.get(line);
    if (id === undefined) {
      id = ids.size;
      ids.set(line, id);
    }
    x[i] = id;
  }
  const inOld = new Uint8Array(ids.size);
  for (let i = 0; i < m; i++) inOld[x[i]] = 1;
  const inNew = new Uint8Array(ids.size);
  for (let j = 0; j < n; j++) {
    const id = ids.get(b[p + j]);
    y[j] = id === undefined ? -1 : id;
    if (id !== undefined) inNew[id] = 1;
  }
  // A line that has no equal on the other side can never be matched: its row (or column)
  // of the table equals the next one. The table is built over the matchable lines only,
  // and a cell of the full table is read through the index of the next matchable line.
  const nextX = new Int32Array(m + 1);
  const xs: number[] = [];
  for (let i = 0; i < m; i++) {
    nextX[i] = xs.length;
    if (inNew[x[i]]) xs.push(x[i]);
  }
  nextX[m] = xs.length;
  const nextY = new Int32Array(n + 1);
  const ys: number[] = [];
  for (let j = 0; j < n; j++) {
    nextY[j] = ys.length;
    if (y[j] >= 0 && inOld[y[j]]) ys.push(y[j]);
  }
  nextY[n] = ys.length;
  const rm = xs.length;
  const rn = ys.length;
  const w = rn + 1;
  // cell (i, j) at i * w + j holds the LCS length of xs[i..] and ys[j..]; row rm and column rn are 0.
  const table = new Int32Array((rm + 1) * w);
  for (let i = rm - 1; i >= 0; i--) {
    const row = i * w;
    const below = row + w;
    const xi = xs[i];
    let right = 0;
    let downRight = 0;
    for (let j = rn - 1; j >= 0; j--) {
      const down = table[below + j];
      const v = xi === ys[j] ? downRight + 1 : down >= right ? down : right;
      table[row + j] = v;
      right = v;
      downRight = down;
    }
  }
  const cell = (i: number, j: number) => table[nextX[i] * w + nextY[j]];
  let i = 0;
  let j = 0;
  while (i < m && j < n) {
    if (x[i] === y[j]) {
      out.push({ kind: "same", text: a[p + i] });
      i++;
      j++;
    } else if (cell(i + 1, j) >= cell(i, j + 1)) {
      out.push({ kind: "del", text: a[p + i] });
      i++;
    } else {
      out.push({ kind: "add", text: b[p + j] });
      j++;
    }
  }
  for (; i < m; i++) out.push({ kind: "del", text: a[p + i] });
  for (; j < n; j++) out.push({ kind: "add", text: b[p + j] });
}

export { stampLabel };

/** Why a snapshot was kept: before a restore or a replace of this window, or before some such change. */
export type SnapshotKept = "restore" | "replace" | "change";

export interface SnapshotRowLabel {
  /** The stamp to the second ("2026-03-05 20:57:14"), or the stamp itself when not in form. */
  time: string;
  /** Its place among the snapshots of one second (1, 2, ...), when that second holds more than one. */
  order: number | null;
  kept: SnapshotKept | null;
}


// A save records a snapshot only when the newest is 10 seconds old or more: one that follows
// another sooner was kept without that wait, which only the backups before a restore, a
// replace or the save over a change made outside do.
const SAVE_SNAPSHOT_GAP_S = 10;

/**
 * What tells each snapshot of a list (newest first) apart: its time to the second, its order
 * within that second, and why it was kept where that is known (`origin` gives what the page
 * noted itself).
 */
export function snapshotRowLabels(stamps: readonly string[], origin: (stamp: string) => "restore" | "replace" | null): SnapshotRowLabel[] {
  const parsed = stamps.map((stamp) => STAMP.exec(stamp));
  const seconds = parsed.map((m) => (m ? new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime() / 1000 : null));
  const perSecond = new Map<string, number>();
  for (const s of stamps) perSecond.set(s.slice(0, 15), (perSecond.get(s.slice(0, 15)) ?? 0) + 1);
  return stamps.map((stamp, i) => {
    const m = parsed[i];
    if (!m) return { time: stamp, order: null, kept: null };
    const time = `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}`;
    const order = (perSecond.get(stamp.slice(0, 15)) ?? 1) > 1 ? (m[7] === undefined ? 1 : Number(m[7])) : null;
    let kept: SnapshotKept | null = origin(stamp);
    const at = seconds[i];
    const before = i + 1 < stamps.length ? seconds[i + 1] : null;
    if (kept === null && at !== null && before !== null && at - before < SAVE_SNAPSHOT_GAP_S) kept = "change";
    return { time, order, kept };
  });
}
