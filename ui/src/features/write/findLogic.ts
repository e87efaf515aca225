// The find panel's pure parts: hit groups, byte offsets to text positions, report words.
import type { SearchHit, UnchangedChapter } from "../../base/types";
import { fileLabel, formatNumber, translate } from "../../i18n/translate";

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

/**
 * What the page says of the chapters a replace left as they were: a heading and one line per
 * chapter with its title and why; nothing when every chapter was changed.
 */
export function unchangedReport(
  locale: string,
  unchanged: readonly UnchangedChapter[] | undefined,
  titleOf: (file: string) => string,
): string[] | null {
  if (!unchanged || unchanged.length === 0) return null;
  const heading = translate(locale, "find.unchanged", {
    files: formatNumber(locale, unchanged.length),
    fileWord: fileLabel(locale, unchanged.length),
  });
  const lines = unchanged.map((u) =>
    translate(locale, u.reason === "unreadable" ? "find.unchangedUnreadable" : "find.unchangedBackupFailed", {
      title: titleOf(u.file),
      error: u.error,
    }),
  );
  return [heading, ...lines];
}
