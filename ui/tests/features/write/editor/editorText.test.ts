import { undo } from "@codemirror/commands";
import { EditorSelection, EditorState, type Transaction } from "@codemirror/state";
import { Decoration, type DecorationSet } from "@codemirror/view";
import { describe, expect, it } from "vitest";
import {
  EMPHASIS_REACH,
  computeCalloutPrefixes,
  computeEmphasis,
  createChapterState,
  emphasisRanges,
  paragraphLineRanges,
  textDecorations,
} from "../../../../src/features/write/editor/extensions";
import { remoteChange, toggleBold, toggleItalic } from "../../../../src/features/write/editor/formatting";
import { buildCodexLinkLookup, calloutMarks, chapterEyebrow, emphasisMarks, thoughtMarks, type CodexLinkLookup } from "../../../../src/features/write/editor/textMarks";

const slots = (over: { smartQuotes?: boolean; readOnly?: boolean; lookup?: CodexLinkLookup } = {}) => ({
  behaviour: { smartQuotes: over.smartQuotes ?? true, typewriterScroll: false, readOnly: over.readOnly ?? false },
  header: null,
  lookup: over.lookup ?? new Map(),
});

function stateWith(doc: string, cursor = doc.length, over = {}) {
  const s = createChapterState(doc, slots(over));
  return s.update({ selection: EditorSelection.cursor(cursor) }).state;
}

/** Types text at the cursor as a keyboard would (user event "input.type"). */
function typeAt(state: EditorState, text: string, userEvent = "input.type", remote = false): EditorState {
  const pos = state.selection.main.head;
  return state.update({
    changes: { from: pos, insert: text },
    selection: EditorSelection.cursor(pos + text.length),
    userEvent,
    annotations: remote ? remoteChange.of(true) : [],
  }).state;
}

function run(cmd: typeof toggleBold, state: EditorState): EditorState {
  let next = state;
  const handled = cmd({ state, dispatch: (tr: Transaction) => (next = tr.state) });
  expect(handled).toBe(true);
  return next;
}

function classes(set: DecorationSet, state: EditorState) {
  const out: { text: string; cls: string }[] = [];
  set.between(0, state.doc.length, (from, to, deco) => {
    const cls = (deco.spec.class as string | undefined) ?? (deco.spec.widget ? "widget" : "");
    out.push({ text: state.sliceDoc(from, to), cls });
  });
  return out;
}

describe("smart quotes", () => {
  const cases: [string, string, string, string][] = [
    // name, text before the cursor, typed, expected inserted character
    ["start of text, double", "", '"', "\u201C"],
    ["after a space", "He said ", '"', "\u201C"],
    ["after an opening parenthesis", "(", '"', "\u201C"],
    ["after a bracket", "[", "'", "\u2018"],
    ["after an em dash", "word\u2014", '"', "\u201C"],
    ["after an en dash", "word\u2013", "'", "\u2018"],
    ["after a hyphen", "x-", '"', "\u201C"],
    ["at the start of a line", "first line\n", '"', "\u201C"],
    ["after a letter, double", "Hello", '"', "\u201D"],
    ["after a letter, single (apostrophe)", "don", "'", "\u2019"],
    ["start of text, single", "", "'", "\u2018"],
    ["after a full stop", "end.", '"', "\u201D"],
  ];
  it.each(cases)("%s", (_name, before, typed, expected) => {
    const next = typeAt(stateWith(before), typed);
    expect(next.doc.toString()).toBe(before + expected);
    expect(next.selection.main.head).toBe(before.length + 1);
  });

  it("leaves pasted, remote and longer insertions alone, and follows the setting", () => {
    expect(typeAt(stateWith("a "), '"', "input.paste").doc.toString()).toBe('a "');
    expect(typeAt(stateWith("a "), '"', "input.type", true).doc.toString()).toBe('a "');
    expect(typeAt(stateWith("a "), '"x"').doc.toString()).toBe('a "x"');
    expect(typeAt(stateWith("a ", 2, { smartQuotes: false }), '"').doc.toString()).toBe('a "');
  });

  it("converts every typed quote of a multi-cursor insertion by its own context", () => {
    const s = createChapterState("a b", slots());
    const tr = s.update({
      changes: [
        { from: 0, insert: '"' },
        { from: 1, insert: '"' },
      ],
      userEvent: "input.type",
    });
    expect(tr.state.doc.toString()).toBe("\u201Ca\u201D b");
  });
});

