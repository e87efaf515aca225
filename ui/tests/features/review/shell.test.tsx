import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { AppShell } from "../../../src/shell/AppShell";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import { flush, installBridge } from "../../support/fakeBridge";
import { chapter, project, resetStores } from "../../support/reset";

vi.setConfig({ testTimeout: 60_000 });

beforeEach(() => {
  resetStores();
  const bridge = installBridge();
  bridge.fallback = () => null;
  bridge.on("read_chapter", () => "");
  bridge.on("list_snapshots", () => []);
  bridge.on("read_codex_entry", () => ({ id: "c1", kind: "place", name: "Harbor", aliases: [], tags: [], body: "" }));
  bridge.on("search_project", () => []);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  useProjectStore.getState().setProject(project("/b", [chapter("a.md", "One")]));
  useSettingsStore.setState((s) => ({
    settings: { ...s.settings, show_ai_panel: false, show_revision_panel: false, show_history_panel: false },
  }));
});
afterEach(cleanup);

it("with the three inspector settings off and no peek there is no column; a peek brings the codex tab alone", async () => {
  render(<AppShell />);
  await act(flush);
  const grid = screen.getByTestId("app-grid");
  expect(grid.style.gridTemplateColumns.endsWith(" 0px")).toBe(true);
  expect(document.querySelector(".inspector-panel")).toBeNull();
  await act(async () => useUiStore.getState().setCodexPeek("c1"));
  await act(flush);
  expect(grid.style.gridTemplateColumns.endsWith(" 320px")).toBe(true);
  expect([...document.querySelectorAll(".inspector-tab")].map((t) => t.textContent)).toEqual(["Codex"]);
  expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Harbor");
});

it("the settings screen is the whole window: no overlay stays open beside it", async () => {
  const overlays = { switcherOpen: true, cheatsheetOpen: true, glossaryOpen: true, findReplaceOpen: true, codexQuickOpen: true };
  useUiStore.setState(overlays);
  render(<AppShell />);
  await act(flush);
  const dialogs = () => document.querySelectorAll('[role="dialog"], [aria-modal="true"]').length;
  expect(dialogs()).toBeGreaterThanOrEqual(4);
  await act(async () => useUiStore.getState().openSettings("app"));
  await act(flush);
  expect(document.querySelector(".app-shell")).toBeNull();
  expect(dialogs()).toBe(0);
  expect(screen.getByRole("button", { name: "Save changes" })).toBeTruthy();
});
