import { describe, expect, it } from "vitest";
import { findCodexMentions, mentionPreview } from "../../../src/features/extraction/findCodexMentions";
import type { CodexEntry } from "../../../src/base/types";

const entry = (id: string, name: string, aliases: string[] = [], kind = "character"): CodexEntry => ({ id, kind, name, aliases });

describe("findCodexMentions", () => {
  it.each([
    // [name, text, entries, expected [id, matchCount, matchedText][]]
    ["two words across a line break", "Then Sam\nCooper left.", [entry("s", "Sam Cooper")], [["s", 1, "Sam Cooper"]]],
    ["name and alias of the same words in another case keep one term", "sam cooper and SAM COOPER", [entry("s", "Sam Cooper", ["sam  cooper"])], [["s", 2, "Sam Cooper"]]],
    ["inside a wikilink is not counted", "[[Mira]] and [[the tower|Mira]] but Mira once", [entry("m", "Mira")], [["m", 1, "Mira"]]],
    ["part of a longer word is not counted", "Miranda, _Mira, Mira2, Mira_ and 2Mira", [entry("m", "Mira")], []],
    ["an alias inside the name counts once for the full name", "Sam Cooper waved.", [entry("s", "Sam Cooper", ["Sam"])], [["s", 1, "Sam Cooper"]]],
    ["a note is never suggested", "The Accord holds.", [entry("n", "Accord", [], "note")], []],
    ["the first kept match names the term, an alias", "Sammy ran. Sammy Cooper came.", [entry("s", "Sam", ["Sammy", "Sammy Cooper"])], [["s", 2, "Sammy Cooper"]]],
    ["punctuation in a term is literal", "He met Dr. Who and Dr? Who.", [entry("d", "Dr. Who")], [["d", 1, "Dr. Who"]]],
    ["a term that begins with punctuation", "They called him 'Bones' twice: 'Bones'.", [entry("b", "'Bones'")], [["b", 2, "'Bones'"]]],
    ["one-character terms and blank aliases are dropped", "A went to B.", [entry("a", "A", [" ", "B"])], []],
    ["case-insensitive over Unicode", "ÉLODIE and élodie", [entry("e", "Élodie")], [["e", 2, "Élodie"]]],
    ["most mentioned first, then by name", "Bo Al Bo Cy Al Bo", [entry("c", "Cy"), entry("a", "Al"), entry("b", "Bo")], [["b", 3, "Bo"], ["a", 2, "Al"], ["c", 1, "Cy"]]],
    ["blank text", "  \n ", [entry("a", "Al")], []],
  ] as const)("%s", (_name, text, entries, expected) => {
    const got = findCodexMentions(text, entries as unknown as CodexEntry[]).map((m) => [m.entry.id, m.matchCount, m.matchedText]);
    expect(got).toEqual(expected);
  });

  it("skips linked and ignored entries", () => {
    const entries = [entry("a", "Alma"), entry("b", "Brin"), entry("c", "Cato")];
    const got = findCodexMentions("Alma, Brin and Cato", entries, ["a"], ["c"]);
    expect(got.map((m) => m.entry.id)).toEqual(["b"]);
  });

  it("five mentions give matchCount 5 and three evidence items with the text as found", () => {
    const [m] = findCodexMentions("mira. MIRA! Mira? mira; Mira.", [entry("m", "Mira")]);
    expect(m.matchCount).toBe(5);
    expect(m.evidence.map((e) => e.matchedText)).toEqual(["mira", "MIRA", "Mira"]);
  });

  it("previews take 54 characters each side, collapse white space and mark both cut ends", () => {
    // 54 before: 40 y, five white-space characters, 8 z and a space; 54 after: 4, then 50 w.
    const before = "x".repeat(10) + " " + "y".repeat(40) + "  \n\t " + "z".repeat(8) + " ";
    const after = " z" + "\n\n" + "w".repeat(70);
    const text = before + "Mira" + after;
    const [m] = findCodexMentions(text, [entry("m", "Mira")]);
    expect(m.evidence[0].preview).toBe(`...${"y".repeat(40)} ${"z".repeat(8)} Mira z ${"w".repeat(50)}...`);
    expect(findCodexMentions("  Mira rests.  ", [entry("m", "Mira")])[0].evidence[0].preview).toBe("Mira rests.");
  });

  it("a preview never cuts a surrogate pair in half", () => {
    const text = "😀".repeat(60) + "Mira" + "😀".repeat(60);
    const start = 120;
    const preview = mentionPreview(text, start, start + 4);
    expect(preview).toBe(`...${"😀".repeat(54)}Mira${"😀".repeat(54)}...`);
    expect(preview).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });

  it("names and aliases with any ASCII punctuation character are found where a literal search finds them", () => {
    for (const p of "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~") {
      const name = `Jean${p}Luc`;
      const alias = `Mary${p}Jane`;
      const text = `Then ${name} met ${alias}. Later ${name.toUpperCase()} left, and Jean Luc stayed.`;
      const literal: string[] = [];
      for (const term of [name, alias]) {
        const lower = text.toLowerCase();
        for (let i = lower.indexOf(term.toLowerCase()); i >= 0; i = lower.indexOf(term.toLowerCase(), i + 1)) {
          literal.push(text.slice(i, i + term.length));
        }
      }
      expect(literal, `literal search for ${p}`).toHaveLength(3);
      const got = findCodexMentions(text, [entry("j", name, [alias])]);
      expect(got.map((m) => m.matchCount), `count for ${p}`).toEqual([3]);
      expect(got[0].evidence.map((e) => e.matchedText).sort(), `evidence for ${p}`).toEqual(literal.sort());
    }
  });

  it("agrees with a search per term on varied texts", () => {
    let seed = 7;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const words = ["Sam", "sam", "Cooper", "SAM", "Kate", "\u212Aate", "Οδυσσέας", "ΟΔΥΣΣΕΑΣ", "Dr.", "Who", "'Bo'", "[[Sam]]", "Sammy", "x_Sam", "Bo",
      "Jean-Luc", "jean", "Luc", "C++", "a/b", "$5", "(x)"];
    const seps = [" ", "\n", "  ", ", ", "-", "\t"];
    const entries = [
      entry("1", "Sam Cooper", ["Sam", "Sammy"]),
      entry("2", "Kate"),
      entry("3", "Οδυσσέας"),
      entry("4", "Dr. Who"),
      entry("5", "'Bo'", ["Bo"]),
      entry("6", "Cooper"),
      entry("7", "Jean-Luc", ["C++", "a/b"]),
      entry("8", "$5", ["(x)"]),
    ];
    for (let round = 0; round < 200; round++) {
      let text = "";
      for (let i = 0; i < 30; i++) text += words[rnd(words.length)] + seps[rnd(seps.length)];
      expect(findCodexMentions(text, entries)).toEqual(reference(text, entries));
    }
  });
});

