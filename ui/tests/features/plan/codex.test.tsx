import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resolvePrompt } from "../../../src/base/session/dialogs";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { CodexEntry } from "../../../src/base/types";
import { PlanCodexView, readCollapsed, readExtractSeen } from "../../../src/features/plan/CodexBrowser";
import { registerExtractAll } from "../../../src/features/write/extractionSeam";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { project, resetStores } from "../../support/reset";

const PATH = "/books/novel";
let bridge: FakeBridge;
const ENTRIES: CodexEntry[] = [
  { id: "maya", kind: "character", name: "Maya", tags: ["lead"] },
  { id: "ben", kind: "character", name: "Ben", aliases: ["Benji"] },
  { id: "cara", kind: "character", name: "Cara" },
  { id: "dan", kind: "character", name: "Dan" },
  { id: "harbour", kind: "place", name: "Harbour", tags: ["sea"] },
  { id: "curse", kind: "lore", name: "The curse", tags: ["lead"] },
];

function openWith(entries: CodexEntry[] = ENTRIES, path = PATH) {
  bridge.on("list_codex_entries", () => entries);
  useProjectStore.getState().setProject(project(path, []));
}
const section = (kind: string) => document.querySelector(`[data-codex-kind="${kind}"]`) as HTMLElement | null;

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
});
afterEach(() => {
  resolvePrompt(null);
  registerExtractAll(null);
  cleanup();
});

describe("stored state", () => {
  it.each([
    ["missing", null, { character: false, place: false, lore: false, note: false }],
    ["unparsable", "{nope", { character: false, place: false, lore: false, note: false }],
    ["an array", "[true]", { character: false, place: false, lore: false, note: false }],
    ["partial", '{"place":true,"lore":"yes"}', { character: false, place: true, lore: false, note: false }],
  ])("collapsed map %s", (_n, stored, map) => {
    if (stored !== null) localStorage.setItem(`tamsel.codexTree.${PATH}.collapsed`, stored);
    expect(readCollapsed(PATH)).toEqual(map);
  });
  it("extract-seen is per project and only the text true", () => {
    localStorage.setItem("tamsel.codexTree./a.extractSeen", "true");
    localStorage.setItem("tamsel.codexTree./b.extractSeen", "1");
    expect([readExtractSeen("/a"), readExtractSeen("/b"), readExtractSeen("/c")]).toEqual([true, false, false]);
  });
});

describe("CodexBrowser", () => {
  it("a tag search counts 1/4 and hides kinds with no match; a collapsed section opens while searching", async () => {
    localStorage.setItem(`tamsel.codexTree.${PATH}.collapsed`, '{"character":true}');
    openWith();
    render(<PlanCodexView />);
    await waitFor(() => expect(section("character")).toBeTruthy());
    expect(within(section("character")!).queryByText("Maya")).toBeNull();
    expect(screen.getByTestId("codex-count-character").textContent).toBe("4");
    fireEvent.change(screen.getByTestId("codex-search"), { target: { value: " LEAD " } });
    expect(screen.getByTestId("codex-count-character").textContent).toBe("1/4");
    expect(within(section("character")!).getByText("Maya")).toBeTruthy();
    expect(section("place")).toBeNull();
    expect(screen.getByTestId("codex-count-lore").textContent).toBe("1");
    fireEvent.keyDown(screen.getByTestId("codex-search"), { key: "Escape" });
    expect(within(section("character")!).queryByText("Maya")).toBeNull();
    fireEvent.change(screen.getByTestId("codex-search"), { target: { value: "zzz" } });
    expect(screen.getByText('No codex entries match "zzz".')).toBeTruthy();
  });

  it("toggling stores the whole map", async () => {
    openWith();
    render(<PlanCodexView />);
    await waitFor(() => expect(section("place")).toBeTruthy());
    fireEvent.click(within(section("place")!).getByText("Place"));
    expect(JSON.parse(localStorage.getItem(`tamsel.codexTree.${PATH}.collapsed`)!)).toEqual({ character: false, place: true, lore: false, note: false });
  });

  it("a reply for an earlier project is dropped", async () => {
    let answerFirst: (v: CodexEntry[]) => void = () => {};
    bridge.on("list_codex_entries", (a) =>
      a.projectPath === "/first" ? new Promise<CodexEntry[]>((r) => (answerFirst = r)) : [ENTRIES[4]],
    );
    useProjectStore.getState().setProject(project("/first", []));
    render(<PlanCodexView />);
    await flush();
    act(() => useProjectStore.getState().setProject(project("/second", [])));
    await waitFor(() => expect(screen.getByText("Harbour")).toBeTruthy());
    await act(async () => answerFirst(ENTRIES));
    expect(useProjectStore.getState().codexEntries.map((e) => e.id)).toEqual(["harbour"]);
  });

  it("the create menu makes an entry and chooses it; deleting the chosen entry returns to the hint", async () => {
    openWith([]);
    bridge.on("create_codex_entry", (a) => ({ id: "storm", kind: a.kind, name: a.name }));
    bridge.on("plugin:dialog|message", () => "Ok");
    bridge.on("delete_codex_entry", () => null);
    render(<PlanCodexView />);
    await waitFor(() => expect(screen.getByText("No codex entries yet.")).toBeTruthy());
    fireEvent.contextMenu(screen.getByText("No codex entries yet."), { clientX: 20, clientY: 30 });
    fireEvent.click(screen.getByText("New lore…"));
    await flush();
    act(() => resolvePrompt("Storm"));
    await waitFor(() => expect(document.querySelector('[data-codex-editor="codex://storm"]')).toBeTruthy());
    expect(bridge.callsOf("create_codex_entry")[0].args).toEqual({ projectPath: PATH, kind: "lore", name: "Storm" });
    fireEvent.contextMenu(screen.getByText("Storm"));
    fireEvent.click(screen.getByText("Delete..."));
    await waitFor(() => expect(screen.getByTestId("plan-codex-hint")).toBeTruthy());
    expect(bridge.callsOf("plugin:dialog|message")[0].args).toMatchObject({ message: 'Move codex entry "Storm" to trash?', title: "Delete entry" });
    expect(bridge.callsOf("delete_codex_entry")[0].args).toEqual({ projectPath: PATH, id: "storm" });
  });

  it("auto extract: long form until used on this project, then the short form; it starts the run in the extraction view", async () => {
    let runs = 0;
    registerExtractAll(() => runs++);
    localStorage.setItem("tamsel.codexTree./other.extractSeen", "true");
    openWith();
    render(<PlanCodexView />);
    expect(screen.getByTestId("codex-extract").textContent).toBe("Auto extract...Find characters, places, and lore from chapters");
    fireEvent.click(screen.getByTestId("codex-extract"));
    expect(screen.getByTestId("codex-extract").textContent).toBe("Auto extractRun");
    expect([runs, useUiStore.getState().workspaceMode, useUiStore.getState().planView]).toEqual([1, "plan", "extraction"]);
    expect(localStorage.getItem(`tamsel.codexTree.${PATH}.extractSeen`)).toBe("true");
  });

  it("a failed load shows its text with a dismiss button", async () => {
    bridge.on("list_codex_entries", () => {
      throw "codex folder unreadable";
    });
    useProjectStore.getState().setProject(project(PATH, []));
    render(<PlanCodexView />);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("codex folder unreadable"));
    fireEvent.click(screen.getByLabelText("Dismiss"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
