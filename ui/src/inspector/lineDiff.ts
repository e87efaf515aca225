// Line diff between a snapshot and the chapter's current text: common leading and trailing
// lines are cut off first, and only the middle goes through a longest-common-subsequence
// table, kept in one typed array.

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
  const idOf = (line: string) => {
    let id = ids.get(line);
    if (id === undefined) {
      id = ids.size;
      ids.set(line, id);
    }
    return id;
  };
  const x = new Int32Array(m);
  const y = new Int32Array(n);
  for (let i = 0; i < m; i++) x[i] = idOf(a[p + i]);
  for (let j = 0; j < n; j++) y[j] = idOf(b[p + j]);
  // cell (i, j) at i * w + j holds the LCS length of x[i..] and y[j..]; row m and column n are 0.
  const w = n + 1;
  const table = new Int32Array((m + 1) * w);
  for (let i = m - 1; i >= 0; i--) {
    const row = i * w;
    const below = row + w;
    const xi = x[i];
    for (let j = n - 1; j >= 0; j--) {
      if (xi === y[j]) table[row + j] = table[below + j + 1] + 1;
      else {
        const down = table[below + j];
        const right = table[row + j + 1];
        table[row + j] = down >= right ? down : right;
      }
    }
  }
  let i = 0;
  let j = 0;
  while (i < m && j < n) {
    if (x[i] === y[j]) {
      out.push({ kind: "same", text: a[p + i] });
      i++;
      j++;
    } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) {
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

/** A snapshot stamp "YYYYMMDD-HHMMSS" as "YYYY-MM-DD HH:MM"; any other text unchanged. */
export function stampLabel(stamp: string): string {
  const m = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})\d{2}$/.exec(stamp);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}` : stamp;
}
