// The card editor's working copy of a chapter's metadata, the patch it saves, and the reading
// of its list and number fields.
import type { Card } from "../corkboard";

export interface Draft {
  file: string;
  title: string;
  synopsis: string;
  pov: string;
  setting: string;
  purpose: string;
  timeline: string;
  storyDate: string;
  notes: string;
  tags: string;
  characters: string;
  threads: string;
  revisionRound: string;
  needsWork: boolean;
  tension: string;
  /** The number field holds text that is not a number. */
  tensionInvalid: boolean;
  beat: string;
}

export function draftOf(c: Card): Draft {
  return {
    file: c.file,
    title: c.title,
    synopsis: c.synopsis ?? "",
    pov: c.pov ?? "",
    setting: c.setting ?? "",
    purpose: c.purpose ?? "",
    timeline: c.timeline ?? "",
    storyDate: c.story_date ?? "",
    notes: c.notes ?? "",
    tags: (c.tags ?? []).join(", "),
    characters: (c.characters ?? []).join(", "),
    threads: (c.threads ?? []).join(", "),
    revisionRound: c.revision_round ? String(c.revision_round) : "",
    needsWork: c.needs_work === true,
    tension: typeof c.tension === "number" ? String(c.tension) : "",
    tensionInvalid: false,
    beat: c.beat ?? "",
  };
}

/** The metadata patch a saved card editor sends. */
export function draftPatch(d: Draft, hadTension: boolean): Record<string, unknown> {
  const tension = d.tensionInvalid ? null : parseBoundedInt(d.tension, 0, 10);
  const patch: Record<string, unknown> = {
    synopsis: d.synopsis,
    pov: d.pov,
    setting: d.setting,
    purpose: d.purpose,
    timeline: d.timeline,
    story_date: d.storyDate,
    notes: d.notes,
    tags: splitList(d.tags),
    characters: splitList(d.characters),
    threads: splitList(d.threads),
    revision_round: parseBoundedInt(d.revisionRound, 0, 99) ?? 0,
    needs_work: d.needsWork,
    tension,
    beat: d.beat,
  };
  // An emptied field removes a stored tension; text that is not a number leaves it alone.
  if (!d.tensionInvalid && d.tension.trim() === "" && hadTension) patch.clear_tension = true;
  return patch;
}

/** The card's summary line: its synopsis, else its purpose, else its notes; null when all are empty. */
export function summaryOf(c: Card): string | null {
  return c.synopsis?.trim() || c.purpose?.trim() || c.notes?.trim() || null;
}

/** Items split at ",", ";" and line breaks, trimmed, blanks and repeats dropped. */
export function splitList(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/[,;\r\n]/)) {
    const item = raw.trim();
    if (item !== "" && !out.includes(item)) out.push(item);
  }
  return out;
}

/** A whole number within the bounds, or null for a blank or non-numeric text. */
export function parseBoundedInt(text: string, min: number, max: number): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return Math.min(max, Math.max(min, Math.round(n)));
}
