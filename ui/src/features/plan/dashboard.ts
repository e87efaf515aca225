// The overview's figures: heat-map buckets, the writing streak, TODO markers and the list of
// chapters that need attention.
import { localDateText, type FlatChapter } from "../../base/stores/helpers";
import type { WritingDayStats } from "../../base/types";
import { isTodoMarkerLine } from "../review";
import { planNow } from "./clock";
import { ENGLISH, type PlanTexts } from "./text";

/** 0 for no words; else words against max(goal, 200) scaled so the goal lands on 6, kept in 1..9. */
export function heatBucket(words: number, goal: number): number {
  if (words <= 0) return 0;
  const t = Math.max(goal, 200);
  return Math.round(Math.min(9, Math.max(1, (words / t) * 6)));
}

const DAY_MS = 86_400_000;

/** The day before the given local date key, as a key. */
function previousDay(key: string): string {
  const [y, m, d] = key.split("-").map(Number);
  return localDateText(new Date(y, m - 1, d - 1, 12));
}

/** Goal-met days in a row, counted back from today (or from yesterday while today is not met). */
export function writingStreak(days: Record<string, WritingDayStats>, now: number = planNow()): number {
  let key = localDateText(now);
  const today = days[key];
  if (!today || today.words_written < today.goal_words) key = previousDay(key);
  let count = 0;
  for (;;) {
    const day = days[key];
    if (!day || !(day.goal_words > 0) || day.words_written < day.goal_words) return count;
    count++;
    key = previousDay(key);
  }
}

/** A day's goal: its own, else the project's, else 500. */
export function dayGoal(dayGoalWords: number | undefined, projectGoal: number): number {
  if (dayGoalWords) return dayGoalWords;
  if (projectGoal) return projectGoal;
  return 500;
}

export interface HeatDay {
  key: string;
  bucket: number;
  words: number;
}

/** The 30 days up to today, oldest first. */
export function heatMapDays(days: Record<string, WritingDayStats>, projectGoal: number, now: number = planNow()): HeatDay[] {
  const out: HeatDay[] = [];
  const base = new Date(now);
  for (let back = 29; back >= 0; back--) {
    const d = new Date(base.getFullYear(), base.getMonth(), base.getDate() - back, 12);
    const key = localDateText(d);
    const rec = days[key];
    const words = rec?.words_written ?? 0;
    out.push({ key, words, bucket: heatBucket(words, dayGoal(rec?.goal_words, projectGoal)) });
  }
  return out;
}

export function heatColour(bucket: number): string {
  if (bucket <= 0) return "rgba(235, 226, 204, 0.05)";
  return `rgba(230, 167, 87, ${(0.15 + bucket * 0.08).toFixed(2)})`;
}

export interface TodoMarker {
  file: string;
  title: string;
  line: number;
  start: number;
  end: number;
  text: string;
}

/** Lines (split at "\n" only) that carry a TODO, FIXME or NOTE marker. */
export function todoMarkers(text: string, file: string, title: string): TodoMarker[] {
  const out: TodoMarker[] = [];
  let start = 0;
  const lines = text.split("\n");
  lines.forEach((line, i) => {
    if (isTodoMarkerLine(line)) out.push({ file, title, line: i + 1, start, end: start + line.length, text: line.trim() });
    start += line.length + 1;
  });
  return out;
}

function openAnnotationCount(annotations: unknown[] | undefined): number {
  let open = 0;
  for (const a of annotations ?? []) {
    if (typeof a === "object" && a !== null && (a as { done?: unknown }).done === true) continue;
    open++;
  }
  return open;
}

export interface AttentionItem {
  file: string;
  title: string;
  label: string;
  accent: boolean;
}


/** Up to three chapters, in reading order, that need work, have open notes or markers, or are drafts. */
export function attentionList(chapters: readonly FlatChapter[], markers: Record<string, number>, texts: PlanTexts = ENGLISH): AttentionItem[] {
  const { t, tc } = texts;
  const out: AttentionItem[] = [];
  for (const c of chapters) {
    if (out.length >= 3) break;
    const open = openAnnotationCount(c.annotations);
    const todos = markers[c.file] ?? 0;
    if (!(c.needs_work || open > 0 || todos > 0 || c.status === "draft")) continue;
    const parts: string[] = [];
    if (c.needs_work) parts.push(t("plan.cork.needsWork"));
    if (open > 0) parts.push(tc("plan.label.openNotes", open));
    if (todos > 0) parts.push(tc("plan.label.todos", todos));
    if (c.status === "draft") parts.push(t("plan.cork.draft"));
    else if (c.status === "revised") parts.push(t("plan.cork.revised"));
    out.push({ file: c.file, title: c.title, label: parts.join(" · ") || t("plan.label.continue"), accent: c.needs_work || open > 0 });
  }
  return out;
}

export { DAY_MS };
