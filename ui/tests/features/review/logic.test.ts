import { describe, expect, it } from "vitest";
import { codexProposals, exactCodexMatch } from "../../../src/common/chips/codexRefs";
import { confidenceTitle } from "../../../src/common/chips/confidence";
import type { CodexEntry } from "../../../src/base/types";
import { mergeMentionHits, mentionTerms } from "../../../src/features/review/codexMentions";
import { lineDiff, snapshotRowLabels, stampLabel } from "../../../src/features/review/lineDiff";
import { metadataPatch, workingCopyOf } from "../../../src/features/review/RevisionPanel";
import {
  lineOfPosition,
  noteAge,
  noteQuote,
  quoteForAssistant,
  readingMinutes,
  timesWord,
  todoMarkers,
  todoTag,
} from "../../../src/features/review/revisionLogic";
import { visibleInspectorTabs } from "../../../src/features/review/InspectorPanel";
import { chapter } from "../../support/reset";
import { de } from "../../../src/i18n/de";
import { ja } from "../../../src/i18n/ja";
import { uk } from "../../../src/i18n/uk";
import { registerDictionary } from "../../../src/i18n/translate";

const lines = (n: number, prefix = "line") => Array.from({ length: n }, (_, i) => `${prefix} ${i}`);

describe("lineDiff", () => {
  it("equal texts are all same", () => {
    const text = lines(50).join("\n");
    const d = lineDiff(text, text);
    expect(d).toHaveLength(50);
    expect(d.every((l) => l.kind === "same")).toBe(true);
  });

  it("one changed line in 1,000 is one del followed by one add, the rest same", () => {
    const old = lines(1000);
    const now = [...old];
    now[500] = "changed";
    const d = lineDiff(old.join("\n"), now.join("\n"));
    expect(d).toHaveLength(1001);
    expect(d.slice(0, 500).every((l) => l.kind === "same")).toBe(true);
    expect(d[500]).toEqual({ kind: "del", text: "line 500" });
    expect(d[501]).toEqual({ kind: "add", text: "changed" });
    expect(d.slice(502).every((l) => l.kind === "same")).toBe(true);
  });

  it("a middle of 600 x 500 over the cell limit is all del then all add, however alike", () => {
    const old = ["top", ...lines(600, "x"), "bottom"];
    const now = ["top", ...lines(500, "x").reverse(), "bottom"];
    const d = lineDiff(old.join("\n"), now.join("\n"));
    expect(d[0]).toEqual({ kind: "same", text: "top" });
    const middle = d.slice(1, -1);
    expect(middle.slice(0, 600).every((l) => l.kind === "del")).toBe(true);
    expect(middle.slice(600).every((l) => l.kind === "add")).toBe(true);
    expect(middle).toHaveLength(1100);
    expect(d.at(-1)).toEqual({ kind: "same", text: "bottom" });
  });

  it("the limit counts the middle only, and a smaller limit forces the block form", () => {
    const common = lines(1000, "c");
    const old = [...common, "a", "b", ...common];
    const now = [...common, "b", "c", ...common];
    expect(lineDiff(old.join("\n"), now.join("\n"), 4).slice(1000, -1000)).toEqual([
      { kind: "del", text: "a" },
      { kind: "same", text: "b" },
      { kind: "add", text: "c" },
    ]);
    expect(lineDiff(old.join("\n"), now.join("\n"), 3).slice(1000, -1000)).toEqual([
      { kind: "del", text: "a" },
      { kind: "del", text: "b" },
      { kind: "add", text: "b" },
      { kind: "add", text: "c" },
    ]);
  });

  it("ties go to del first", () => {
    expect(lineDiff("a\nx", "b\nx")).toEqual([
      { kind: "del", text: "a" },
      { kind: "add", text: "b" },
      { kind: "same", text: "x" },
    ]);
  });

  it("trailing common lines never reach into the leading ones", () => {
    // "a a" against "a": one leading line in common; the trailing count may not reuse it.
    expect(lineDiff("a\na", "a")).toEqual([
      { kind: "same", text: "a" },
      { kind: "del", text: "a" },
    ]);
    expect(lineDiff("a", "a\na")).toEqual([
      { kind: "same", text: "a" },
      { kind: "add", text: "a" },
    ]);
  });

  it("matches the plain table walk on random texts with repeated lines", () => {
    // The walk exactly as described: full table over the middle, ties to del.
    const reference = (oldText: string, newText: string) => {
      const a = oldText.split("\n");
      const b = newText.split("\n");
      let p = 0;
      while (p < a.length && p < b.length && a[p] === b[p]) p++;
      let ea = a.length;
      let eb = b.length;
      while (ea > p && eb > p && a[ea - 1] === b[eb - 1]) (ea--, eb--);
      const x = a.slice(p, ea);
      const y = b.slice(p, eb);
      const c = Array.from({ length: x.length + 1 }, () => new Array<number>(y.length + 1).fill(0));
      for (let i = x.length - 1; i >= 0; i--)
        for (let j = y.length - 1; j >= 0; j--) c[i][j] = x[i] === y[j] ? c[i + 1][j + 1] + 1 : Math.max(c[i + 1][j], c[i][j + 1]);
      const out: { kind: string; text: string }[] = a.slice(0, p).map((text) => ({ kind: "same", text }));
      let i = 0;
      let j = 0;
      while (i < x.length && j < y.length) {
        if (x[i] === y[j]) (out.push({ kind: "same", text: x[i] }), i++, j++);
        else if (c[i + 1][j] >= c[i][j + 1]) out.push({ kind: "del", text: x[i++] });
        else out.push({ kind: "add", text: y[j++] });
      }
      while (i < x.length) out.push({ kind: "del", text: x[i++] });
      while (j < y.length) out.push({ kind: "add", text: y[j++] });
      return [...out, ...a.slice(ea).map((text) => ({ kind: "same", text }))];
    };
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
    const text = (len: number, alphabet: number) => Array.from({ length: len }, () => `l${rand(alphabet)}`).join("\n");
    for (let round = 0; round < 300; round++) {
      const alphabet = 1 + rand(12);
      const oldText = text(rand(25), alphabet);
      const newText = text(rand(25), alphabet + rand(6));
      expect(lineDiff(oldText, newText)).toEqual(reference(oldText, newText));
    }
  });

  it("an empty text is one empty line", () => {
    expect(lineDiff("", "x")).toEqual([
      { kind: "del", text: "" },
      { kind: "add", text: "x" },
    ]);
  });
});

