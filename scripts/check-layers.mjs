#!/usr/bin/env node
// Checks that the page's imports flow one way through its layers:
//   base      bridge, backend, types, stores, session    may import base, i18n, styles
//   common    pieces shared by several features           may import base, common, i18n, styles
//   features  one folder per area (features/<area>)       may import base, common, i18n, styles,
//             its own folder, and another feature only through that feature's index.ts
//   shell     the frame around the features                may import anything
//   i18n      dictionaries and look-ups                    may import nothing above base
//   styles    style sheets                                 may import base, i18n, styles
// and that the graph of these folders has no circle. Files directly in ui/src (main.tsx) are the
// entry and may import anything. The stores (base/stores) hold data and pure changes only: they
// import neither the bridge, the back end nor a session module (base/session), and start no
// timer (setTimeout, setInterval); those are the session's.
//
//   node scripts/check-layers.mjs [ui/src]   lists each offending file and import; exit 1 if any
//   node scripts/check-layers.mjs --self-test runs the checker on small good and bad trees
import { existsSync, mkdtempSync, mkdirSync, readdirSync, statSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, normalize, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
// The TypeScript compiler the page builds with reads the import specifiers: static imports,
// `export ... from`, `import type`, side-effect imports and dynamic `import()`.
const ts = createRequire(join(repo, "ui", "package.json"))("typescript");

const MAY_IMPORT = {
  base: ["base", "i18n", "styles"],
  common: ["base", "common", "i18n", "styles"],
  features: ["base", "common", "i18n", "styles"],
  shell: null,
  i18n: ["base", "i18n"],
  styles: ["base", "i18n", "styles"],
  "": null,
};

function sourceFiles(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (/\.tsx?$/.test(entry.name) && !/\.d\.ts$/.test(entry.name)) out.push(path);
  }
  return out.sort();
}

/** The layer folder a path under the source root belongs to: "base", "features/plan", "" for the root. */
function unitOf(rel) {
  const parts = rel.split("/");
  if (parts.length === 1) return "";
  if (parts[0] === "features") return parts.length > 2 ? `features/${parts[1]}` : "features";
  return parts[0];
}

const layerOf = (unit) => unit.split("/")[0];

function specifiersOf(text) {
  const info = ts.preProcessFile(text, true, true);
  return info.importedFiles.map((f) => ({
    specifier: f.fileName,
    line: text.slice(0, f.pos).split("\n").length,
  }));
}

/** The file an import names: as written, with .ts or .tsx, or a folder's index. */
function resolveFile(path) {
  for (const c of [path, `${path}.ts`, `${path}.tsx`, join(path, "index.ts"), join(path, "index.tsx")])
    if (existsSync(c) && statSync(c).isFile()) return c;
  return path;
}

const STORES = "base/stores/";
const EFFECTS = ["base/bridge", "base/backend", "base/session/"];
const TIMERS = new Set(["setTimeout", "setInterval"]);

