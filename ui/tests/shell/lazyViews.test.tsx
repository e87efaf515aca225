import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../src/base/stores/projectStore";
import { useUiStore } from "../../src/base/stores/uiStore";
import { installBridge } from "../support/fakeBridge";
import { chapter, project, resetStores } from "../support/reset";

// The workspace's and the settings screen's scripts arrive only when the test lets them:
// until then their modules are requested but not there, as on a page whose first script
// holds the welcome screen alone.
const scripts = vi.hoisted(() => {
  const gate = (): { requested: boolean; open: () => void; opened: Promise<void> } => {
    let open = () => {};
    const opened = new Promise<void>((resolve) => (open = resolve));
    return { requested: false, open, opened };
  };
  return { workspace: gate(), settings: gate() };
});
vi.mock("../../src/shell/AppShell", async (importOriginal) => {
  scripts.workspace.requested = true;
  await scripts.workspace.opened;
  return importOriginal();
});
vi.mock("../../src/features/settings/SettingsScreen", async (importOriginal) => {
  scripts.settings.requested = true;
  await scripts.settings.opened;
  return importOriginal();
});

beforeEach(() => {
  localStorage.clear();
  resetStores();
  const b = installBridge();
  b.on("list_projects", () => [{ path: "/b/one", title: "First Book", missing: false }]);
  b.on("plugin:window|set_title", () => null);
  b.on("watch_project", () => null);
});
afterEach(() => cleanup());

describe("the page's scripts", () => {
  it("the welcome screen is drawn without the workspace and the settings, which are fetched after it and shown once opened", async () => {
    // AppRoot itself loads while those modules cannot: it does not import them.
    const { AppRoot } = await import("../../src/shell/AppRoot");
    render(<AppRoot />);
    expect(await screen.findByText("First Book")).toBeInTheDocument();
    expect(screen.getByText("Start a new book")).toBeInTheDocument();
    // After the first frame both scripts are asked for, before anything needs them.
    await waitFor(() => expect(scripts.workspace.requested && scripts.settings.requested).toBe(true));

    // The settings screen waits for its script (the workspace's imports it too).
    act(() => useUiStore.getState().openSettings());
    expect(screen.queryByRole("button", { name: "Save changes" })).toBeNull();
    scripts.settings.open();
    // (The first load of a view's modules in a test takes a while.)
    expect(await screen.findByRole("button", { name: "Save changes" }, { timeout: 20000 })).toBeInTheDocument();
    act(() => useUiStore.getState().closeSettings());
    expect(await screen.findByText("First Book")).toBeInTheDocument();

    act(() => useProjectStore.getState().setProject(project("/p", [chapter("chapters/a.md")])));
    expect(screen.queryByText("Start a new book")).toBeNull();
    expect(screen.queryByTestId("app-grid")).toBeNull();
    scripts.workspace.open();
    expect(await screen.findByTestId("app-grid", {}, { timeout: 20000 })).toBeInTheDocument();
    expect(document.querySelector(".tamsel-editor-host")).not.toBeNull();
  });
});
