// @vitest-environment node
// The revision panel's mention finder on a long chapter with a large codex: 500 entries of two
// terms each (a two-word name and a one-word alias) against a 140 KB chapter.
//
//     cd ui && npx vitest bench --run --dir ../bench
//
// Target: under 30 ms a call. Reports, never fails.
import { bench, describe } from "vitest";
import { findCodexMentions } from "../ui/src/features/extraction/findCodexMentions";
import type { CodexEntry } from "../ui/src/base/types";

let seed = 42;
function rnd(n: number): number {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
}

const SYLLABLES = ["ka", "lo", "mi", "ren", "tos", "va", "dun", "el", "sar", "quin", "bor", "ith", "an", "ce", "ru"];
function word(): string {
  let w = "";
  for (let i = 0, n = 2 + rnd(2); i < n; i++) w += SYLLABLES[rnd(SYLLABLES.length)];
  return w[0].toUpperCase() + w.slice(1);
}

const entries: CodexEntry[] = [];
for (let i = 0; i < 500; i++) {
  const first = word();
  const last = word();
  entries.push({ id: `e${i}`, kind: ["character", "place", "lore"][i % 3], name: `${first} ${last}`, aliases: [first] });
}

const VOCABULARY = ("the lantern road wound north past the mill and the river where nobody had walked since winter" +
  " she said nothing for a long time then laughed softly at the rain keeper of the old bridge counted coins").split(" ");
const parts: string[] = [];
let size = 0;
while (size < 140 * 1024) {
  const sentence: string[] = [];
  for (let i = 0; i < 14; i++) {
    const r = rnd(40);
    if (r === 0) sentence.push(entries[rnd(entries.length)].name);
    else if (r === 1) sentence.push(entries[rnd(entries.length)].aliases![0]);
    else if (r === 2) sentence.push(`[[${entries[rnd(entries.length)].name}]]`);
    else sentence.push(VOCABULARY[rnd(VOCABULARY.length)]);
  }
  const text = sentence.join(" ") + (rnd(5) === 0 ? ".\n\n" : ". ");
  parts.push(text);
  size += text.length;
}
const chapter = parts.join("");

describe(`findCodexMentions: ${entries.length} entries, ${Math.round(chapter.length / 1024)} KB chapter`, () => {
  bench("find mentions", () => {
    findCodexMentions(chapter, entries, [], [], "en");
  }, { time: 2000 });
});
