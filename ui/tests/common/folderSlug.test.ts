import { describe, expect, it } from "vitest";
import { folderSlug } from "../../src/common/format";

// The preview must name the folder the back end makes: only ASCII letters change case,
// every other character is a separator, names are cut to 200 bytes.
describe("folderSlug", () => {
  it.each([
    ["plain words", "The Long Night", "the-long-night"],
    ["dotted capital I is a separator, not an i", "İstanbul Nights", "stanbul-nights"],
    ["Kelvin sign is a separator, not a k", "\u212Aelvin Scale", "elvin-scale"],
    ["title-case digraph is a separator", "\u01C4emal", "emal"],
    ["a separator between letters", "Ca\u01C4a", "ca-a"],
    ["accented letters are separators", "Café Noir", "caf-noir"],
    ["runs of punctuation give one dash", "A -- B!!", "a-b"],
    ["digits kept", "2049: Mars", "2049-mars"],
    ["nothing left", "¿¡…!?", "untitled"],
    ["empty title", "", "untitled"],
    ["emoji (outside the BMP) is one separator", "Star 🌟 Child", "star-child"],
  ])("%s", (_what, title, slug) => {
    expect(folderSlug(title)).toBe(slug);
  });

  it("cuts a long title to 200 bytes without a trailing dash", () => {
    const title = "a".repeat(199) + " b" + "c".repeat(300);
    const slug = folderSlug(title);
    expect(slug).toBe("a".repeat(199));
    expect(folderSlug("x".repeat(500))).toBe("x".repeat(200));
  });
});
