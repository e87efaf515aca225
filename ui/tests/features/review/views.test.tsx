import { act, cleanup, fireEvent, render, screen , waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { knownText } from "../../../src/base/session/chapterWork";
import { EditorStateCache } from "../../../src/base/stores/editorStateCache";
import { clearOutsideMark, setOutsideMark } from "../../../src/base/stores/outsideMarks";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { CodexEntry, StructureNode } from "../../../src/base/types";
import { CodexEntryEditor } from "../../../src/features/review/CodexEntryEditor";
import { CodexPeek } from "../../../src/features/review/CodexPeek";
import { HistoryPanel } from "../../../src/features/review/HistoryPanel";
import { stampAt } from "../../../src/base/stores/snapshotOrigins";
import { InspectorPanel } from "../../../src/features/review/InspectorPanel";
import { RevisionPanel } from "../../../src/features/review/RevisionPanel";
import { SUGGESTIONS_PAUSE_MS } from "../../../src/features/review/suggestedLinks";
import { countWords } from "../../../src/base/textStats";
import { translate } from "../../../src/i18n/translate";
import type { TranslationKey } from "../../../src/i18n/en";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { chapter, editorState, project, resetStores } from "../../support/reset";

vi.setConfig({ testTimeout: 60_000 });

const PATH = "/books/novel";
const lang = (key: TranslationKey) => translate("de", key);
const ps = () => useProjectStore.getState();
let bridge: FakeBridge;

function book(structure: StructureNode[], extra = {}) {
  ps().setProject(project(PATH, structure, extra));
}

const sam: CodexEntry = { id: "c1", kind: "character", name: "Sam", aliases: [], tags: [], body: "tall" };
const ada: CodexEntry = { id: "c2", kind: "character", name: "Ada", aliases: [], tags: [], body: "" };

async function settle(ms = 0) {
  await act(async () => {
    if (ms > 0) vi.advanceTimersByTime(ms);
    await flush();
  });
}

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("CodexEntryEditor saving", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    book([chapter("a.md", "One")]);
    const stored: Record<string, CodexEntry> = { c1: sam, c2: ada };
    bridge.on("read_codex_entry", (a) => stored[a.id as string]);
    bridge.on("search_project", () => []);
    bridge.on("update_codex_entry", (a) => {
      const patch = a.patch as { name: string; aliases: string[]; tags: string[] };
      return { ...stored[a.id as string], ...patch, body: a.body };
    });
  });

  const name = () => screen.getByLabelText("Name") as HTMLInputElement;

  it("opening never saves; three edits within 600 ms send one update", async () => {
    render(<CodexEntryEditor fileId="codex://c1" />);
    await settle();
    expect(name().value).toBe("Sam");
    await settle(2000);
    expect(bridge.callsOf("update_codex_entry")).toHaveLength(0);
    fireEvent.change(name(), { target: { value: "Sam C" } });
    await settle(200);
    fireEvent.change(name(), { target: { value: "Sam Co" } });
    await settle(200);
    fireEvent.change(name(), { target: { value: "Sam Coo" } });
    await settle(599);
    expect(bridge.callsOf("update_codex_entry")).toHaveLength(0);
    await settle(1);
    const calls = bridge.callsOf("update_codex_entry");
    expect(calls).toHaveLength(1);
    expect(calls[0].args).toMatchObject({ projectPath: PATH, id: "c1", patch: { name: "Sam Coo", aliases: [], tags: [] }, body: "tall" });
    expect(screen.getByText("Saved ✓")).toBeTruthy();
    expect(ps().codexEntries.map((e) => e.name)).toEqual(["Sam Coo"]);
    await settle(1200);
    expect(screen.queryByText("Saved ✓")).toBeNull();
  });

  it("an empty name saves Untitled while the field stays empty", async () => {
    render(<CodexEntryEditor fileId="codex://c1" />);
    await settle();
    fireEvent.change(name(), { target: { value: "  " } });
    await settle(600);
    expect(bridge.callsOf("update_codex_entry")[0].args.patch).toMatchObject({ name: "Untitled" });
    expect(name().value).toBe("  ");
  });

  it("a pending save goes out at once on unmount, and on a change of entry for the entry it belongs to", async () => {
    const view = render(<CodexEntryEditor fileId="codex://c1" />);
    await settle();
    fireEvent.change(name(), { target: { value: "Samuel" } });
    await settle(100);
    view.rerender(<CodexEntryEditor fileId="codex://c2" />);
    await settle();
    let calls = bridge.callsOf("update_codex_entry");
    expect(calls).toHaveLength(1);
    expect(calls[0].args).toMatchObject({ id: "c1", patch: { name: "Samuel" } });
    // The reply for the entry no longer shown reaches the store only.
    expect(name().value).toBe("Ada");
    expect(ps().codexEntries.find((e) => e.id === "c1")?.name).toBe("Samuel");
    expect(screen.queryByText("Saved ✓")).toBeNull();

    fireEvent.change(name(), { target: { value: "Adah" } });
    await settle(100);
    view.unmount();
    await settle();
    calls = bridge.callsOf("update_codex_entry");
    expect(calls).toHaveLength(2);
    expect(calls[1].args).toMatchObject({ id: "c2", patch: { name: "Adah" } });
  });

  it("a failed save shows Save failed and the error, keeps the edits and saves on the next change", async () => {
    bridge.on("update_codex_entry", () => Promise.reject("io: disk full"));
    render(<CodexEntryEditor fileId="codex://c1" />);
    await settle();
    fireEvent.change(name(), { target: { value: "Sammy" } });
    await settle(600);
    expect(screen.getByText("Save failed")).toBeTruthy();
    expect(screen.getByText("io: disk full")).toBeTruthy();
    expect(name().value).toBe("Sammy");
    fireEvent.change(name(), { target: { value: "Sammy2" } });
    await settle(600);
    expect(bridge.callsOf("update_codex_entry")).toHaveLength(2);
  });

  it("a non-codex file id renders nothing", () => {
    const { container } = render(<CodexEntryEditor fileId="a.md" />);
    expect(container.innerHTML).toBe("");
  });
});

