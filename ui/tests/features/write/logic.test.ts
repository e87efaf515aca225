import { describe, expect, it } from "vitest";
import type { Project, SearchHit, UnchangedReason } from "../../../src/base/types";
import { exportPreflight, fileNameOf } from "../../../src/features/write/exportPreflight";
import {
  byteOffsetToPosition,
  clearHitOfPanel,
  groupSearchHits,
  previewPieces,
  replacementWord,
  unchangedReport,
} from "../../../src/features/write/findLogic";
import { en, fillPlaceholders, LOCALES, type Locale } from "../../../src/i18n";
import { de } from "../../../src/i18n/de";
import { es } from "../../../src/i18n/es";
import { fr } from "../../../src/i18n/fr";
import { ja } from "../../../src/i18n/ja";
import { uk } from "../../../src/i18n/uk";
import { fuzzyScore } from "../../../src/features/write/fuzzy";
import { dailyGoal, readingTime, saveIndicator } from "../../../src/features/write/statusText";
import { localDateText } from "../../../src/base/stores/helpers";

function chapter(file: string, title: string, status = "draft") {
  return { type: "chapter", file, title, status } as never;
}

function project(over: Partial<Project> = {}): Project {
  return {
    path: "/p",
    title: "Book",
    author: "",
    structure: [chapter("a.md", "One", "final"), { type: "part", title: "P", children: [chapter("b.md", " one "), chapter("c.md", "Three")] } as never],
    collections: [{ id: "c1", name: "Some", files: ["a.md"] }],
    ...over,
  };
}

describe("exportPreflight", () => {
  const texts: Record<string, string> = { "a.md": "  \n", "b.md": "text", "c.md": "more" };
  const read = async (f: string) => texts[f];

  it("final only: warnings in their order", async () => {
    expect(await exportPreflight(project(), ["final"], null, read)).toEqual([
      "Author is empty.",
      "2 non-final chapters excluded.",
      '"One" is empty.',
    ]);
  });

  it("all chapters: not final, empty, duplicate headings", async () => {
    expect(await exportPreflight(project({ author: "A" }), null, null, read)).toEqual([
      "2 chapters not final.",
      '"One" is empty.',
      "1 duplicate chapter heading found.",
    ]);
  });

  it("an unknown collection keeps every chapter and says so without a key", async () => {
    const w = await exportPreflight(project({ author: "A" }), ["final"], "nope", read);
    expect(w[0]).toBe("Collection not found.");
    expect(w[1]).toBe("2 non-final chapters excluded.");
  });

  it("a collection narrows the set; an empty set is reported last", async () => {
    expect(await exportPreflight(project({ author: "A" }), ["revised"], "c1", read)).toEqual([
      "1 non-final chapter excluded.",
      "No chapters match this export selection.",
    ]);
    expect(await exportPreflight(project({ author: "A", structure: [] }), null, null, read)).toEqual([
      "No chapters match this export selection.",
    ]);
  });

  it("two repeated titles say headings; a failed read rejects", async () => {
    const s = [chapter("a.md", "X", "final"), chapter("b.md", "x", "final"), chapter("c.md", "Y", "final"), chapter("d.md", "Y ", "final")];
    expect(await exportPreflight(project({ author: "A", structure: s }), null, null, async () => "t")).toEqual([
      "2 duplicate chapter headings found.",
    ]);
    await expect(exportPreflight(project(), null, null, async () => Promise.reject("disk gone"))).rejects.toBe("disk gone");
  });

  it.each([
    ["de", "Kapitel mit gleicher Überschrift: 1."],
    ["ja", "同じ見出しの章：1。"],
  ])("the repeated headings' warning in %s names them in the language", async (code, text) => {
    const s = [chapter("a.md", "X", "final"), chapter("b.md", "x", "final")];
    expect(await exportPreflight(project({ author: "A", structure: s }), null, null, async () => "t", code)).toEqual([text]);
  });

  it("file names split at either separator", () => {
    expect(fileNameOf("/p/.tamsel/exports/book.pdf")).toBe("book.pdf");
    expect(fileNameOf("C:\\x\\book.md")).toBe("book.md");
  });
});