describe("stampLabel", () => {
  it.each([
    ["20240131-235959", "2024-01-31 23:59"],
    ["20240131-235959-02", "2024-01-31 23:59"],
    ["20240131-235959-2", "20240131-235959-2"],
    ["20240131-23595", "20240131-23595"],
    ["2024013123595x", "2024013123595x"],
    ["20240131_235959", "20240131_235959"],
    ["", ""],
  ])("%s → %s", (stamp, label) => expect(stampLabel(stamp)).toBe(label));
});

describe("snapshotRowLabels", () => {
  it("gives the time to the second, the order within a second and why each was kept", () => {
    const stamps = ["20240131-235959-03", "20240131-235959-02", "20240131-235959", "20240131-235945", "20240131-235940", "20240131-235000", "odd"];
    const replaced = (stamp: string) => (stamp === "20240131-235959-02" ? "replace" : null);
    expect(snapshotRowLabels(stamps, replaced)).toEqual([
      { time: "2024-01-31 23:59:59", order: 3, kept: "change" },
      { time: "2024-01-31 23:59:59", order: 2, kept: "replace" },
      // 14 s after the one before it: a save's own snapshot, as far as the list tells.
      { time: "2024-01-31 23:59:59", order: 1, kept: null },
      // 5 s after the one before it: no save takes a snapshot that soon.
      { time: "2024-01-31 23:59:45", order: null, kept: "change" },
      { time: "2024-01-31 23:59:40", order: null, kept: null },
      { time: "2024-01-31 23:50:00", order: null, kept: null },
      { time: "odd", order: null, kept: null },
    ]);
  });
});

