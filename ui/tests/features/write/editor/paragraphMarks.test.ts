import { EditorSelection, EditorState, type Range } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet, type PluginValue, type ViewPlugin } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  computeDialogue,
  computeEmphasis,
  computeParagraphCounts,
  computeThoughts,
  decorationPlugin,
  wholeParagraphs,
  type TextRange,
} from "../../../../src/features/write/editor/extensions";
import { AT_ONCE_LIMIT, SETTLE_MOST_MS, SETTLE_MS } from "../../../../src/features/write/editor/paragraphMarks";
import { SpellingVerdicts, spellingUnderlines } from "../../../../src/features/write/editor/spelling";
import { flush } from "../../../support/fakeBridge";

const views: EditorView[] = [];
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
  vi.useRealTimers();
});

type Compute = (state: EditorState, ranges: readonly TextRange[]) => Range<Decoration>[];

// Each compute, with the characters it was asked to read on every call.
function counted(compute: Compute) {
  const read: number[] = [];
  const fn: Compute = (state, ranges) => {
    read.push(ranges.reduce((n, r) => n + r.to - r.from, 0));
    return compute(state, ranges);
  };
  return { fn, read };
}

const COMPUTES: [string, Compute, ((s: EditorState, r: readonly TextRange[]) => TextRange[]) | undefined][] = [
  ["dialogue", computeDialogue, undefined],
  ["emphasis", computeEmphasis, undefined],
  ["thoughts", computeThoughts, undefined],
  ["paragraph counts", computeParagraphCounts, wholeParagraphs],
];

function marks(set: DecorationSet, doc: EditorState["doc"]): string[] {
  const out: string[] = [];
  for (const c = set.iter(); c.value; c.next()) {
    const mark = c.value.spec as { class?: string; widget?: { count?: number } };
    out.push(`${c.from}-${c.to}:${mark.class ?? ""}${mark.widget?.count ?? ""}:${doc.sliceString(c.from, c.to)}`);
  }
  return out;
}

// The marks worked out over the whole text at once.
const wholeMarks = (compute: Compute, state: EditorState) => marks(Decoration.set(compute(state, [{ from: 0, to: state.doc.length }]), true), state.doc);

const LONG = Array.from({ length: 1200 }, (_, i) => (i % 37 === 0 ? '"Keep on," she said, *so* softly' : "word")).join(" ") + ".";
const DOC = `Short *one* here.\n\n${LONG}\n\n"Last," she said.`;

function view(doc: string, plugin: ViewPlugin<PluginValue>, caret: number) {
  const v = new EditorView({
    state: EditorState.create({ doc, selection: EditorSelection.cursor(caret), extensions: [plugin] }),
    parent: document.body,
  });
  views.push(v);
  return v;
}

function typeKeys(v: EditorView, text: string) {
  for (const ch of text) {
    const at = v.state.selection.main.head;
    v.dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 }, userEvent: "input.type" });
  }
}

describe("marks kept paragraph by paragraph", () => {
  it.each(COMPUTES)("%s: a key in a long paragraph reads no paragraph; the typing at rest gives the marks of the whole text", (_n, compute, widen) => {
    vi.useFakeTimers();
    expect(LONG.length).toBeGreaterThan(AT_ONCE_LIMIT);
    const { fn, read } = counted(compute);
    const plugin = decorationPlugin(fn, undefined, widen);
    const v = view(DOC, plugin, DOC.indexOf(LONG) + 500);
    const of = () => marks((v.plugin(plugin) as unknown as { marks: { decorations: DecorationSet } }).marks.decorations, v.state.doc);
    read.length = 0;
    typeKeys(v, ' "now," *he* said ');
    // The keys moved the marks and read nothing.
    expect(read).toEqual([]);
    vi.advanceTimersByTime(SETTLE_MS);
    expect(read.length).toBe(1);
    expect(of()).toEqual(wholeMarks(compute, v.state));
    // A key in a short paragraph reads that paragraph alone, at once.
    read.length = 0;
    v.dispatch({ selection: { anchor: 10 } });
    typeKeys(v, ' "yes" *x* ');
    expect(Math.max(...read)).toBeLessThan(100);
    expect(of()).toEqual(wholeMarks(compute, v.state));
  });

  it("reads a long paragraph typed into without a rest at least every so often", () => {
    vi.useFakeTimers();
    const { fn, read } = counted(computeEmphasis);
    const plugin = decorationPlugin(fn);
    const v = view(DOC, plugin, DOC.indexOf(LONG) + 500);
    read.length = 0;
    for (let t = 0; t < SETTLE_MOST_MS + 100; t += 20) {
      typeKeys(v, "a");
      vi.advanceTimersByTime(20);
    }
    expect(read.length).toBeGreaterThanOrEqual(1);
  });

  it("a fence typed reads every paragraph on screen again", () => {
    const { fn, read } = counted(computeEmphasis);
    const plugin = decorationPlugin(fn);
    const doc = "One *a*.\n\nTwo *b*.\n\nThree *c*.";
    const v = view(doc, plugin, 8);
    read.length = 0;
    typeKeys(v, "\n```");
    expect(read[read.length - 1]).toBeGreaterThanOrEqual(v.state.doc.length - 1);
  });
});

describe("the underlines paragraph by paragraph", () => {
  it("judge only the words that were not known when the checker answers, and a long paragraph's once typing rests", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const asked: string[][] = [];
    const verdicts = new SpellingVerdicts(
      async (words) => {
        asked.push(words);
        return words.filter((w) => ["Zorblax", "wrold"].includes(w));
      },
      async () => undefined,
    );
    const doc = `Zorblax here.\n\n${LONG}\n\nThe wrold.`;
    const plugin = spellingUnderlines(() => verdicts);
    const v = view(doc, plugin as ViewPlugin<PluginValue>, doc.indexOf(LONG) + 500);
    await flush();
    const underlined = () => [...v.contentDOM.querySelectorAll(".cm-misspelled")].map((e) => e.textContent);
    expect(underlined()).toEqual(["Zorblax", "wrold"]);
    typeKeys(v, " Zorblax wrold ");
    await flush();
    // Known words in the long paragraph wait for the rest.
    expect(underlined()).toEqual(["Zorblax", "wrold"]);
    vi.advanceTimersByTime(SETTLE_MS);
    await flush();
    expect(underlined()).toEqual(["Zorblax", "Zorblax", "wrold", "wrold"]);
    expect(asked.flat().filter((w) => w === "Zorblax")).toHaveLength(1);
  });
});
