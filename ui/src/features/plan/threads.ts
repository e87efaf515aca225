// The threads chart's model: thread and character rows, the chart geometry, zoom steps,
// suggestion groups and the notices about thin, silent and crowded threads.
import { ZOOM_STEPS } from "../../base/stores/uiStore";
import { DEFAULT_REF_KINDS, codexProposals as rankCodexProposals } from "../../common/chips/codexRefs";
import type { FlatChapter } from "../../base/stores/helpers";
import type { CodexEntry } from "../../base/types";
import type { InsightNotice } from "./timeline";
import { textColour } from "./timeline";
import { ENGLISH, two, type PlanTexts } from "./text";
import { groupChapterSuggestions, type ThreadSuggestionGroupData, type ThreadSuggestionRow } from "../../common/threadSuggestions";

export const THREAD_PALETTE = ["#e6a757", "#8fb58a", "#c96442", "#9ca9d0", "#b08a5c", "#6d8d78", "#7a8aa6", "#c0855a"];

export interface ThreadDef {
  name: string;
  description: string;
  linked_codex_ids: string[];
}

export interface ThreadSuggestion {
  name: string;
  evidence?: string;
  description?: string;
  confidence?: number;
}

export interface Occurrence {
  index: number;
  file: string;
  title: string;
  intensity: number;
  evidence: ThreadSuggestion | null;
}

export interface ThreadRow {
  name: string;
  occurrences: Occurrence[];
  first: number;
  last: number;
  colour: string;
  hasMetadata: boolean;
}

export function readThreadDefs(raw: unknown): ThreadDef[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((d) =>
    typeof d === "object" && d !== null && typeof (d as ThreadDef).name === "string"
      ? [
          {
            name: (d as ThreadDef).name,
            description: typeof (d as ThreadDef).description === "string" ? (d as ThreadDef).description : "",
            linked_codex_ids: Array.isArray((d as ThreadDef).linked_codex_ids) ? (d as ThreadDef).linked_codex_ids.filter((x) => typeof x === "string") : [],
          },
        ]
      : [],
  );
}

export function suggestionsOf(c: FlatChapter): ThreadSuggestion[] {
  return (c.thread_suggestions ?? []).filter(
    (s): s is ThreadSuggestion => typeof s === "object" && s !== null && typeof (s as ThreadSuggestion).name === "string",
  );
}

export const intensityOf = (c: FlatChapter) => (typeof c.tension === "number" ? c.tension * 10 : 50);

/** The definitions by name; of two with one name, the first counts. */
export function firstDefByName(defs: readonly ThreadDef[]): Map<string, ThreadDef> {
  const byName = new Map<string, ThreadDef>();
  for (const d of defs) if (!byName.has(d.name)) byName.set(d.name, d);
  return byName;
}

export function threadRows(chapters: readonly FlatChapter[], defs: readonly ThreadDef[]): ThreadRow[] {
  const rows = new Map<string, Occurrence[]>();
  chapters.forEach((c, index) => {
    const suggestions = suggestionsOf(c);
    for (const name of c.threads ?? []) {
      const evidence = suggestions.find((s) => s.name === name) ?? null;
      const occ = { index, file: c.file, title: c.title, intensity: intensityOf(c), evidence };
      const list = rows.get(name);
      if (list) list.push(occ);
      else rows.set(name, [occ]);
    }
  });
  for (const d of defs) if (!rows.has(d.name)) rows.set(d.name, []);
  const byName = firstDefByName(defs);
  return [...rows].map(([name, occurrences]) => {
    const def = byName.get(name);
    return {
      name,
      occurrences,
      first: occurrences[0]?.index ?? -1,
      last: occurrences[occurrences.length - 1]?.index ?? -1,
      colour: textColour(name, THREAD_PALETTE),
      hasMetadata: def !== undefined && (def.description.trim() !== "" || def.linked_codex_ids.length > 0),
    };
  });
}

export interface CharacterRow {
  name: string;
  occurrences: { index: number; title: string }[];
  colour: string;
}

export function characterRows(chapters: readonly FlatChapter[], codex: readonly CodexEntry[]): CharacterRow[] {
  const byId = new Map(codex.filter((e) => e.kind === "character").map((e) => [e.id, e.name]));
  const rows = new Map<string, { index: number; title: string }[]>();
  chapters.forEach((c, index) => {
    const names: string[] = [];
    for (const raw of c.characters ?? []) {
      const n = raw.trim();
      if (n !== "" && !names.includes(n)) names.push(n);
    }
    for (const id of c.codex_refs ?? []) {
      const n = byId.get(id);
      if (n !== undefined && !names.includes(n)) names.push(n);
    }
    for (const n of names) {
      const list = rows.get(n);
      if (list) list.push({ index, title: c.title });
      else rows.set(n, [{ index, title: c.title }]);
    }
  });
  const order = new Intl.Collator();
  return [...rows]
    .map(([name, occurrences]) => ({ name, occurrences, colour: textColour(name, THREAD_PALETTE) }))
    .sort((a, b) => order.compare(a.name, b.name));
}