describe("CodexPeek", () => {
  it("read-only: no save, mentions searched once per term and a hit selects after multi-byte text", async () => {
    vi.useFakeTimers();
    book([chapter("a.md", "One")]);
    const text = "Für é😀 Sam Cooper kam.";
    const enc = new TextEncoder();
    const start = enc.encode(text.slice(0, text.indexOf("Sam"))).length;
    bridge.on("read_codex_entry", () => ({ ...sam, name: "Sam Cooper", aliases: ["Sam"] }));
    bridge.on("read_chapter", () => text);
    bridge.on("search_project", (a) =>
      a.query === "Sam Cooper"
        ? [{ file: "a.md", line: 1, col: start, match_start: start, match_end: start + 10, preview: text }]
        : [{ file: "a.md", line: 1, col: start, match_start: start, match_end: start + 3, preview: text }],
    );
    useUiStore.getState().setCodexPeek("c1");
    render(<CodexPeek entryId="c1" />);
    await settle();
    expect(screen.getByText("Read-only preview — manage in Plan")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "X" } });
    await settle(150);
    expect(bridge.callsOf("search_project").map((c) => [c.args.query, c.args.options])).toEqual([
      ["Sam Cooper", { case_sensitive: false, whole_word: true, regex: false }],
      ["Sam", { case_sensitive: false, whole_word: true, regex: false }],
    ]);
    await settle(1000);
    expect(bridge.callsOf("update_codex_entry")).toHaveLength(0);
    fireEvent.click(screen.getByText(/One/));
    fireEvent.click(screen.getByTitle(text));
    await settle();
    const sel = ps().pendingSelection as { file: string; from: number; to: number };
    expect(sel.file).toBe("a.md");
    expect(text.slice(sel.from, sel.to)).toBe("Sam Cooper");
    expect(ps().activeFile).toBe("a.md");
    fireEvent.click(screen.getByTitle("Close preview"));
    expect(useUiStore.getState().codexPeekId).toBeNull();
  });
});

