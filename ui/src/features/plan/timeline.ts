// The timeline's geometry and what it notices: chapter blocks sized by words, part bands,
// the tension curve, story-date gaps, thread lanes and the insight notices.
import type { FlatChapter } from "../../base/stores/helpers";
import type { StructureNode } from "../../base/types";
import { ENGLISH, two, type PlanTexts } from "./text";

export const BASE_WIDTH = 1100;
export const MIN_BLOCK = 30;

export type Severity = "info" | "warning" | "danger";

export interface InsightChip {
  id: string;
  label: string;
  title: string;
  action: () => void;
}

export interface InsightNotice {
  id: string;
  kind: string;
  group: string;
  severity?: Severity;
  title: string;
  detail?: string;
  primaryActionLabel?: string;
  onPrimaryAction?: () => void;
  chips?: InsightChip[];
}

export const POV_PALETTE = ["#e6a757", "#9ca9d0", "#c96442", "#6d7590", "#8fb58a", "#b08a5c"];
export const LOCATION_PALETTE = ["#8fb58a", "#e6a757", "#9ca9d0", "#c0855a", "#c96442", "#7a8aa6"];
export const BAND_COLOURS: [string, string][] = [
  ["#8fb58a", "rgba(143,181,138,.12)"],
  ["#e6a757", "rgba(230,167,87,.12)"],
  ["#c96442", "rgba(201,100,66,.15)"],
  ["#9ca9d0", "rgba(156,169,208,.12)"],
  ["#b08a5c", "rgba(176,138,92,.12)"],
];

/** A palette colour picked by an unsigned 32-bit hash of the text's UTF-16 code units. */
export function textColour(text: string, palette: readonly string[]): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return palette[h % palette.length];
}

export interface Block {
  chapter: FlatChapter;
  index: number;
  words: number;
  x: number;
  width: number;
}

export function layoutBlocks(chapters: readonly FlatChapter[], counts: Record<string, number>): Block[] {
  const words = chapters.map((c) => counts[c.file] ?? 0);
  const total = words.reduce((a, b) => a + b, 0) || 1;
  let x = 0;
  return chapters.map((chapter, index) => {
    const width = Math.max(MIN_BLOCK, (words[index] / total) * BASE_WIDTH);
    const block = { chapter, index, words: words[index], x, width };
    x += width;
    return block;
  });
}

export function stripWidth(blocks: readonly Block[]): number {
  const last = blocks[blocks.length - 1];
  return last ? last.x + last.width : BASE_WIDTH;
}

export interface PartBand {
  label: string;
  from: number;
  to: number;
  colour: string;
  background: string;
}

function chapterCount(nodes: readonly StructureNode[]): number {
  let n = 0;
  for (const node of nodes) n += node.type === "part" ? chapterCount(node.children ?? []) : 1;
  return n;
}

/** One band per top-level part holding chapters (nested parts count into the outer band). */
export function partBands(structure: readonly StructureNode[], blocks: readonly Block[]): PartBand[] {
  const bands: PartBand[] = [];
  let g = 0;
  for (const node of structure) {
    if (node.type !== "part") {
      g += 1;
      continue;
    }
    const u = chapterCount(node.children ?? []);
    if (u > 0 && g < blocks.length) {
      const last = blocks[Math.min(g + u, blocks.length) - 1];
      const [colour, background] = BAND_COLOURS[bands.length % BAND_COLOURS.length];
      bands.push({ label: node.title, from: blocks[g].x, to: last.x + last.width, colour, background });
    }
    g += u;
  }
  return bands;
}

const hasTension = (c: FlatChapter) => typeof c.tension === "number" && Number.isFinite(c.tension);
export const tensionOf = (c: FlatChapter): number => (hasTension(c) ? (c.tension as number) : 5);

export function anyTension(chapters: readonly FlatChapter[]): boolean {
  return chapters.some(hasTension);
}