describe("fuzzyScore", () => {
  it.each([
    ["cha", "Chapter", 23.65],
    ["cr", "Chapter", 11.65],
    ["cha", "Beach", null],
    ["", "Anything", 0],
    ["CHA", "chapter", 23.65],
  ])("%s on %s", (q, text, expected) => {
    const s = fuzzyScore(q, text);
    if (expected === null) expect(s).toBeNull();
    else expect(s).toBeCloseTo(expected, 10);
  });

  it("together and at the start score higher; shorter texts win ties", () => {
    expect(fuzzyScore("abc", "abcx")!).toBeGreaterThan(fuzzyScore("abc", "xabc")!);
    expect(fuzzyScore("abc", "xabc")!).toBeGreaterThan(fuzzyScore("abc", "xaxbxc")!);
    expect(fuzzyScore("ab", "ab")!).toBeGreaterThan(fuzzyScore("ab", "abzz")!);
  });
});

describe("find helpers", () => {
  it.each([
    ["“Hi,” moon", 10, 6],
    ["😀x", 4, 2],
    ["😀x", 5, 3],
    ["😀x", 2, 0],
    ["abc", 99, 3],
    ["", 0, 0],
  ])("byte offset in %s: %i is position %i", (text, byte, pos) => {
    expect(byteOffsetToPosition(text, byte)).toBe(pos);
  });

  it("450 hits show 200, 400, 450 and group by first hit", () => {
    const hits: SearchHit[] = Array.from({ length: 450 }, (_, i) => ({
      file: i % 3 === 0 ? "b.md" : i < 300 ? "a.md" : "c.md",
      line: 1,
      col: 0,
      match_start: i,
      match_end: i + 1,
      preview: "",
    }));
    const steps = [200, 400, 600].map((limit) => groupSearchHits(hits, limit));
    expect(steps.map((g) => g.shown)).toEqual([200, 400, 450]);
    expect(steps.map((g) => g.more)).toEqual([true, true, false]);
    expect(steps[0].groups.map((g) => g.file)).toEqual(["b.md", "a.md"]);
    expect(steps[0].groups.map((g) => g.total)).toEqual([150, 200]);
    expect(steps[0].groups.reduce((n, g) => n + g.hits.length, 0)).toBe(200);
    expect(steps[2].groups.map((g) => g.file)).toEqual(["b.md", "a.md", "c.md"]);
  });

  it.each([
    [1, "заміна"],
    [2, "заміни"],
    [5, "замін"],
    [11, "замін"],
    [12, "замін"],
    [21, "заміна"],
    [22, "заміни"],
  ])("uk %i: %s", (n, word) => {
    expect(replacementWord("uk", n)).toBe(word);
  });

  it.each([
    // preview, col (bytes into the line), matched, pieces
    ["“Hi,” moon and moon", 10, "moon", ["“Hi,” ", "moon", " and moon"]],
    ["Moon rise", 0, "Moon", ["", "Moon", " rise"]],
    // A match cut by the preview's end is marked as far as the preview goes.
    ["the lamb", 4, "lambs", ["the ", "lamb", ""]],
    // A match beyond the preview, or text there that is not the match, is not marked.
    ["short", 40, "lamb", ["short", "", ""]],
    ["other text", 0, "moon", ["other text", "", ""]],
    // Far along a line the preview is shown from a little before the match.
    ["x".repeat(100) + "moon", 100, "moon", ["…" + "x".repeat(24), "moon", ""]],
  ])("the preview %j with a match at byte %i is marked", (preview, col, matched, pieces) => {
    const hit = { preview, col, matched, match_start: 1000 + col, match_end: 1000 + col + new TextEncoder().encode(matched).length };
    expect(previewPieces(hit)).toEqual(pieces);
  });

  it.each([
    // preview, preview_col and col (bytes into the line), matched, pieces
    // The back end sent the stretch around a match far along its line: it follows an ellipsis.
    ["ééé the moon rose", 200, 207, "the", ["…ééé ", "the", " moon rose"]],
    // From the line's start: as a whole line's preview.
    ["the moon", 0, 4, "moon", ["the ", "moon", ""]],
    // A match before the preview's start is not marked.
    ["moon rose", 50, 10, "the", ["moon rose", "", ""]],
  ])("the preview %j from byte %i with a match at byte %i is marked", (preview, preview_col, col, matched, pieces) => {
    const hit = { preview, preview_col, col, matched, match_start: 5000 + col, match_end: 5000 + col + new TextEncoder().encode(matched).length };
    expect(previewPieces(hit)).toEqual(pieces);
  });

  describe("a hit under the find panel", () => {
    const panel = { top: 80, bottom: 400, left: 350, right: 930 };
    const editor = { top: 60, bottom: 760, left: 260, right: 1020 };
    const at = (top: number, left = 500) => ({ top, bottom: top + 20, left, right: left + 40 });
    it.each([
      ["beside the panel", at(200, 100), 0, 1000, 400, { kind: "none" }],
      ["below the panel", at(500), 0, 1000, 400, { kind: "none" }],
      // Scrolled down far enough: the text scrolls back so the hit sits just below the panel.
      ["in a long chapter", at(200), 900, 5000, 400, { kind: "scroll", by: 200 - 412 }],
      // Near the top of a long chapter: scrolled up above the panel cannot be (no room), so
      // the panel moves below the hit.
      ["at the top of a short chapter", at(200), 0, 0, 400, { kind: "panel-below", top: 232 }],
      // Low under a tall panel with no room below: the panel stands above the hit.
      ["low under a tall panel", at(690), 0, 0, 720, { kind: "panel-above", bottom: 800 - 678 }],
    ])("%s", (_what, hit, scrollTop, maxScrollTop, panelBottom, plan) => {
      expect(clearHitOfPanel(hit, { ...panel, bottom: panelBottom }, { ...editor, scrollTop, maxScrollTop }, 800)).toEqual(plan);
    });
  });

  it("every other language has its word for one and for many", () => {
    expect(replacementWord("de", 1)).toBe("Ersetzung");
    expect(replacementWord("de", 3)).toBe("Ersetzungen");
    expect(replacementWord("fr", 2)).toBe("remplacements");
    expect(replacementWord("en", 0)).toBe("replacements");
    expect(replacementWord("en", 1)).toBe("replacement");
  });
});