describe("HistoryPanel", () => {
  const snaps = [
    { stamp: "20240131-235959", iso: "", words: 3, bytes: 10 },
    { stamp: "20240130-101010", iso: "", words: 0, bytes: 0 },
  ];
  let dialogAnswer: string;
  let disk: string;

  beforeEach(() => {
    book([chapter("a.md", "One")]);
    disk = "one\ntwo\nthree";
    dialogAnswer = "Ok";
    bridge.on("list_snapshots", () => snaps);
    bridge.on("read_chapter", () => disk);
    bridge.on("read_snapshot", (a) => (a.stamp === snaps[0].stamp ? "one\n2\nthree" : ""));
    bridge.on("plugin:dialog|message", () => dialogAnswer);
  });

  it("lists snapshots, selects the newest and shows the diff with its marks", async () => {
    render(<HistoryPanel />);
    await act(flush);
    expect(screen.getAllByText("2024-01-31 23:59").length).toBeGreaterThan(0);
    expect(screen.getByTestId("history-diff").textContent).toBe(" one\u22122+two three");
  });

  it("a tab's mark of another program's text opens the snapshot that holds it", async () => {
    setOutsideMark("a.md", "kept", snaps[1].stamp);
    clearOutsideMark("a.md");
    render(<HistoryPanel />);
    await act(flush);
    expect(screen.getByRole("option", { selected: true }).textContent).toContain("2024-01-30 10:10");
    expect(screen.getByTestId("history-diff").textContent).toBe("");
  });

  it("a snapshot with an empty text shows no diff lines; arrows move the selection", async () => {
    render(<HistoryPanel />);
    await act(flush);
    fireEvent.keyDown(screen.getByRole("listbox"), { key: "ArrowDown" });
    await act(flush);
    expect(screen.getByTestId("history-diff").textContent).toBe("");
    fireEvent.keyDown(screen.getByRole("listbox"), { key: "ArrowDown" });
    fireEvent.keyDown(screen.getByRole("listbox"), { key: "ArrowUp" });
    await act(flush);
    expect(screen.getByTestId("history-diff").textContent).not.toBe("");
  });

  it("restore saves the typed text first, restores, rebuilds the editor from the restored text", async () => {
    EditorStateCache.set("a.md", editorState("typed"));
    ps().markDirty("a.md");
    bridge.on("save_chapter", (a) => {
      disk = a.content as string;
      return a.path;
    });
    bridge.on("restore_snapshot", () => {
      disk = "one\n2\nthree";
      return disk;
    });
    render(<HistoryPanel />);
    await act(flush);
    fireEvent.click(screen.getByText("Restore"));
    await act(flush);
    const order = bridge.calls.map((c) => c.name).filter((n) => n === "save_chapter" || n === "restore_snapshot");
    expect(order).toEqual(["save_chapter", "restore_snapshot"]);
    expect(bridge.callsOf("save_chapter")[0].args.content).toBe("typed");
    expect(ps().dirtyFiles.has("a.md")).toBe(false);
    expect(EditorStateCache.has("a.md")).toBe(false);
    expect(ps().pendingContent["a.md"]).toBe("one\n2\nthree");
    // The restored text is the one the page knows on disk: a later outside change is told
    // apart from it.
    expect(knownText("a.md")).toBe("one\n2\nthree");
    expect(bridge.callsOf("plugin:dialog|message")[0].args.message).toBe(
      'Restore "One" to snapshot 2024-01-31 23:59? The current version will itself be saved as a snapshot first.',
    );
  });

  it("rows tell same-second snapshots apart and name the one a restore kept", async () => {
    // The stamps are of the second the restore runs in (taken then, so a second that ends
    // while the panel draws cannot put them outside it).
    let second = "";
    let list = [{ stamp: "20240131-235959", iso: "", words: 3, bytes: 10 }];
    bridge.on("list_snapshots", () => list);
    bridge.on("read_snapshot", () => "one");
    bridge.on("restore_snapshot", () => {
      second = stampAt(new Date());
      // The back end keeps the chapter's text first: a save of this second came before it.
      list = [
        { stamp: `${second}-02`, iso: "", words: 3, bytes: 10 },
        { stamp: second, iso: "", words: 3, bytes: 10 },
        ...list,
      ];
      return "one";
    });
    render(<HistoryPanel />);
    await act(flush);
    fireEvent.click(screen.getByText("Restore"));
    await act(flush);
    const rows = screen.getAllByRole("option").map((row) => [row.querySelector(".history-time")?.textContent, row.querySelector(".history-kept")?.textContent ?? null]);
    const time = `${second.slice(0, 4)}-${second.slice(4, 6)}-${second.slice(6, 8)} ${second.slice(9, 11)}:${second.slice(11, 13)}:${second.slice(13, 15)}`;
    expect(rows).toEqual([
      [`${time} #2`, "before restore"],
      [`${time} #1`, null],
      ["2024-01-31 23:59:59", null],
    ]);
  });

  it("a failed save shows its error and restores nothing; a declined confirmation does nothing", async () => {
    EditorStateCache.set("a.md", editorState("typed"));
    ps().markDirty("a.md");
    bridge.on("save_chapter", () => Promise.reject("io: read-only file system"));
    bridge.on("restore_snapshot", () => "x");
    render(<HistoryPanel />);
    await act(flush);
    dialogAnswer = "Cancel";
    fireEvent.click(screen.getByText("Restore"));
    await act(flush);
    expect(bridge.callsOf("save_chapter")).toHaveLength(0);
    dialogAnswer = "Ok";
    fireEvent.click(screen.getByText("Restore"));
    await act(flush);
    expect(screen.getByText("io: read-only file system")).toBeTruthy();
    expect(bridge.callsOf("restore_snapshot")).toHaveLength(0);
  });
});