// The rule written out plainly: one search per term over the whole text.
function reference(text: string, entries: CodexEntry[]) {
  const links = [...text.matchAll(/\[\[[^[\]\r\n]+(?:\|[^[\]\r\n]+)?\]\]/g)].map((m) => [m.index, m.index + m[0].length]);
  const out = [];
  for (const e of entries) {
    const seen = new Set<string>();
    const terms: string[] = [];
    for (const raw of [e.name, ...(e.aliases ?? [])]) {
      const t = raw.trim();
      const key = t.split(/\s+/u).filter(Boolean).join(" ").toLocaleLowerCase();
      if ([...t].length < 2 || key === "" || seen.has(key)) continue;
      seen.add(key);
      terms.push(t);
    }
    terms.sort((a, b) => [...b].length - [...a].length);
    const kept: number[][] = [];
    let matchedText = "";
    const evidence = [];
    for (const t of terms) {
      // Every character other than a letter or digit written as its code point.
      const literal = (w: string) => w.replace(/[^\p{L}\p{Nd}]/gu, (c) => `\\u{${c.codePointAt(0)!.toString(16)}}`);
      const body = t.split(/\s+/u).filter(Boolean).map(literal).join("\\s+");
      const re = new RegExp(`(?<![\\p{L}\\p{Nd}_])${body}(?![\\p{L}\\p{Nd}_])`, "giu");
      for (const m of text.matchAll(re)) {
        const s = m.index;
        const end = s + m[0].length;
        const hit = (r: number[]) => s < r[1] && r[0] < end;
        if (links.some(hit) || kept.some(hit)) continue;
        if (kept.length === 0) matchedText = t;
        kept.push([s, end]);
        if (evidence.length < 3) evidence.push({ matchedText: m[0], preview: mentionPreview(text, s, end) });
      }
    }
    if (kept.length > 0) out.push({ entry: e, matchedText, matchCount: kept.length, evidence });
  }
  const c = new Intl.Collator();
  return out.sort((a, b) => b.matchCount - a.matchCount || c.compare(a.entry.name, b.entry.name));
}
