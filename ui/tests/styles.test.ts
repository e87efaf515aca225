// The style sheets as text: every variable they use is defined, the themes define the same
// variables, and every text size follows the interface scale.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "..", "src");

function filesUnder(dir: string, pattern: RegExp): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(path, pattern));
    else if (pattern.test(entry.name)) out.push(path);
  }
  return out.sort();
}

const sheets = filesUnder(SRC, /\.css$/).map((path) => ({
  path: path.slice(SRC.length + 1),
  // Comments can name variables without using them.
  text: readFileSync(path, "utf8").replace(/\/\*[\s\S]*?\*\//g, ""),
}));
const code = filesUnder(SRC, /\.tsx?$/).map((path) => readFileSync(path, "utf8"));

/** The variables a style sheet declares (`--name: value`). */
function declared(text: string): Set<string> {
  return new Set([...text.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
}

/** The variables the page's code sets on elements (style objects and setProperty). */
function setByCode(): Set<string> {
  const names = new Set<string>();
  for (const text of code) {
    for (const m of text.matchAll(/["'](--[\w-]+)["'](?:\s+as\s+string)?\s*\]?\s*:/g)) names.add(m[1]);
    for (const m of text.matchAll(/setProperty\(\s*["'](--[\w-]+)["']/g)) names.add(m[1]);
  }
  return names;
}

/** The declarations of each rule whose selector is exactly `selector` in the theme sheet. */
function themeBlock(selector: string): Set<string> {
  const themes = sheets.find((s) => s.path === join("styles", "themes.css"))!.text;
  const names = new Set<string>();
  for (const m of themes.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    const selectors = m[1].split(",").map((s) => s.trim());
    if (selectors.includes(selector)) for (const n of declared(m[2])) names.add(n);
  }
  return names;
}

describe("style variables", () => {
  it("every var(--…) a style sheet uses is declared by a style sheet or set by the page's code", () => {
    const defined = new Set<string>([...sheets.flatMap((s) => [...declared(s.text)]), ...setByCode()]);
    const undefinedUses: string[] = [];
    for (const sheet of sheets) {
      for (const m of sheet.text.matchAll(/var\(\s*(--[\w-]+)/g)) {
        if (!defined.has(m[1])) undefinedUses.push(`${sheet.path}: ${m[1]}`);
      }
    }
    expect(undefinedUses).toEqual([]);
  });

  it("each of the three themes declares every colour variable of the default theme", () => {
    const veyra = themeBlock(':root[data-theme="veyra"]');
    expect(veyra.size).toBeGreaterThanOrEqual(13);
    expect([...veyra]).toEqual(expect.arrayContaining(["--bg", "--panel", "--fg", "--muted", "--accent", "--border"]));
    for (const theme of ["parchment", "midnight"]) {
      expect([...themeBlock(`:root[data-theme="${theme}"]`)].sort(), theme).toEqual([...veyra].sort());
    }
  });

  it("a variable used by the styles and declared in one theme is declared in every theme", () => {
    const blocks = ["veyra", "parchment", "midnight"].map((t) => themeBlock(`:root[data-theme="${t}"]`));
    const themeOnly = new Set(blocks.flatMap((b) => [...b]));
    for (const name of themeOnly) {
      expect(blocks.map((b) => b.has(name)), name).toEqual([true, true, true]);
    }
  });
});

describe("text sizes", () => {
  // A size follows the scale when it is a scaled named size, a product with the scale (which
  // may shrink to fit its pane), a share of the surrounding size, or the editor's own size
  // (which the scale leaves alone).
  const follows = (value: string) =>
    /^var\(--text-(xs|sm|base|lg|xl|2xl|3xl)\)$/.test(value) ||
    /^calc\([0-9.]+(px|rem) \* var\(--tamsel-ui-text-scale\)\)$/.test(value) ||
    // A scaled size that shrinks to fit a narrow pane.
    /^min\(calc\([0-9.]+(px|rem) \* var\(--tamsel-ui-text-scale\)\), [0-9.]+cqi\)$/.test(value) ||
    /^[0-9.]+(em|%)$/.test(value) ||
    value === "inherit" ||
    /^var\(--tamsel-font-size(, 17px)?\)$/.test(value);

  it("every font size outside the editor's text follows the interface scale", () => {
    const fixed: string[] = [];
    for (const sheet of sheets) {
      for (const m of sheet.text.matchAll(/([^{};]+)\{([^}]*)\}/g)) {
        const selector = m[1].trim();
        for (const d of m[2].matchAll(/(?:^|;)\s*font-size\s*:\s*([^;]+?)\s*(?:;|$)/g)) {
          // The chapter title inside the editor's page is set with the editor's text.
          if (selector.startsWith(".tamsel-editor-host")) continue;
          if (!follows(d[1])) fixed.push(`${sheet.path} ${selector}: ${d[1]}`);
        }
      }
    }
    expect(fixed).toEqual([]);
  });

  it("the named sizes multiply their base by the scale, and the root keeps the unscaled rem", () => {
    const themes = sheets.find((s) => s.path === join("styles", "themes.css"))!.text;
    const named = Object.fromEntries([...themes.matchAll(/(--text-[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
    const bases: Record<string, string> = { xs: "0.75", sm: "0.875", base: "1", lg: "1.125", xl: "1.25", "2xl": "1.5", "3xl": "1.875" };
    const lines: Record<string, string> = { xs: "1", sm: "1.25", base: "1.5", lg: "1.75", xl: "1.75", "2xl": "2", "3xl": "2.25" };
    for (const [k, v] of Object.entries(bases)) {
      expect(named[`--text-${k}`]).toBe(`calc(${v}rem * var(--tamsel-ui-text-scale))`);
      expect(named[`--text-${k}-lh`]).toBe(`calc(${lines[k]}rem * var(--tamsel-ui-text-scale))`);
    }
    // A scaled size on the root element would make every rem scaled already, and every
    // scaled rem below it scaled twice.
    const base = sheets.find((s) => s.path === join("styles", "base.css"))!.text;
    for (const m of base.matchAll(/([^{};]+)\{([^}]*)\}/g)) {
      const selectors = m[1].split(",").map((s) => s.trim());
      if (selectors.includes("html") || selectors.includes(":root")) expect(m[2]).not.toMatch(/font-size/);
    }
  });
});
