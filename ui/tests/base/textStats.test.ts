import { Text } from "@codemirror/state";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { countParagraphs, countTreeWords, countWords, textStats } from "../../src/base/textStats";

describe("countWords", () => {
  it.each([
    ["a comma and two spaces separate words", "one,  two", 2],
    ["a dash between spaces is no word", "one — two", 2],
    ["an ellipsis standing alone is no word", "wait ... what", 2],
    ["apostrophe and hyphen stay inside a word", "don't be well-known", 3],
    ["a decimal number is one word", "3.14", 1],
    ["accented letters count as letters", "café naïve Ünïcödé", 3],
    ["Cyrillic words", "Привіт, світе", 2],
    ["a character above U+FFFF is taken whole", "𝔘𝔫𝔦 x", 2],
    ["only spaces", "   \t\n  ", 0],
    ["empty text", "", 0],
    ["no-break space ends a word", "one\u00a0two", 2],
    ["punctuation alone", "!!! ?? —", 0],
    ["word at end of text", "end", 1],
  ])("%s", (_name, text, words) => {
    expect(countWords(text)).toBe(words);
  });
});

// The table the back end's counter reads too, so that both count the same words of every text.
const shared = JSON.parse(
  readFileSync(join(__dirname, "..", "..", "..", "tests", "fixtures", "word_count_cases.json"), "utf8"),
) as { cases: { name: string; text: string; words: number }[] };

describe("countWords in every script (shared with the back end)", () => {
  it.each(shared.cases.map((c) => [c.name, c.text, c.words] as const))("%s", (_name, text, words) => {
    expect(countWords(text)).toBe(words);
  });

  it("counts each line of a tree of lines the same as the whole text", () => {
    const text = shared.cases.map((c) => c.text).join("\n");
    const tree = Text.of(text.split("\n"));
    expect(countTreeWords(tree)).toBe(countWords(text));
    expect(countWords(text)).toBe(shared.cases.reduce((sum, c) => sum + c.words, 0));
  });
});

describe("countParagraphs", () => {
  it.each([
    ["CRLF blank line makes two", "First line.\r\n\r\nSecond line.", 2],
    ["a line with one space joins them", "First.\n \nSecond.", 1],
    ["three empty lines make two", "First.\n\n\n\nSecond.", 2],
    ["one line feed keeps one paragraph", "a\nb", 1],
    ["only spaces", "   ", 0],
    ["leading blank lines", "\n\n\nText", 1],
  ])("%s", (_name, text, paragraphs) => {
    expect(countParagraphs(text)).toBe(paragraphs);
  });
});

it("textStats counts code units and reading minutes", () => {
  const text = Array.from({ length: 251 }, () => "w").join(" ");
  expect(textStats(text)).toEqual({
    words: 251,
    characters: text.length,
    paragraphs: 1,
    estimated_reading_minutes: 2,
  });
  expect(textStats("").estimated_reading_minutes).toBe(0);
});

describe("countTreeWords", () => {
  // A small generator with a fixed seed, so that a failure comes back the same.
  function random(seed: number) {
    let x = seed;
    return (n: number) => {
      x = (x * 1103515245 + 12345) % 2147483648;
      return x % n;
    };
  }
  const pieces = ["word", " ", "  ", "\n", "\n\n", "don't", "—", "café", "𝔘𝔫𝔦", "\u00a0", "3.14", "!", "well-known", ""];

  it("gives countWords of the text through a long run of edits, lines split and joined", () => {
    const next = random(7);
    const line = () => Array.from({ length: 1 + next(12) }, () => pieces[next(pieces.length)]).join("");
    // Enough lines for the document to be a tree of many parts.
    let doc = Text.of(Array.from({ length: 3000 }, line).join("\n").split("\n"));
    expect(doc.children).not.toBeNull();
    expect(countTreeWords(doc)).toBe(countWords(doc.toString()));
    for (let i = 0; i < 400; i++) {
      const from = next(doc.length + 1);
      const to = Math.min(doc.length, from + (next(4) === 0 ? next(2000) : next(8)));
      const insert = next(3) === 0 ? "" : line() + (next(2) ? "\n" : "") + line();
      doc = doc.replace(from, to, Text.of(insert.split("\n")));
      expect(countTreeWords(doc)).toBe(countWords(doc.toString()));
    }
  });

  it.each([
    ["a word split by a new line becomes two", "onetwo", 3, "\n", 2],
    ["two lines joined into one word", "one\ntwo", 3, "", 1],
    ["a letter after punctuation makes a word", "one !", 5, "x", 2],
    ["a space inside a word splits it", "abc", 1, " ", 2],
  ])("%s", (_name, text, at, insert, words) => {
    const doc = Text.of(text.split("\n"));
    countTreeWords(doc);
    const edited = doc.replace(at, at + (insert === "" ? 1 : 0), Text.of(insert.split("\n")));
    expect(countTreeWords(edited)).toBe(words);
  });
});
