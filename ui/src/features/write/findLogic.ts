// The find panel's pure parts: hit groups, byte offsets to text positions, report words.
import type { ChangedElsewhere, SearchHit, UnchangedChapter, UnchangedReason } from "../../base/types";
import type { TranslationKey } from "../../i18n/en";
import { fileLabel, formatNumber, translate } from "../../i18n/translate";
import { stampLabel } from "../../common/format";

export const HIT_PAGE = 200;

export interface HitGroup {
  file: string;
  hits: SearchHit[];
  total: number;
}

export interface HitGroups {
  groups: HitGroup[];
  total: number;
  shown: number;
  more: boolean;
}

/** Files in the order of their first hit, each with its hits among the first `limit` overall. */
export function groupSearchHits(hits: readonly SearchHit[], limit: number): HitGroups {
  const byFile = new Map<string, HitGroup>();
  hits.forEach((hit, index) => {
    let group = byFile.get(hit.file);
    if (!group) {
      group = { file: hit.file, hits: [], total: 0 };
      byFile.set(hit.file, group);
    }
    group.total += 1;
    if (index < limit) group.hits.push(hit);
  });
  const groups = [...byFile.values()].filter((g) => g.hits.length > 0);
  const shown = Math.min(limit, hits.length);
  return { groups, total: hits.length, shown, more: hits.length > shown };
}

function utf8Length(codePoint: number): number {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

/**
 * The text position (UTF-16 index) just after the last character whose UTF-8 bytes end at or
 * before the byte offset.
 */
export function byteOffsetToPosition(text: string, byteOffset: number): number {
  let bytes = 0;
  let pos = 0;
  while (pos < text.length) {
    const cp = text.codePointAt(pos)!;
    const next = bytes + utf8Length(cp);
    if (next > byteOffset) break;
    bytes = next;
    pos += cp > 0xffff ? 2 : 1;
  }
  return pos;
}

/** The length of the text's UTF-8 form. */
export function utf8ByteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The word for replacements by count: Ukrainian has three forms, every other language one and many. */
export function replacementWord(locale: string, count: number): string {
  if (locale === "uk") {
    const n = Math.abs(Math.trunc(count));
    if (n % 10 === 1 && n % 100 !== 11) return "заміна";
    if (n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14)) return "заміни";
    return "замін";
  }
  return translate(locale, count === 1 ? "find.replacementOne" : "find.replacementMany");
}

/** The line of each reason a replace gives for a chapter it names apart. */
export const UNCHANGED_REASON_KEYS: Readonly<Record<UnchangedReason, TranslationKey>> = {
  unreadable: "find.unchangedUnreadable",
  backup_failed: "find.unchangedBackupFailed",
  write_failed: "find.unchangedWriteFailed",
};

/**
 * What the page says of the chapters a replace left as they were: a heading and one line per
 * chapter with its title and why; then a line for each chapter another program wrote to
 * meanwhile (changed, and counted so), naming the snapshot of the other text or where it is;
 * nothing when there is neither.
 */
export function unchangedReport(
  locale: string,
  unchanged: readonly UnchangedChapter[] | undefined,
  titleOf: (file: string) => string,
  elsewhere: readonly ChangedElsewhere[] = [],
): string[] | null {
  const lines: string[] = [];
  if (unchanged && unchanged.length > 0) {
    lines.push(
      translate(locale, "find.unchanged", {
        files: formatNumber(locale, unchanged.length),
        fileWord: fileLabel(locale, unchanged.length),
      }),
      ...unchanged.map((u) => translate(locale, UNCHANGED_REASON_KEYS[u.reason], { title: titleOf(u.file), error: u.error })),
    );
  }
  for (const c of elsewhere)
    lines.push(
      translate(locale, "find.unchangedChangedElsewhere", {
        title: titleOf(c.file),
        error: c.stamp ? stampLabel(c.stamp) : (c.error ?? ""),
      }),
    );
  return lines.length > 0 ? lines : null;
}

/** A rectangle on screen, in window coordinates. */
export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/**
 * What makes a hit the find panel covers visible: a scroll of the editor (pixels, positive
 * scrolls the text up) that puts it in the editor's band below the panel, or else above it;
 * where the editor cannot scroll that far (a short chapter), the panel placed below the hit
 * (its top) or above it (its distance from the window's bottom edge).
 */
export type HitClearance =
  | { kind: "none" }
  | { kind: "scroll"; by: number }
  | { kind: "panel-below"; top: number }
  | { kind: "panel-above"; bottom: number };

export function clearHitOfPanel(
  hit: Box,
  panel: Box,
  editor: Box & { scrollTop: number; maxScrollTop: number },
  windowHeight: number,
  gap = 12,
  minPanelHeight = 160,
): HitClearance {
  const covered = hit.bottom > panel.top && hit.top < panel.bottom && hit.right > panel.left && hit.left < panel.right;
  if (!covered) return { kind: "none" };
  const height = hit.bottom - hit.top;
  const belowTop = panel.bottom + gap;
  if (belowTop + height <= editor.bottom - gap) {
    const by = hit.top - belowTop;
    if (-by <= editor.scrollTop) return { kind: "scroll", by };
  }
  const aboveBottom = panel.top - gap;
  if (aboveBottom - height >= editor.top + gap) {
    const by = hit.bottom - aboveBottom;
    if (by <= editor.maxScrollTop - editor.scrollTop) return { kind: "scroll", by };
  }
  if (windowHeight - (hit.bottom + gap) >= minPanelHeight) return { kind: "panel-below", top: hit.bottom + gap };
  return { kind: "panel-above", bottom: windowHeight - (hit.top - gap) };
}

/** How far into a preview the row starts showing it, so that a match far along its line is in view. */
export const PREVIEW_LEAD_CHARS = 24;

/**
 * A hit's preview in three pieces around its match: the text before (shortened from the
 * front, with an ellipsis, when the match lies far along the line or the preview starts
 * after the line's start), the matched text as the preview holds it, and the rest. No match
 * piece when the preview does not hold the match where the hit places it.
 */
export function previewPieces(
  hit: Pick<SearchHit, "preview" | "col" | "matched" | "match_start" | "match_end" | "preview_col">,
): [string, string, string] {
  const { preview } = hit;
  const from = hit.preview_col ?? 0;
  const col = hit.col - from;
  if (col < 0) return [preview, "", ""];
  const at = byteOffsetToPosition(preview, col);
  const end =
    hit.matched !== undefined
      ? Math.min(preview.length, at + hit.matched.length)
      : byteOffsetToPosition(preview, col + (hit.match_end - hit.match_start));
  const shown = preview.slice(at, end);
  if (shown === "" || (hit.matched !== undefined && !hit.matched.startsWith(shown))) return [preview, "", ""];
  const before =
    from > 0
      ? `…${preview.slice(0, at)}`
      : at > PREVIEW_LEAD_CHARS * 2
        ? `…${preview.slice(at - PREVIEW_LEAD_CHARS, at)}`
        : preview.slice(0, at);
  return [before, shown, preview.slice(end)];
}