describe("RevisionPanel", () => {
  const node = (extra: object = {}) => ({ ...chapter("a.md", "One"), ...extra });
  let patches: Record<string, unknown>[];

  beforeEach(() => {
    patches = [];
    bridge.on("save_chapter", (a) => a.path);
    bridge.on("update_chapter_metadata", (a) => {
      patches.push(a.patch as Record<string, unknown>);
      const current = ps().project!;
      const c = current.structure[0] as ReturnType<typeof node>;
      return { ...current, path: "ignored", structure: [{ ...c, ...(a.patch as object) }, ...current.structure.slice(1)] };
    });
  });

  it("a note on a 300-character selection stores the first 240 and lists first, above older notes and TODOs", async () => {
    book([node({ annotations: [{ id: "ann-old", from: 0, to: 1, quote: "o", body: "older", done: false, created: "2020-01-01T00:00:00.000Z" }] })]);
    const text = "TODO: tidy\n" + "x".repeat(300);
    EditorStateCache.set("a.md", editorState(text));
    ps().setActiveSelection({ file: "a.md", from: 11, to: 311, text: "x".repeat(300) });
    render(<RevisionPanel />);
    await act(flush);
    fireEvent.change(screen.getByPlaceholderText("What should future-you fix or remember?"), { target: { value: "  fix  " } });
    fireEvent.keyDown(screen.getByPlaceholderText("What should future-you fix or remember?"), { key: "Enter", ctrlKey: true });
    await act(flush);
    const list = patches[0].annotations as { quote: string; body: string; from: number; to: number }[];
    expect(list).toHaveLength(2);
    expect(list[1]).toMatchObject({ quote: "x".repeat(240), body: "fix", from: 11, to: 311, done: false });
    expect(ps().project!.path).toBe(PATH);
    const items = [...screen.getByTestId("marginalia").querySelectorAll(".margin-item")].map((e) => e.textContent);
    expect(items[0]).toContain("fix");
    expect(items[0]).toContain("L2");
    expect(items[1]).toContain("older");
    expect(items[2]).toContain("TODO: tidy");
  });

  it("note errors: none selected, an empty note", async () => {
    book([node()]);
    bridge.on("read_chapter", () => "");
    ps().setActiveSelection({ file: "a.md", from: 0, to: 1, text: "x" });
    render(<RevisionPanel />);
    fireEvent.click(screen.getByText("Save note"));
    await act(flush);
    expect(screen.getByText("Write a note before adding it.")).toBeTruthy();
    expect(patches).toHaveLength(0);
  });

  it("the TODO scan reads a chapter that was never opened", async () => {
    book([node(), chapter("b.md", "Two")]);
    EditorStateCache.set("a.md", editorState("plain"));
    bridge.on("read_chapter", (a) => (String(a.path).endsWith("b.md") ? "x\nFIXME - later" : ""));
    render(<RevisionPanel />);
    await act(flush);
    expect(screen.getByTestId("manuscript-summary").textContent).toMatch(/1 TODO(?!s)/);
    expect(bridge.callsOf("read_chapter").map((c) => c.args.path)).toEqual([`${PATH}/b.md`]);
  });

  it("clear tension and save sends clear_tension; empty beat and date clear them", async () => {
    book([node({ tension: 6, beat: "catalyst", story_date: "2021-02-03" })]);
    render(<RevisionPanel />);
    await act(flush);
    expect(screen.getByTestId("tension-value").textContent).toBe("6/10");
    fireEvent.click(screen.getByLabelText("Edit meta"));
    fireEvent.click(screen.getByText("clear"));
    fireEvent.change(screen.getByDisplayValue("2021-02-03"), { target: { value: "" } });
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "" } });
    fireEvent.click(screen.getByText("Save changes"));
    await act(flush);
    expect(patches[0]).toMatchObject({ clear_tension: true, beat: "", story_date: "" });
    expect("tension" in patches[0]).toBe(false);
    expect(screen.getByLabelText("Edit meta")).toBeTruthy();
  });

  it("Link writes codex_refs and leaves the ignores; Dismiss ignores; a German count says Mal", async () => {
    useUiStore.getState().setLocale("de");
    book([node({ codex_link_ignores: ["c1"] })]);
    ps().setCodexEntries([sam, ada]);
    EditorStateCache.set("a.md", editorState("Sam met Ada. Sam left. Sam again."));
    ps().updateChapterWords("a.md", 7);
    render(<RevisionPanel />);
    await act(flush);
    // Sam is ignored, so only Ada is offered.
    const names = () => [...screen.getByTestId("suggested-links").querySelectorAll(".suggested-link .link-button")].map((b) => b.textContent);
    expect(names()).toEqual(["Ada"]);
    useProjectStore.getState().setProject({ ...ps().project!, structure: [node({ codex_link_ignores: [] })] });
    await act(flush);
    expect(names()).toEqual(["Sam", "Ada"]);
    expect(screen.getByTestId("suggested-links").textContent).toContain("„Sam“ gefunden: 3 Mal");
    fireEvent.click(screen.getAllByText("Verknüpfen")[0]);
    await act(flush);
    expect(patches[0]).toEqual({ codex_refs: ["c1"], codex_link_ignores: [] });
    expect(screen.getByTestId("linked-codex").textContent).toContain("Sam");
    expect(names()).toEqual(["Ada"]);
    fireEvent.click(screen.getAllByText(lang("common.dismiss"))[0]);
    await act(flush);
    expect(patches[1]).toEqual({ codex_refs: ["c1"], codex_link_ignores: ["c2"] });
    fireEvent.click(screen.getByText("Sam"));
    expect(useUiStore.getState().codexPeekId).toBe("c1");
  });

  it("links suggested from typed text wait until typing pauses; a text read again and a dismissal search at once", async () => {
    vi.useFakeTimers();
    book([node()]);
    ps().setCodexEntries([sam, ada]);
    const show = (text: string, typed: boolean) => {
      EditorStateCache.set("a.md", editorState(text));
      if (typed) ps().markDirty("a.md");
    };
    show("Sam went home.", false);
    ps().updateChapterWords("a.md", 3);
    render(<RevisionPanel />);
    await settle();
    const names = () => [...screen.getByTestId("suggested-links").querySelectorAll(".suggested-link .link-button")].map((b) => b.textContent);
    expect(names()).toEqual(["Sam"]);

    // Three seconds of typing, a change every 200 ms and the words counted every 800 ms, as the
    // autosave counts them: the new mention is not searched for while the keys come.
    let text = "Sam went home.";
    for (let i = 1; i <= 15; i++) {
      text += i === 1 ? " Ada" : " and";
      show(text, true);
      if (i % 4 === 0) ps().updateChapterWords("a.md", countWords(text));
      await settle(200);
    }
    expect(names()).toEqual(["Sam"]);
    await settle(2 * SUGGESTIONS_PAUSE_MS);
    expect(names()).toEqual(["Ada", "Sam"]);

    // A text read again from disk (no edit since the search) is searched at once.
    show("Ada alone.", false);
    ps().updateChapterWords("a.md", 2);
    await settle();
    expect(names()).toEqual(["Ada"]);

    // A dismissal while a typed mention waits searches at once, over the text as it stands.
    show("Ada alone. Sam too.", true);
    ps().updateChapterWords("a.md", 4);
    await settle();
    expect(names()).toEqual(["Ada"]);
    fireEvent.click(screen.getAllByText("Dismiss")[0]);
    await settle();
    expect(patches[0]).toEqual({ codex_refs: [], codex_link_ignores: ["c2"] });
    expect(names()).toEqual(["Sam"]);
  });

  it("reading time and the summary without a target", async () => {
    book([node(), { ...chapter("b.md", "Two"), status: "final" }]);
    ps().updateChapterWords("a.md", 251);
    ps().updateChapterWords("b.md", 99);
    render(<RevisionPanel />);
    await act(flush);
    expect(screen.getByTestId("chapter-words").textContent).toBe("251 words · 2 min");
    const summary = screen.getByTestId("manuscript-summary").textContent!;
    expect(summary).toContain("350 words");
    expect(summary).not.toContain("%");
    expect(summary).toContain("1 final · 0 revised · 1 draft");
  });

  it("a total above the target shows 100%", async () => {
    book([node()], { target_word_count: 100 });
    ps().updateChapterWords("a.md", 150);
    render(<RevisionPanel />);
    await act(flush);
    expect(screen.getByTestId("manuscript-summary").textContent).toContain("100%");
  });
});