export interface TensionPath {
  line: string;
  area: string;
  points: { x: number; y: number }[];
}

export function tensionPath(blocks: readonly Block[]): TensionPath {
  const points = blocks.map((b) => ({ x: b.x + b.width / 2, y: 70 - (tensionOf(b.chapter) / 10) * 60 - 5 }));
  const line = points.map((p, i) => `${i === 0 ? "M" : "L"}${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(" ");
  const area =
    points.length === 0
      ? ""
      : `${line} L${points[points.length - 1].x.toFixed(1)},70 L${points[0].x.toFixed(1)},70 Z`;
  return { line, area, points };
}

/**
 * Runs of neighbouring values that differ by at most 1; a null value (when allowed) breaks a
 * run and belongs to none. Each run is [first index, last index].
 */
export function flatRuns(values: readonly (number | null)[], minLength: number): [number, number][] {
  const runs: [number, number][] = [];
  let start = -1;
  const close = (end: number) => {
    if (start >= 0 && end - start + 1 >= minLength) runs.push([start, end]);
  };
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v === null) {
      close(i - 1);
      start = -1;
      continue;
    }
    const prev = i > 0 ? values[i - 1] : null;
    if (start < 0 || prev === null || Math.abs(v - prev) > 1) {
      close(i - 1);
      start = i;
    }
  }
  close(values.length - 1);
  return runs;
}

const DAY = 86_400_000;

/** A story date as epoch milliseconds: a year-month-day text is that day at UTC midnight. */
export function parseStoryDate(text: string | null | undefined): number | null {
  if (typeof text !== "string") return null;
  const t = text.trim();
  if (t === "") return null;
  const m = /^(\d{1,6})-(\d{1,2})-(\d{1,2})$/.exec(t);
  if (m) {
    const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return null;
    const ms = Date.UTC(y, mo - 1, d);
    const back = new Date(ms);
    if (back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d) return null;
    if (y < 100) return new Date(ms).setUTCFullYear(y);
    return ms;
  }
  const ms = Date.parse(t);
  return Number.isNaN(ms) ? null : ms;
}

export interface StoryGap {
  from: number;
  to: number;
  days: number;
}

/** The largest jump above 14 days between neighbouring dated chapters (first of equals wins). */
export function storyGap(chapters: readonly FlatChapter[]): StoryGap | null {
  const dated: { index: number; ms: number }[] = [];
  chapters.forEach((c, index) => {
    const ms = parseStoryDate(c.story_date);
    if (ms !== null) dated.push({ index, ms });
  });
  if (dated.length < 2) return null;
  dated.sort((a, b) => a.ms - b.ms);
  let best: StoryGap | null = null;
  for (let i = 1; i < dated.length; i++) {
    const days = (dated[i].ms - dated[i - 1].ms) / DAY;
    if (days > 14 && (best === null || days > best.days)) best = { from: dated[i - 1].index, to: dated[i].index, days };
  }
  return best;
}

/**
 * The gap's box: between the right end of the earlier-dated chapter's block and the left
 * end of the later-dated one's, whichever of the two comes first in the book.
 */
export function gapBox(blocks: readonly Pick<Block, "x" | "width">[], gap: StoryGap): { left: number; width: number } {
  const earlierEnd = blocks[gap.from].x + blocks[gap.from].width;
  const laterStart = blocks[gap.to].x;
  return { left: Math.min(earlierEnd, laterStart), width: Math.abs(laterStart - earlierEnd) };
}

/** A beat marker's tooltip: name and position, then the description, else the hint, when there is one. */
export function beatTitle(beat: { name: string; pct: number; description?: string; hint?: string }): string {
  const more = beat.description || beat.hint;
  return more ? `${beat.name} · ${beat.pct}% · ${more}` : `${beat.name} · ${beat.pct}%`;
}

export interface ThreadLane {
  name: string;
  indexes: number[];
  colour: string;
}

export function threadLanes(chapters: readonly FlatChapter[]): ThreadLane[] {
  const lanes = new Map<string, number[]>();
  chapters.forEach((c, i) => {
    for (const name of c.threads ?? []) {
      const list = lanes.get(name);
      if (!list) lanes.set(name, [i]);
      else if (list[list.length - 1] !== i) list.push(i);
    }
  });
  return [...lanes].map(([name, indexes], position) => ({
    name,
    indexes,
    colour: POV_PALETTE[(name.length + 3 * position) % 6],
  }));
}


export function chapterChip(chapters: readonly FlatChapter[], i: number, open: (file: string) => void, texts: PlanTexts = ENGLISH): InsightChip {
  const c = chapters[i];
  return { id: `ch-${i}`, label: texts.t("plan.ins.ch", { n: two(i + 1) }), title: c.title, action: () => open(c.file) };
}

interface PovGap {
  pov: string;
  from: number;
  to: number;
  distance: number;
}

function povGaps(chapters: readonly FlatChapter[]): PovGap[] {
  const seen = new Map<string, { last: number; best: PovGap | null }>();
  chapters.forEach((c, i) => {
    const pov = (c.pov ?? "").trim();
    if (pov === "") return;
    const entry = seen.get(pov);
    if (!entry) {
      seen.set(pov, { last: i, best: null });
      return;
    }
    const distance = i - entry.last;
    if (entry.best === null || distance > entry.best.distance) entry.best = { pov, from: entry.last, to: i, distance };
    entry.last = i;
  });
  return [...seen.values()].flatMap((e) => (e.best && e.best.distance >= 10 ? [e.best] : []));
}

/** The timeline's notices: flat tension runs, long POV absences and the story-time jump. */
export function timelineInsights(chapters: readonly FlatChapter[], open: (file: string) => void, texts: PlanTexts = ENGLISH): InsightNotice[] {
  const { t, tc } = texts;
  const notices: InsightNotice[] = [];
  const chip = (i: number) => chapterChip(chapters, i, open, texts);
  for (const [a, b] of flatRuns(chapters.map(tensionOf), 5)) {
    notices.push({
      id: `flat-tension:${a}-${b}`,
      kind: "flat-tension",
      group: t("plan.ins.group.flatTension"),
      severity: "warning",
      title: tc("plan.ins.flattens", b - a + 1),
      detail: t("plan.ins.span", { first: chapters[a].title, last: chapters[b].title }),
      primaryActionLabel: t("plan.ins.openFirstChapter"),
      onPrimaryAction: () => open(chapters[a].file),
      chips: [chip(a), chip(b)],
    });
  }
  for (const g of povGaps(chapters)) {
    notices.push({
      id: `pov-gap:${g.pov}:${g.from}-${g.to}`,
      kind: "pov-gap",
      group: t("plan.ins.group.povGaps"),
      severity: "warning",
      title: tc("plan.ins.povGap", g.distance, { pov: g.pov }),
      detail: t("plan.ins.povGapDetail", { from: g.from + 1, to: g.to + 1 }),
      primaryActionLabel: t("plan.ins.openReturn"),
      onPrimaryAction: () => open(chapters[g.to].file),
      chips: [chip(g.from), chip(g.to)],
    });
  }
  const gap = storyGap(chapters);
  if (gap) {
    notices.push({
      id: `story-gap:${gap.from}-${gap.to}`,
      kind: "story-time-jump",
      group: t("plan.ins.group.storyJumps"),
      severity: "warning",
      title: t("plan.ins.storyJump", { days: Math.round(gap.days) }),
      detail: t("plan.ins.storyJumpDetail", { from: gap.from + 1, to: gap.to + 1 }),
      primaryActionLabel: t("plan.ins.openLater"),
      onPrimaryAction: () => open(chapters[gap.to].file),
      chips: [chip(gap.from), chip(gap.to)],
    });
  }
  return notices;
}
