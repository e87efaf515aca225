import { describe, expect, it } from "vitest";
import { countParagraphs, countWords, textStats } from "../src/app/session/textStats";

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
