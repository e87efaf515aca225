// @vitest-environment node
// The words the editor's spelling underlines are looked for in: a chapter of 10,000 words in
// 500 paragraphs with emphasis, links and addresses, each paragraph read once (what the whole
// chapter costs, spread over the screens it is scrolled through, as each paragraph is read
// when it comes on screen), and a screen of it read again after a key typed in one paragraph
// (what each key costs; the other paragraphs are kept).
//
//     cd ui && npx vitest bench --run --dir ../bench
//
// Targets: under 40 ms for the whole chapter, under 2 ms for the screen after a key (the
// key's own state update included).
// Reports, never fails.
import { EditorState } from "@codemirror/state";
import { bench, describe } from "vitest";
import { spellableWords, wordsInRanges } from "../ui/src/features/write/editor/spelling";

let seed = 7;
function rnd(n: number): number {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
}
const WORDS = ["the", "gate", "Zorblax", "walked", "through", "morning", "and", "she", "wrold", "said", "nothing", "river"];

const paragraphs: string[] = [];
for (let p = 0; p < 500; p++) {
  const words: string[] = [];
  for (let i = 0; i < 20; i++) {
    const w = WORDS[rnd(WORDS.length)];
    const k = rnd(40);
    words.push(k === 0 ? `**${w}**` : k === 1 ? `_${w}_` : k === 2 ? `[${w}](https://example.com/${w})` : k === 3 ? "https://example.com/x" : w);
  }
  paragraphs.push(words.join(" ") + ".");
}
const chapter = paragraphs.join("\n\n");
let state = EditorState.create({ doc: chapter });
const middle = Math.floor(chapter.length / 2);
const screen = [{ from: middle, to: middle + 3000 }];
wordsInRanges(state, screen);

describe("spelling words of a 10,000-word chapter", () => {
  let n = 0;
  bench("every paragraph of the chapter, read the first time", () => {
    // A different last word each time, so that nothing comes from a cache.
    n++;
    for (const p of paragraphs) spellableWords(`${p} end${n}`);
  });
  bench("a screen after a key typed in it", () => {
    state = state.update({ changes: { from: middle + 100, insert: "x" } }).state;
    wordsInRanges(state, screen);
  });
});