/** The calls of setTimeout and setInterval in a file (also as window.setTimeout), by line. */
function timerCallsOf(file, text) {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false);
  const found = [];
  const visit = (node) => {
    if (ts.isCallExpression(node)) {
      const callee = node.expression;
      const name = ts.isIdentifier(callee) ? callee.text : ts.isPropertyAccessExpression(callee) ? callee.name.text : "";
      if (TIMERS.has(name)) found.push({ name, line: source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1 });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

/** Every problem in the tree under `root`, as lines naming the file, line and import. */
export function checkLayers(root) {
  const problems = [];
  const edges = new Map(); // "from\0to" -> first "file:line"
  for (const file of sourceFiles(root)) {
    const rel = relative(root, file).split(sep).join("/");
    const from = unitOf(rel);
    const text = readFileSync(file, "utf8");
    const isStore = rel.startsWith(STORES);
    for (const { specifier, line } of specifiersOf(text)) {
      if (!specifier.startsWith(".")) continue; // packages
      const target = resolveFile(normalize(join(dirname(file), specifier)));
      const targetRel = relative(root, target).split(sep).join("/");
      if (targetRel.startsWith("..")) continue; // outside the page's sources (node_modules fonts)
      const to = unitOf(targetRel);
      const where = `${rel}:${line}: import "${specifier}"`;
      const stem = targetRel.replace(/\.tsx?$/, "").replace(/\/index$/, "");
      if (isStore && EFFECTS.some((e) => (e.endsWith("/") ? stem.startsWith(e) : stem === e)))
        problems.push(`${where}: a store uses no bridge, back end or session module`);
      const allowed = MAY_IMPORT[layerOf(from)];
      if (from !== to && !(from === "" || layerOf(from) === "shell")) {
        if (layerOf(from) === "features" && layerOf(to) === "features") {
          const inside = targetRel.slice(to.length + 1).replace(/\.tsx?$/, "");
          if (inside !== "" && inside !== "index")
            problems.push(`${where}: ${from} uses ${to} other than through its index.ts`);
        } else if (allowed && !allowed.includes(layerOf(to))) {
          problems.push(`${where}: ${from} imports ${to || "the entry"} above its layer`);
        }
      }
      if (from !== to) {
        const key = `${from}\0${to}`;
        if (!edges.has(key)) edges.set(key, where);
      }
    }
    if (isStore)
      for (const { name, line } of timerCallsOf(file, text))
        problems.push(`${rel}:${line}: ${name}: a store starts no timer (the session does)`);
  }
  for (const cycle of cyclesOf(edges)) {
    const steps = cycle.map((u, i) => edges.get(`${u}\0${cycle[(i + 1) % cycle.length]}`));
    problems.push(`circle ${[...cycle, cycle[0]].map((u) => u || "(root)").join(" -> ")}: ${steps.join("; ")}`);
  }
  return problems;
}

/** The circles of the folder graph, each once, starting from its smallest folder name. */
function cyclesOf(edges) {
  const next = new Map();
  for (const key of edges.keys()) {
    const [a, b] = key.split("\0");
    if (!next.has(a)) next.set(a, []);
    next.get(a).push(b);
  }
  const found = new Map();
  const walk = (start, node, path, onPath) => {
    for (const n of next.get(node) ?? []) {
      if (n === start) {
        const min = path.reduce((m, u, i) => (u < path[m] ? i : m), 0);
        const cycle = [...path.slice(min), ...path.slice(0, min)];
        found.set(cycle.join("\0"), cycle);
      } else if (!onPath.has(n) && n > start) {
        onPath.add(n);
        walk(start, n, [...path, n], onPath);
        onPath.delete(n);
      }
    }
  };
  for (const start of [...next.keys()].sort()) walk(start, start, [start], new Set([start]));
  return [...found.values()];
}

function selfTest() {
  const dir = mkdtempSync(join(tmpdir(), "check-layers-"));
  const tree = (name, files) => {
    const root = join(dir, name);
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return root;
  };
  const good = tree("good", {
    "main.tsx": 'import { Shell } from "./shell/Shell";\nimport "./styles/index.css";\n',
    "i18n/translate.ts": "export const t = 1;\n",
    "base/store.ts": 'import { create } from "zustand";\nimport { t } from "../i18n/translate";\nexport const s = t;\n',
    "common/Chip.tsx": 'import { s } from "../base/store";\nexport const Chip = s;\n',
    "features/plan/index.ts": 'export { Plan } from "./Plan";\n',
    "features/plan/Plan.tsx": 'import { Chip } from "../../common/Chip";\nimport "./plan.css";\nexport const Plan = Chip;\n',
    "features/write/editor/Editor.tsx": 'export { Plan } from "../../plan";\nexport const lazy = () => import("../../plan/index");\n',
    "shell/Shell.tsx": 'import { Editor } from "../features/write/editor/Editor";\nimport { s } from "../base/store";\n',
    "base/stores/chat.ts":
      'import type { T } from "../types";\nimport { s } from "./other";\n// no setTimeout here\nexport const late = "setInterval(f)";\nexport const t = 1;\n',
    "base/session/chatFlows.ts":
      'import { BackendApi } from "../backend";\nimport { t } from "../stores/chat";\nsetTimeout(() => BackendApi.go(t), 5);\n',
  });
  const bad = tree("bad", {
    "i18n/translate.ts": 'import { Chip } from "../common/Chip";\n',
    "base/store.ts": "// a comment\nimport { t } from \"../i18n/translate\";\nexport const s = t;\nexport { Chip } from '../common/Chip';\n",
    "common/Chip.tsx": 'import { s } from "../base/store";\nimport { Plan } from "../features/plan";\n',
    "features/plan/index.ts": 'export { Plan } from "./Plan";\n',
    "features/plan/Plan.tsx": 'import { Editor } from "../write";\nexport const later = () => import("../../shell/Shell");\n',
    "features/write/index.ts": 'export { Editor } from "./editor/Editor";\n',
    "features/write/editor/Editor.tsx": 'import type { Plan } from "../../plan/Plan";\n',
    "shell/Shell.tsx": "export const Shell = 1;\n",
    "base/bridge.ts": "export const listen = 1;\n",
    "base/session/flows/index.ts": "export const f = 1;\n",
    "base/stores/chat.ts":
      'import { listen } from "../bridge";\nimport { BackendApi } from "../backend";\nimport { f } from "../session/flows";\n' +
      "export const later = () => setTimeout(f, 0);\nwindow.setInterval(() => listen, 10);\n",
  });
  const failures = [];
  const goodProblems = checkLayers(good);
  if (goodProblems.length) failures.push(`the good tree gave problems:\n  ${goodProblems.join("\n  ")}`);
  const badProblems = checkLayers(bad);
  const expected = [
    'i18n/translate.ts:1: import "../common/Chip": i18n imports common above its layer',
    "base/store.ts:4: import \"../common/Chip\": base imports common above its layer",
    'common/Chip.tsx:2: import "../features/plan": common imports features/plan above its layer',
    'features/plan/Plan.tsx:2: import "../../shell/Shell": features/plan imports shell above its layer',
    'features/write/editor/Editor.tsx:1: import "../../plan/Plan": features/write uses features/plan other than through its index.ts',
    "circle base -> common -> base:",
    "circle features/plan -> features/write -> features/plan:",
    "circle base -> i18n -> common -> base:",
    'base/stores/chat.ts:1: import "../bridge": a store uses no bridge, back end or session module',
    'base/stores/chat.ts:2: import "../backend": a store uses no bridge, back end or session module',
    'base/stores/chat.ts:3: import "../session/flows": a store uses no bridge, back end or session module',
    "base/stores/chat.ts:4: setTimeout: a store starts no timer (the session does)",
    "base/stores/chat.ts:5: setInterval: a store starts no timer (the session does)",
  ];
  for (const e of expected)
    if (!badProblems.some((p) => p.startsWith(e))) failures.push(`missing: ${e}`);
  if (badProblems.length !== expected.length)
    failures.push(`expected ${expected.length} problems, got ${badProblems.length}:\n  ${badProblems.join("\n  ")}`);
  rmSync(dir, { recursive: true, force: true });
  return failures;
}

const args = process.argv.slice(2);
if (args[0] === "--self-test") {
  const failures = selfTest();
  for (const f of failures) console.error(`check-layers self-test: ${f}`);
  if (failures.length) process.exit(1);
  console.log("check-layers self-test: the checker finds each kind of wrong import");
} else {
  const root = resolve(args[0] ?? join(repo, "ui", "src"));
  const problems = checkLayers(root);
  for (const p of problems) console.error(p.startsWith("circle ") ? `ui/src: ${p}` : `ui/src/${p}`);
  if (problems.length) {
    console.error(`${problems.length} import(s) against the page's layers`);
    process.exit(1);
  }
  console.log("the page's imports follow its layers");
}