describe("InspectorPanel", () => {
  it("three settings off and only a peek: the codex tab alone; closing it falls back to the first visible tab", async () => {
    book([chapter("a.md", "One")]);
    bridge.on("read_codex_entry", () => sam);
    bridge.on("search_project", () => []);
    useSettingsStore.setState((s) => ({
      settings: { ...s.settings, show_ai_panel: false, show_revision_panel: false, show_history_panel: false },
    }));
    useUiStore.getState().setCodexPeek("c1");
    render(<InspectorPanel />);
    await act(flush);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Codex"]);
    expect(useUiStore.getState().rightPanelTab).toBe("codex");
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, show_history_panel: true } }));
    bridge.on("list_snapshots", () => []);
    bridge.on("read_chapter", () => "");
    await act(async () => useUiStore.getState().setCodexPeek(null));
    await act(flush);
    expect(useUiStore.getState().rightPanelTab).toBe("history");
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["History"]);
  });

  it("Ask Veyra quotes every line and selects the assistant tab", async () => {
    book([chapter("a.md", "One")]);
    bridge.on("read_chapter", () => "");
    useUiStore.setState({ rightPanelTab: "revision" });
    ps().setActiveSelection({ file: "a.md", from: 0, to: 3, text: "a\nb" });
    render(<InspectorPanel />);
    await act(flush);
    fireEvent.click(screen.getByText("Ask Veyra"));
    await act(flush);
    expect(useUiStore.getState().rightPanelTab).toBe("ai");
    // The assistant panel takes the quote into its composer.
    await waitFor(() => expect((document.querySelector(".ai-input") as HTMLTextAreaElement | null)?.value).toBe("> a\n> b\n\n"));
  });
});