export interface ChartGeometry {
  gutter: number;
  available: number;
  column: number;
  gap: number;
  pitch: number;
  chartWidth: number;
}

export function chartGeometry(width: number, n: number, zoom: number): ChartGeometry {
  const gutter = width > 0 && width < 640 ? 140 : width >= 640 && width < 900 ? 168 : 200;
  const available = Math.max(1, width - gutter - 20);
  const baseGap = n > 1 ? Math.min(2, (available / Math.max(1, n - 1)) * 0.25) : 0;
  const column = width === 0 ? 1 * zoom : Math.max(1, (available - (n - 1) * baseGap) / Math.max(1, n)) * zoom;
  const gap = baseGap * zoom;
  return { gutter, available, column, gap, pitch: column + gap, chartWidth: available * zoom };
}

export function zoomOut(zoom: number): number {
  const lower = ZOOM_STEPS.filter((z) => z < zoom - 0.001);
  return lower.length > 0 ? lower[lower.length - 1] : ZOOM_STEPS[0];
}

export function zoomIn(zoom: number): number {
  const higher = ZOOM_STEPS.find((z) => z > zoom + 0.001);
  return higher ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
}

/** A dot's size in px and its opacity for an intensity of 0..100. */
export function dotLook(intensity: number): { size: number; opacity: number } {
  return { size: 6 + (intensity / 100) * 8, opacity: 0.35 + (intensity / 100) * 0.6 };
}

export type SuggestionRow = ThreadSuggestionRow;
export type SuggestionGroup = ThreadSuggestionGroupData;

/** The chapters' suggestions grouped by name exactly as the extraction review groups them. */
export function suggestionGroups(chapters: readonly FlatChapter[], locale?: string): SuggestionGroup[] {
  return groupChapterSuggestions(chapters, locale);
}

/** The codex link field's proposals: the reference input's scores over the entries not yet linked. */
export function codexProposals(text: string, entries: readonly CodexEntry[], exclude: readonly string[]): CodexEntry[] {
  return rankCodexProposals(text, entries.filter((e) => !exclude.includes(e.id)), DEFAULT_REF_KINDS);
}

/** The threads view's notices: thin threads, long silences and a crowded finale. */
export function threadInsights(
  rows: readonly ThreadRow[],
  chapters: readonly FlatChapter[],
  openChapter: (file: string) => void,
  openThread: (name: string) => void,
  texts: PlanTexts = ENGLISH,
): InsightNotice[] {
  const { t, tc } = texts;
  const notices: InsightNotice[] = [];
  const chip = (i: number) => ({ id: `ch-${i}`, label: t("plan.ins.ch", { n: two(i + 1) }), title: chapters[i]?.title ?? "", action: () => openChapter(chapters[i].file) });
  for (const row of rows) {
    const n = row.occurrences.length;
    if (n === 0) continue;
    if (n < 3 && chapters.length > 6) {
      notices.push({
        id: `needs-development:${row.name}`,
        kind: "needs-development",
        group: t("plan.ins.group.needsDevelopment"),
        severity: "warning",
        title: tc("plan.ins.onlyIn", n, { name: row.name }),
        detail: t("plan.ins.onlyInDetail"),
        primaryActionLabel: t("plan.ins.openThread"),
        onPrimaryAction: () => openThread(row.name),
        chips: row.occurrences.map((o, k) => ({ ...chip(o.index), id: `ch-${o.index}-${k}` })),
      });
      continue;
    }
    let best: [number, number] | null = null;
    for (let k = 1; k < n; k++) {
      const a = row.occurrences[k - 1].index;
      const b = row.occurrences[k].index;
      if (best === null || b - a > best[1] - best[0]) best = [a, b];
    }
    if (best && best[1] - best[0] >= 5) {
      const [a, b] = best;
      notices.push({
        id: `long-silence:${row.name}:${a}-${b}`,
        kind: "long-silence",
        group: t("plan.ins.group.longSilences"),
        severity: "warning",
        title: tc("plan.ins.silent", b - a, { name: row.name }),
        detail: t("plan.ins.silentDetail", { after: a + 1, next: b + 1 }),
        primaryActionLabel: t("plan.ins.openThread"),
        onPrimaryAction: () => openThread(row.name),
        chips: [chip(a), chip(b)],
      });
    }
  }
  const f = Math.floor(chapters.length * 0.9);
  const peak = rows.filter((r) => r.occurrences.some((o) => o.index >= f && o.intensity >= 70));
  if (peak.length >= 3) {
    notices.push({
      id: "finale-pressure",
      kind: "finale-pressure",
      group: t("plan.ins.group.finalePressure"),
      severity: "warning",
      title: tc("plan.ins.peak", peak.length),
      detail: t("plan.ins.peakDetail"),
      primaryActionLabel: t("plan.ins.reviewPeak"),
      onPrimaryAction: () => openThread(peak[0].name),
      chips: peak.map((r) => ({ id: `thread-${r.name}`, label: r.name, title: t("plan.ins.openNamed", { name: r.name }), action: () => openThread(r.name) })),
    });
  }
  return notices;
}