describe("noteAge with an injected clock", () => {
  const base = Date.parse("2025-06-01T12:00:00.000Z");
  const ago = (seconds: number) => noteAge(new Date(base - seconds * 1000).toISOString(), base);
  it.each([
    [0, "just now"],
    [44, "just now"],
    [45, "0m ago"],
    [60, "1m ago"],
    [59 * 60 + 59, "59m ago"],
    [3600, "1h ago"],
    [23 * 3600, "23h ago"],
    [24 * 3600, "1 day ago"],
    [6 * 86400, "6 days ago"],
    [7 * 86400, "1w ago"],
    [34 * 86400, "4w ago"],
    [35 * 86400, "1mo ago"],
    [359 * 86400, "11mo ago"],
    [364 * 86400, "0y ago"],
    [400 * 86400, "1y ago"],
  ])("%i s → %s", (s, text) => expect(ago(s)).toBe(text));
  it("a future time is just now and an unparsable one is empty", () => {
    expect(noteAge(new Date(base + 60_000).toISOString(), base)).toBe("just now");
    expect(noteAge("yesterday-ish", base)).toBe("");
  });
  it.each([
    ["de", 24 * 3600, "vor 1 Tag"],
    ["de", 3 * 86400, "vor 3 Tagen"],
    ["uk", 2 * 86400, "2 дн. тому"],
    ["ja", 90, "1分前"],
  ] as const)("in %s, %i s → %s", (locale, s, text) => {
    registerDictionary(locale, { de, uk, ja }[locale]);
    expect(noteAge(new Date(base - s * 1000).toISOString(), base, locale)).toBe(text);
  });
});

describe("TODO markers", () => {
  it.each([
    ["TODO: fix the ending", true],
    ["something fixme - later", true],
    ["  NOTE check the date", true],
    ["She had TODOs everywhere.", false],
    ["The last word is NOTE", false],
    ["todo-list", true],
    ["NOTED that", false],
    // A marker word before white space only in capitals; in any case before a colon or hyphen.
    ["a single note that rolled", false],
    ["Todo this later", false],
    ["I have nothing to note.", false],
    ["NOTE this", true],
    ["FIXME\tthe tabs", true],
    ["note: this", true],
    ["Note : spaced colon", true],
    ["fixme - this", true],
    ["todo:", true],
  ])("%s is a marker: %s", (line, marker) => expect(todoMarkers("a.md", "A", line).length === 1).toBe(marker));

  it("lines split at LF with an optional CR, numbered from 1, trimmed", () => {
    const text = "one\r\n  TODO: two  \r\nthree\nFIXME: four";
    expect(todoMarkers("a.md", "A", text)).toEqual([
      { file: "a.md", title: "A", line: 2, text: "TODO: two" },
      { file: "a.md", title: "A", line: 4, text: "FIXME: four" },
    ]);
  });

  it("the tag is the first marker word, upper-cased", () => {
    expect(todoTag("fixme: and TODO")).toBe("FIXME");
    expect(todoTag("note- x")).toBe("NOTE");
    expect(todoTag("nothing")).toBe("TODO");
  });
});

describe("revision texts", () => {
  it.each([
    [1, "раз"],
    [3, "рази"],
    [11, "разів"],
    [21, "раз"],
    [12, "разів"],
    [22, "рази"],
  ])("uk %i → %s", (count, word) => expect(timesWord("uk", count)).toBe(word));

  it.each([
    ["en", 1, "time"],
    ["en", 3, "times"],
    ["de", 3, "Mal"],
    ["es", 1, "vez"],
    ["es", 2, "veces"],
    ["ja", 11, "回"],
  ])("every other language says its own one and many: %s %i → %s", (code, count, word) => {
    expect(timesWord(code, count)).toBe(word);
  });

  it.each([
    [99, 0],
    [100, 1],
    [250, 1],
    [251, 2],
  ])("reading time of %i words is %i min", (words, minutes) => expect(readingMinutes(words)).toBe(minutes));

  it("confidenceTitle", () => {
    expect(confidenceTitle(0.724)).toBe(
      "72% AI confidence: how sure the extraction model is that this chapter belongs to this thread. Suggestions below 55% are filtered out.",
    );
  });

  it("a note's quote is 240 units and never splits a surrogate pair", () => {
    const plain = "x".repeat(300);
    expect(noteQuote(plain)).toBe("x".repeat(240));
    const emoji = "x".repeat(239) + "😀" + "tail";
    const q = noteQuote(emoji);
    expect(q).toBe("x".repeat(239));
    expect(q.includes("\uFFFD")).toBe(false);
    expect(noteQuote("x".repeat(238) + "😀" + "y")).toBe("x".repeat(238) + "😀");
  });

  it("the assistant quotation prefixes every line", () => {
    expect(quoteForAssistant("a\nb")).toBe("> a\n> b\n\n");
  });

  it("line of a position", () => {
    expect(lineOfPosition("ab\ncd\nef", 0)).toBe(1);
    expect(lineOfPosition("ab\ncd\nef", 3)).toBe(2);
    expect(lineOfPosition("ab\ncd\nef", 8)).toBe(3);
    expect(lineOfPosition("ab", 9)).toBeNull();
  });
});

