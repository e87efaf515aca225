import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createChapterState } from "../../../../src/features/write/editor/extensions";
import { SpellingVerdicts, keptParagraphWords, programVerdicts, spellableWords, spellingUnderlines, wordsInRanges } from "../../../../src/features/write/editor/spelling";
import { flush, installBridge } from "../../../support/fakeBridge";

describe("the words a chapter's spelling is checked in", () => {
  it.each([
    ["heading marks", "# Zorblax came", ["Zorblax", "came"]],
    ["emphasis marks", "The **bold** and _emph_ and __strong__ here", ["The", "bold", "and", "emph", "and", "strong", "here"]],
    ["a link's target and title", 'See [the wrold](https://exmaple.com/qwzrt "Ttile") now', ["See", "the", "wrold", "now"]],
    ["a reference definition", "[qwzrt]: https://exmaple.com/qwzrt", []],
    ["code spans and HTML comments", "Code `fooBar qwx` and <!-- tdo note --> end", ["Code", "and", "end"]],
    ["HTML tags but not the text between", '<span class="qwzrt">Wrod</span>', ["Wrod"]],
    ["bare addresses", "Visit https://qwzrt.example/xyz or www.qwzrt.com or mail a.b@qwzrt.org today", ["Visit", "or", "or", "mail", "today"]],
    ["autolinks", "At <https://qwzrt.example> now", ["At", "now"]],
    ["wikilinks", "Met [[Zorblax|Zorb]] there", ["Met", "there"]],
    ["quote and list marks", "> TODO: fix thsi\n\n- item wrod", ["TODO", "fix", "thsi", "item", "wrod"]],
    ["fenced and indented code", "```\nqwzrt code\n```\n\n    indented qwzrt", []],
    ["numbers and identifiers", "In 1984 the snake_case x86 don\u2019t it's", ["In", "the", "don\u2019t", "it's"]],
    ["scripts written without spaces", "Zorblax \u6771\u4eac\u3078\u884c\u304f then", ["Zorblax", "then"]],
    ["escapes and entities", "\\*Wrod\\* &amp; &qwzrt;", ["Wrod"]],
  ])("leaves out %s", (_name, text, words) => {
    expect(spellableWords(text).map((w) => w.word)).toEqual(words);
  });

  it("gives document positions of the words", () => {
    const text = "Zorblax met **Mira**";
    expect(spellableWords(text, 100)).toEqual([
      { from: 100, to: 107, word: "Zorblax" },
      { from: 108, to: 111, word: "met" },
      { from: 114, to: 118, word: "Mira" },
    ]);
  });

  it("reads whole paragraphs around the ranges, and a fence across its blank lines", () => {
    const doc = "First **bold\nstill** bold.\n\n```\ncode one\n\ncode two\n```\n\nLast wrod";
    const state = EditorState.create({ doc });
    const all = wordsInRanges(state, [{ from: 0, to: doc.length }]).map((w) => w.word);
    expect(all).toEqual(["First", "bold", "still", "bold", "Last", "wrod"]);
    // A range inside the second line of the first paragraph reads the paragraph from its start.
    const second = doc.indexOf("still");
    expect(wordsInRanges(state, [{ from: second, to: second + 2 }]).map((w) => [w.word, doc.slice(w.from, w.to)])).toEqual([
      ["First", "First"],
      ["bold", "bold"],
      ["still", "still"],
      ["bold", "bold"],
    ]);
  });
});

const views: EditorView[] = [];
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
  vi.useRealTimers();
});

/** A checker that knows a few misspellings, and records what it was asked and told. */
function checker(wrong: string[]) {
  const asked: string[][] = [];
  const accepted: string[] = [];
  const verdicts = new SpellingVerdicts(
    async (words) => {
      asked.push(words);
      return words.filter((w) => wrong.includes(w));
    },
    async (word) => {
      accepted.push(word);
    },
  );
  return { verdicts, asked, accepted };
}

function editor(doc: string, verdicts: SpellingVerdicts, caret = doc.length) {
  const state = EditorState.create({ doc, selection: EditorSelection.cursor(caret), extensions: [spellingUnderlines(() => verdicts)] });
  const view = new EditorView({ state, parent: document.body });
  views.push(view);
  return view;
}

const underlined = (view: EditorView) => [...view.contentDOM.querySelectorAll(".cm-misspelled")].map((e) => e.textContent);

