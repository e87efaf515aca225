import { describe, expect, it } from "vitest";
import { chapterTextHash } from "../../src/base/textHash";

// The same values as the back end's chapter_text_hash: a save's base is compared there.
describe("chapterTextHash", () => {
  it.each([
    ["", "cbf29ce484222325"],
    ["a", "af63dc4c8601ec8c"],
    ["foobar", "85944171f73967e8"],
    ["# One\n\nThe moon rose. ünïcödé 😀", "9ea64b5d26710655"],
  ])("%j is %s", (text, hash) => {
    expect(chapterTextHash(text)).toBe(hash);
  });
});