describe("the save patch", () => {
  it("a cleared tension is sent as clear_tension without tension; empty beat and date clear them", () => {
    const c = { ...chapter("a.md"), tension: 7, beat: "catalyst", story_date: "2020-01-01", depth: 0 };
    const w = { ...workingCopyOf(c), tension: null, beat: "", story_date: "" };
    const patch = metadataPatch(w);
    expect(patch.clear_tension).toBe(true);
    expect("tension" in patch).toBe(false);
    expect(patch.beat).toBe("");
    expect(patch.story_date).toBe("");
    expect(metadataPatch(workingCopyOf(c))).toMatchObject({ tension: 7 });
    expect("clear_tension" in metadataPatch(workingCopyOf(c))).toBe(false);
  });
});

const entry = (id: string, name: string, kind = "character", aliases: string[] = []): CodexEntry => ({ id, name, kind, aliases, tags: [] });

describe("codex proposals", () => {
  it("8 matches give the best 6, by score, ties in store order", () => {
    const entries = [
      entry("1", "Annabel"), // starts: 12
      entry("2", "Hannah"), // contains: 5
      entry("3", "Ann"), // equals: 20
      entry("4", "Zed", "character", ["Anna Z"]), // alias starts: 9
      entry("5", "Bob", "character", ["Joanne"]), // alias contains: 3
      entry("6", "Anne"), // starts: 12
      entry("7", "Joann"), // contains: 5
      entry("8", "Ann Place", "place"), // starts: 12
      entry("9", "Ann lore", "note"), // kind not allowed
    ];
    expect(codexProposals(" ANN ", entries).map((e) => e.id)).toEqual(["3", "1", "6", "8", "4", "2"]);
    expect(codexProposals("ann", entries, ["character"]).map((e) => e.id)).toEqual(["3", "1", "6", "4", "2", "7"]);
    expect(codexProposals("  ", entries)).toEqual([]);
  });

  it("an exact match is a name or alias of an allowed kind, any case", () => {
    const entries = [entry("1", "Samuel Cooper", "character", ["Sam"]), entry("2", "Harbor", "place")];
    expect(exactCodexMatch("sam", entries)?.id).toBe("1");
    expect(exactCodexMatch("harbor", entries, ["character"])).toBeNull();
    expect(exactCodexMatch("", entries)).toBeNull();
  });
});

describe("mentions", () => {
  it("terms are trimmed and empty ones dropped; hits merge on file, line and start", () => {
    expect(mentionTerms(" Sam Cooper ", ["Sam", " "])).toEqual(["Sam Cooper", "Sam"]);
    const hit = (file: string, line: number, start: number) => ({ file, line, col: 0, match_start: start, match_end: start + 3, preview: "" });
    const merged = mergeMentionHits([
      [hit("b.md", 1, 10), hit("a.md", 2, 30)],
      [hit("a.md", 2, 30), hit("a.md", 1, 5), hit("a.md", 2, 20)],
    ]);
    expect(merged.map((h) => `${h.file}:${h.line}:${h.match_start}`)).toEqual(["a.md:1:5", "a.md:2:20", "a.md:2:30", "b.md:1:10"]);
  });
});

describe("inspector tabs", () => {
  it.each([
    [{ showRevision: false, showAi: false, showHistory: false, codexPeekId: null }, []],
    [{ showRevision: false, showAi: false, showHistory: false, codexPeekId: "c1" }, ["codex"]],
    [{ showRevision: true, showAi: true, showHistory: true, codexPeekId: "c1" }, ["revision", "ai", "history", "codex"]],
    [{ showRevision: false, showAi: true, showHistory: true, codexPeekId: null }, ["ai", "history"]],
  ])("%o → %o", (v, tabs) => expect(visibleInspectorTabs(v)).toEqual(tabs));
});