describe("format commands", () => {
  it("wraps the word at the cursor, keeps it selected, and unwraps it again", () => {
    const s = stateWith("a lovely day", 5);
    const bold = run(toggleBold, s);
    expect(bold.doc.toString()).toBe("a **lovely** day");
    const sel = bold.selection.main;
    expect(bold.sliceDoc(sel.from, sel.to)).toBe("lovely");
    const plain = run(toggleBold, bold);
    expect(plain.doc.toString()).toBe("a lovely day");
    expect(plain.sliceDoc(plain.selection.main.from, plain.selection.main.to)).toBe("lovely");
  });

  it("inserts four asterisks with the cursor between when no word is at the cursor", () => {
    const s = stateWith("a  b", 2);
    const next = run(toggleBold, s);
    expect(next.doc.toString()).toBe("a **** b");
    expect(next.selection.main.head).toBe(4);
  });

  it("counts apostrophes and non-Latin letters as part of the word", () => {
    expect(run(toggleItalic, stateWith("it’s über", 2)).doc.toString()).toBe("*it’s* über");
    expect(run(toggleItalic, stateWith("it’s über", 7)).doc.toString()).toBe("it’s *über*");
  });

  it("handles several ranges in one transaction tagged as formatting", () => {
    let s = createChapterState("one two three", slots());
    s = s.update({ selection: EditorSelection.create([EditorSelection.range(0, 3), EditorSelection.range(8, 13)]) }).state;
    let tr: Transaction | null = null;
    toggleBold({ state: s, dispatch: (t: Transaction) => (tr = t) });
    const t = tr as unknown as Transaction;
    expect(t.isUserEvent("input.format")).toBe(true);
    expect(t.state.doc.toString()).toBe("**one** two **three**");
    expect(t.state.selection.ranges.map((r) => t.state.sliceDoc(r.from, r.to))).toEqual(["one", "three"]);
  });

  it("undoes a wrap in one step", () => {
    const s = run(toggleBold, stateWith("a word", 3));
    let undone = s;
    undo({ state: s, dispatch: (tr: Transaction) => (undone = tr.state) });
    expect(undone.doc.toString()).toBe("a word");
  });
});