describe("the underlines", () => {
  it("mark the misspelled words of text opened, once the checker has answered, and only those", async () => {
    const { verdicts, asked } = checker(["Zorblax", "wrold", "qwzrt", "Ttile"]);
    const view = editor('Zorblax saw the wrold at [a site](https://qwzrt.example "Ttile").\n', verdicts, 0);
    expect(underlined(view)).toEqual([]);
    await flush();
    expect(underlined(view)).toEqual(["Zorblax", "wrold"]);
    // The web view's checker is on for the underlined words alone, for its menu.
    for (const e of view.contentDOM.querySelectorAll(".cm-misspelled")) expect(e.getAttribute("spellcheck")).toBe("true");
    // Each word is asked once, even when it comes back.
    expect(asked.flat().sort()).toEqual(["Zorblax", "a", "at", "saw", "site", "the", "wrold"]);
    view.dispatch({ changes: { from: view.state.doc.length, insert: "Zorblax again.\n" } });
    await flush();
    expect(underlined(view)).toEqual(["Zorblax", "wrold", "Zorblax"]);
    expect(asked.flat().filter((w) => w === "Zorblax")).toHaveLength(1);
  });

  it("leave the word being typed alone until the author leaves it", async () => {
    const { verdicts } = checker(["Zorb", "Zorblax"]);
    const view = editor("Then ", verdicts);
    for (const ch of "Zorblax") {
      const at = view.state.selection.main.head;
      view.dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 }, userEvent: "input.type" });
      await flush();
      expect(underlined(view)).toEqual([]);
    }
    view.dispatch({ changes: { from: view.state.doc.length, insert: " " }, selection: { anchor: view.state.doc.length + 1 }, userEvent: "input.type" });
    await flush();
    expect(underlined(view)).toEqual(["Zorblax"]);
  });

  it("move with the text while letters are typed into a word, and are the same once read again after the frame", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const { verdicts } = checker(["Zorblax", "wrold", "Thenx"]);
    const view = editor("Then Zorblax saw the wrold", verdicts, 4);
    await flush();
    expect(underlined(view)).toEqual(["Zorblax", "wrold"]);
    for (const ch of "xy") {
      const at = view.state.selection.main.head;
      view.dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 }, userEvent: "input.type" });
      expect(underlined(view)).toEqual(["Zorblax", "wrold"]);
    }
    // Into an underlined word: its underline goes at once, the word being typed is not judged.
    const end = view.state.doc.length;
    view.dispatch({ changes: { from: end, insert: "s" }, selection: { anchor: end + 1 }, userEvent: "input.type" });
    expect(underlined(view)).toEqual(["Zorblax"]);
    vi.advanceTimersToNextFrame();
    await flush();
    expect(view.state.doc.toString()).toBe("Thenxy Zorblax saw the wrolds");
    expect(underlined(view)).toEqual(["Zorblax"]);
  });

  it("go from a word the author accepts, in every editor", async () => {
    const { verdicts, accepted } = checker(["Zorblax"]);
    const one = editor("Zorblax one.", verdicts, 0);
    const two = editor("And Zorblax two.", verdicts, 0);
    await flush();
    expect([underlined(one), underlined(two)]).toEqual([["Zorblax"], ["Zorblax"]]);
    await verdicts.acceptWord("Zorblax");
    expect([underlined(one), underlined(two)]).toEqual([[], []]);
    expect(accepted).toEqual(["Zorblax"]);
  });

  it("keep the words of the paragraphs read last, not a copy of the paragraph per typed key", async () => {
    const { verdicts, asked } = checker(["Zorblax"]);
    const doc = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} met Zorblax here.`).join("\n\n");
    const view = editor(doc, verdicts, doc.indexOf("here"));
    await flush();
    const shown = keptParagraphWords();
    expect(shown).toBeGreaterThan(0);
    for (let i = 0; i < 400; i++) {
      const at = view.state.selection.main.head;
      view.dispatch({ changes: { from: at, insert: i % 5 === 4 ? " " : "a" }, selection: { anchor: at + 1 }, userEvent: "input.type" });
    }
    await flush();
    expect(keptParagraphWords()).toBeLessThanOrEqual(Math.max(shown, 30));
    // The underlines still follow the text, and the words known are not asked again.
    expect(underlined(view)).toContain("Zorblax");
    expect(asked.flat().filter((w) => w === "Zorblax")).toHaveLength(1);
  });

  it("take the selected word as right when the shell reports the menu's Learn or Ignore", async () => {
    const bridge = installBridge();
    bridge.on("spelling_check", (a) => (a.words as string[]).filter((w) => w === "Zorblax" || w === "Quillon"));
    bridge.on("spelling_accept", () => null);
    const slots = { behaviour: { smartQuotes: true, typewriterScroll: false, readOnly: false }, header: null, lookup: new Map() };
    const view = new EditorView({ state: createChapterState("Zorblax met Quillon.", slots), parent: document.body });
    views.push(view);
    expect(view.contentDOM.getAttribute("spellcheck")).toBe("false");
    await flush();
    expect(underlined(view)).toEqual(["Zorblax", "Quillon"]);

    view.focus();
    view.dispatch({ selection: EditorSelection.range(12, 19) });
    expect(programVerdicts().selectedWord()).toBe("Quillon");
    bridge.emit("spelling-accepted", {});
    await flush();
    expect(underlined(view)).toEqual(["Zorblax"]);
    expect(bridge.callsOf("spelling_accept").map((c) => c.args)).toEqual([{ word: "Quillon" }]);
  });
});