describe("the chapters a replace names apart", () => {
  // Every reason the replace gives, each with its own line (a reason missing here fails to build).
  const REASON_KEYS: Record<UnchangedReason, keyof typeof en> = {
    unreadable: "find.unchangedUnreadable",
    backup_failed: "find.unchangedBackupFailed",
    write_failed: "find.unchangedWriteFailed",
  };
  const REASONS = Object.keys(REASON_KEYS) as UnchangedReason[];
  const DICTIONARIES: Record<Locale, Readonly<Record<string, string>>> = { en, uk, de, es, fr, ja };
  const titleOf = (file: string) => `Title of ${file}`;

  it.each(LOCALES.map((l) => l.code))("in %s each reason has its own line, in that language", (code) => {
    const dict = DICTIONARIES[code];
    const lines = unchangedReport(
      code,
      REASONS.map((reason) => ({ file: `${reason}.md`, reason, error: `error of ${reason}` })),
      titleOf,
    );
    expect(lines).toHaveLength(REASONS.length + 1);
    REASONS.forEach((reason, i) => {
      const own = dict[REASON_KEYS[reason]];
      expect(own, `${code} lacks the ${reason} line`).toBeDefined();
      if (code !== "en") expect(own).not.toBe(en[REASON_KEYS[reason]]);
      expect(lines![i + 1]).toBe(fillPlaceholders(own, { title: titleOf(`${reason}.md`), error: `error of ${reason}` }));
      expect(lines![i + 1]).toContain(`Title of ${reason}.md`);
      expect(lines![i + 1]).toContain(`error of ${reason}`);
    });
    // No reason shows another reason's text.
    const texts = REASONS.map((reason) => dict[REASON_KEYS[reason]]);
    expect(new Set(texts).size).toBe(REASONS.length);
  });

  it("says nothing when every chapter was changed", () => {
    expect(unchangedReport("en", undefined, titleOf)).toBeNull();
    expect(unchangedReport("en", [], titleOf)).toBeNull();
  });

  it("names a chapter another program wrote to once, after the heading of those left, with its snapshot", () => {
    const lines = unchangedReport("en", [], titleOf, [
      { file: "kept.md", stamp: "20240131-235901", error: null },
      { file: "lost.md", stamp: null, error: "its text is in /b/chapters/lost.x.md.tmp (io: disk full)" },
    ]);
    expect(lines).toEqual([
      fillPlaceholders(en["find.unchangedChangedElsewhere"], { title: "Title of kept.md", error: "2024-01-31 23:59" }),
      fillPlaceholders(en["find.unchangedChangedElsewhere"], {
        title: "Title of lost.md",
        error: "its text is in /b/chapters/lost.x.md.tmp (io: disk full)",
      }),
    ]);
    // Beside chapters left as they were, the heading counts only those.
    const both = unchangedReport("en", [{ file: "a.md", reason: "unreadable", error: "e" }], titleOf, [
      { file: "kept.md", stamp: "20240131-235901", error: null },
    ]);
    expect(both).toHaveLength(3);
    expect(both![0]).toContain("1");
  });
});