describe("emphasis, dialogue, thoughts and callouts", () => {
  it("marks markers, bold and italic on one line", () => {
    const text = "a **bold** and *soft* end";
    const marks = emphasisMarks(text, 0).map((m) => [text.slice(m.from, m.to), m.cls]);
    expect(marks).toEqual([
      ["**", "cm-md-marker"],
      ["bold", "cm-md-bold"],
      ["**", "cm-md-marker"],
      ["*", "cm-md-marker"],
      ["soft", "cm-md-italic"],
      ["*", "cm-md-marker"],
    ]);
  });

  it.each([
    ["inline code", "see `**not** *this*` here"],
    ["a wikilink", "see [[**Not** *this*]] here"],
  ])("draws no emphasis inside %s", (_n, text) => {
    expect(emphasisMarks(text, 0)).toEqual([]);
  });

  it("marks the backslash of an escape like the other marks, and the escaped character is no mark", () => {
    const text = "2 \\* 3 and snake\\_case, *a \\* b*\n\\# not a heading, C:\\dir";
    const marks = emphasisMarks(text, 10).map((m) => [text.slice(m.from - 10, m.to - 10), m.cls]);
    expect(marks).toEqual([
      ["\\", "cm-md-marker"],
      ["\\", "cm-md-marker"],
      ["*", "cm-md-marker"],
      ["a \\* b", "cm-md-italic"],
      ["\\", "cm-md-marker"],
      ["*", "cm-md-marker"],
      ["\\", "cm-md-marker"],
    ]);
  });

  it("underscores need word boundaries; bold spans may cross lines", () => {
    const cls = (t: string) => emphasisMarks(t, 0).map((m) => m.cls);
    expect(cls("snake_case_name")).toEqual([]);
    expect(cls("an _aside_ here")).toEqual(["cm-md-marker", "cm-md-italic", "cm-md-marker"]);
    expect(cls("**one\ntwo**")).toEqual(["cm-md-marker", "cm-md-bold", "cm-md-marker"]);
    expect(cls("* not italic *")).toEqual([]);
  });

  // Each case: the text, its emphasis marks as [text, class], and its thoughts.
  it.each<[string, string, [string, string][], string[]]>([
    [
      "bold and italic pair as a Markdown reader pairs them",
      "The **bell** rang and *still* she heard",
      [["**", "cm-md-marker"], ["bell", "cm-md-bold"], ["**", "cm-md-marker"], ["*", "cm-md-marker"], ["still", "cm-md-italic"], ["*", "cm-md-marker"]],
      ["*still*"],
    ],
    ["a scene break takes no emphasis", "Before.\n\n* * *\n\nAfter *soft*.", [["*", "cm-md-marker"], ["soft", "cm-md-italic"], ["*", "cm-md-marker"]], ["*soft*"]],
    ["a scene break between lines ends the paragraph", "she *ran*\n***\nnext* day", [["*", "cm-md-marker"], ["ran", "cm-md-italic"], ["*", "cm-md-marker"]], ["*ran*"]],
    ["an unclosed bold leaves the italic", "**unclosed *soft*", [["*", "cm-md-marker"], ["soft", "cm-md-italic"], ["*", "cm-md-marker"]], ["*soft*"]],
    ["asterisks between spaces", "2 * 3 * 4", [], []],
    ["escaped asterisks take no emphasis; only their backslashes are marks", "\\*plain\\*", [["\\", "cm-md-marker"], ["\\", "cm-md-marker"]], []],
    ["underscores are italic, never thoughts", "an _aside_ here", [["_", "cm-md-marker"], ["aside", "cm-md-italic"], ["_", "cm-md-marker"]], []],
    [
      "bold inside italic",
      "*a **b** c*",
      [["*", "cm-md-marker"], ["a **b** c", "cm-md-italic"], ["**", "cm-md-marker"], ["b", "cm-md-bold"], ["**", "cm-md-marker"], ["*", "cm-md-marker"]],
      ["*a **b** c*"],
    ],
    ["a wikilink keeps its asterisks", "see [[*x*]] and *y*", [["*", "cm-md-marker"], ["y", "cm-md-italic"], ["*", "cm-md-marker"]], ["*y*"]],
  ])("%s", (_name, text, emphasis, thoughts) => {
    expect(emphasisMarks(text, 0).map((m) => [text.slice(m.from, m.to), m.cls])).toEqual(emphasis);
    expect(thoughtMarks(text, 0).map((m) => text.slice(m.from, m.to))).toEqual(thoughts);
  });

  it("draws a scene break and a bold word of a whole state without thoughts or emphasis in between", () => {
    const s = createChapterState("The **bell** rang.\n\n* * *\n\nShe *heard* it.", slots());
    const found = classes(textDecorations(s), s)
      .filter((f) => f.cls.startsWith("cm-md") || f.cls === "cm-thought")
      .map((f) => `${f.text} ${f.cls}`);
    expect(found.sort()).toEqual(
      ["** cm-md-marker", "bell cm-md-bold", "** cm-md-marker", "*heard* cm-thought", "* cm-md-marker", "heard cm-md-italic", "* cm-md-marker"].sort(),
    );
  });

  it("follows edits paragraph by paragraph and keeps a fenced block whole across blank lines", () => {
    const all = (st: EditorState) => classes(Decoration.set(computeEmphasis(st, [{ from: 0, to: st.doc.length }]), true), st);
    let s = createChapterState("One *soft* word.\n\nTwo *more* words.", slots());
    expect(all(s).filter((f) => f.cls === "cm-md-italic").map((f) => f.text)).toEqual(["soft", "more"]);
    const closing = s.doc.toString().lastIndexOf("*");
    s = s.update({ changes: { from: closing, to: closing + 1 } }).state;
    expect(all(s).filter((f) => f.cls === "cm-md-italic").map((f) => f.text)).toEqual(["soft"]);
    const fenced = createChapterState("```\n*code*\n\n*still code*\n```\n\nAfter *that*.", slots());
    expect(all(fenced).filter((f) => f.cls === "cm-md-italic").map((f) => f.text)).toEqual(["that"]);
  });

  it("parses a paragraph cut by the visible range whole, and no further than the reach", () => {
    const doc = "Intro.\n\n**bold\nacross** lines\n\nTail.";
    const s = createChapterState(doc, slots());
    const second = s.doc.line(4);
    const found = classes(Decoration.set(computeEmphasis(s, [{ from: second.from, to: s.doc.length }]), true), s);
    expect(found).toContainEqual({ text: "bold\nacross", cls: "cm-md-bold" });
    expect(emphasisRanges(s, [{ from: second.from, to: second.to }])).toEqual([{ from: s.doc.line(3).from, to: second.to }]);

    // A chapter without blank lines is not parsed whole for a range in its middle.
    const lines = Array.from({ length: 400 }, (_, i) => `line ${i} of a long run of prose without a blank line`);
    const long = createChapterState(lines.join("\n"), slots());
    const mid = long.doc.line(200);
    const [r] = emphasisRanges(long, [{ from: mid.from, to: mid.to }]);
    expect(r.from).toBeGreaterThan(0);
    expect(r.to).toBeLessThan(long.doc.length);
    expect(mid.from - r.from).toBeLessThanOrEqual(EMPHASIS_REACH);
    expect(r.to - mid.to).toBeLessThanOrEqual(EMPHASIS_REACH + 60);
  });

  it("decorates a whole state: dialogue, thoughts, emphasis and counts", () => {
    const s = createChapterState('She said "hi" and *thought*.', slots());
    const found = classes(textDecorations(s), s);
    expect(found).toContainEqual({ text: '"hi"', cls: "cm-dialogue" });
    expect(found).toContainEqual({ text: "*thought*", cls: "cm-thought" });
    expect(found).toContainEqual({ text: "thought", cls: "cm-md-italic" });
    expect(found.filter((f) => f.cls === "widget")).toHaveLength(1);
  });

  it.each([
    ["> TODO: fix this", "TODO"],
    ["> todo: lower case", "todo"],
    [">  NOTE: two spaces", "NOTE"],
    ["  > FIXME: indented", "FIXME"],
  ])("draws %j as a callout", (line, keyword) => {
    const [c] = calloutMarks([line], 10);
    expect(c.lineFrom).toBe(10);
    expect(line.slice(c.label[0] - 10, c.label[1] - 10)).toBe(keyword);
    expect(line.slice(c.colon[0] - 10, c.colon[1] - 10)).toBe(":");
    expect(line.slice(c.prefix[0] - 10, c.prefix[1] - 10).trim()).toBe(">");
  });

  it("is not a callout without the space after > or the colon", () => {
    expect(calloutMarks([">TODO: x", "> TODO x", "TODO: x"], 0)).toEqual([]);
  });

  it("gives the callout line its class in the state's decorations", () => {
    const s = createChapterState("text\n> NOTE: check", slots());
    const found = classes(textDecorations(s), s);
    expect(found).toContainEqual({ text: "", cls: "cm-todo-callout" });
    expect(found).toContainEqual({ text: "NOTE", cls: "cm-todo-label" });
  });

  it("takes exactly the hidden \"> \" of each callout out of the drawn text", () => {
    const doc = "> TODO: one\nplain > NOTE: not at the start\n  >  fixme: indented\n> x";
    const s = createChapterState(doc, slots());
    const replaced: string[] = [];
    const set = Decoration.set(computeCalloutPrefixes(s, [{ from: 0, to: s.doc.length }]), true);
    set.between(0, s.doc.length, (from, to, deco) => {
      expect(deco.spec.widget).toBeUndefined();
      expect(deco.point).toBe(true);
      replaced.push(`${s.doc.lineAt(from).number}:${s.sliceDoc(from, to)}`);
    });
    expect(replaced).toEqual(["1:> ", "3:>  "]);
  });
});

describe("paragraph counts", () => {
  function counts(doc: string) {
    const s = createChapterState(doc, slots());
    const out: { at: number; label: string }[] = [];
    textDecorations(s).between(0, s.doc.length, (from, _to, deco) => {
      const w = deco.spec.widget as { toDOM?: () => HTMLElement } | undefined;
      if (w?.toDOM) out.push({ at: s.doc.lineAt(from).number, label: w.toDOM().textContent ?? "" });
    });
    return out;
  }

  it("counts a three-line paragraph after its last line, singular for one word, nothing for blank ones", () => {
    const doc = "one two three four\nfive six seven eight\nnine ten eleven twelve\n\nAlone\n\n   \n";
    expect(counts(doc)).toEqual([
      { at: 3, label: " · 12 words" },
      { at: 5, label: " · 1 word" },
    ]);
  });

  it("widens a visible range cut inside a paragraph to the whole paragraph", () => {
    const s = createChapterState("a\nb\nc\n\nd", slots());
    expect(paragraphLineRanges(s, [{ from: 2, to: 3 }])).toEqual([[1, 3]]);
  });
});

describe("wikilinks", () => {
  const entries = [
    { id: "anna", kind: "character", name: "Anna Petrova", aliases: ["Annie", "Boss"] },
    { id: "boss", kind: "character", name: "Boss", aliases: [] },
    { id: "city", kind: "place", name: "  Old Town ", aliases: ["annie"] },
  ];
  const lookup = buildCodexLinkLookup(entries);

  it("builds names before aliases, first alias keeps its key", () => {
    expect(lookup.get("boss")?.id).toBe("boss");
    expect(lookup.get("annie")?.id).toBe("anna");
    expect(lookup.get("old town")?.id).toBe("city");
  });

  it("resolves by name or alias after trimming and lower-casing, by target when labelled", () => {
    const s = createChapterState("[[ annie ]] met [[Boss|the boss]] in [[Nowhere]].", slots({ lookup }));
    const found: { text: string; cls: string; id?: string }[] = [];
    textDecorations(s).between(0, s.doc.length, (from, to, deco) => {
      const cls = deco.spec.class as string;
      if (cls?.startsWith("cm-wikilink")) found.push({ text: s.sliceDoc(from, to), cls, id: deco.spec.attributes?.["data-codex-id"] });
    });
    expect(found).toEqual([
      { text: "[[ annie ]]", cls: "cm-wikilink", id: "anna" },
      { text: "[[Boss|the boss]]", cls: "cm-wikilink", id: "boss" },
      { text: "[[Nowhere]]", cls: "cm-wikilink-unresolved", id: undefined },
    ]);
  });
});

describe("chapter header", () => {
  it.each([
    [1, "en", "Chapter One"],
    [12, "en", "Chapter Twelve"],
    [13, "en", "Chapter 13"],
    [undefined, "en", null],
    [3, "ja", "第三章"],
    [13, "ja", "第13章"],
    [5, "de", "Kapitel Fünf"],
  ])("eyebrow of index %s in %s", (index, code, text) => {
    expect(chapterEyebrow(index, code)).toBe(text);
  });
});