describe("status texts", () => {
  const now = 1_800_000_000_000;
  it.each([
    ["idle", 1, null, 0, "1 unsaved", "1 unsaved file — click to save all"],
    ["idle", 3, null, 0, "3 unsaved", "3 unsaved files — click to save all"],
    ["saving", 1, null, 0, "saving...", "Saving..."],
    ["error", 1, null, 0, "save failed", "save failed"],
    ["saved", 0, now - 4999, 0, "saved locally", "Saved just now"],
    ["saved", 0, now - 12_000, 0, "saved locally", "Saved 12s ago"],
    ["saved", 0, now - 150_000, 0, "saved locally", "Saved 2m ago"],
    ["idle", 0, null, 0, "saved locally", "saved locally"],
  ] as const)("%s with %i unsaved", (state, unsaved, at, _x, label, tooltip) => {
    const s = saveIndicator("en", state, unsaved, at, now);
    expect([s.label, s.tooltip]).toEqual([label, tooltip]);
    expect(s.saveAll).toBe(state === "idle" && unsaved > 0);
  });

  it("goal falls back to the project goal when the day's is zero", () => {
    const today = localDateText(now);
    const settings = { goal_words: 400, lock_final_chapters: false };
    expect(dailyGoal({ days: { [today]: { words_written: 100, goal_words: 0, sessions: 1 } } }, settings, now)).toEqual({ today: 100, goal: 400, ratio: 0.25 });
    expect(dailyGoal({ days: { [today]: { words_written: 900, goal_words: 300, sessions: 1 } } }, settings, now)).toEqual({ today: 900, goal: 300, ratio: 1 });
    expect(dailyGoal({ days: { [today]: { words_written: 9, goal_words: 0, sessions: 1 } } }, { ...settings, goal_words: 0 }, now).ratio).toBe(0);
    expect(dailyGoal({ days: {} }, settings, now)).toEqual({ today: 0, goal: 400, ratio: 0 });
  });

  it.each([
    [99, "en", "<1 min"],
    [100, "en", "~1 min"],
    [251, "en", "~2 min"],
    [99, "ja", "1分未満"],
    [251, "de", "~2 Min."],
  ])("reading time of %i words in %s", (words, code, text) => {
    expect(readingTime(words, code)).toBe(text);
  });
});
