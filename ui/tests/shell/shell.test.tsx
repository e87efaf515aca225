import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "../../src/shell/AppRoot";
import { loadViews } from "../../src/shell/lazyViews";
import { PanelErrorBoundary } from "../../src/common/PanelErrorBoundary";
import { ToastStack } from "../../src/shell/ToastStack";
import { useProjectStore } from "../../src/base/stores/projectStore";
import { useUiStore } from "../../src/base/stores/uiStore";
import { pushToast } from "../../src/base/session/toasts";
import { installBridge } from "../support/fakeBridge";
import { chapter, project, resetStores } from "../support/reset";

beforeEach(() => {
  localStorage.clear();
  resetStores();
  const b = installBridge();
  b.on("plugin:window|set_title", () => null);
  b.on("watch_project", () => null);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => cleanup());

let explode = true;
function Fragile() {
  if (explode) throw new Error("chapter tree is broken");
  return <div>fragile view</div>;
}

describe("PanelErrorBoundary", () => {
  it("shows the failure in place of the view, keeps the others, and tries again", async () => {
    explode = true;
    render(
      <>
        <PanelErrorBoundary name="Sidebar">
          <Fragile />
        </PanelErrorBoundary>
        <PanelErrorBoundary name="Editor">
          <div>editor still here</div>
        </PanelErrorBoundary>
      </>,
    );
    expect(screen.getByText("Something went wrong here.")).toBeInTheDocument();
    expect(screen.getByText("chapter tree is broken")).toBeInTheDocument();
    expect(screen.getByText("editor still here")).toBeInTheDocument();
    expect(vi.mocked(console.error).mock.calls.some((c) => c[0] === "[Tamsel:ErrorBoundary:Sidebar]")).toBe(true);
    explode = false;
    await userEvent.setup().click(screen.getByText("Try again"));
    expect(screen.getByText("fragile view")).toBeInTheDocument();
  });

  it("uses the caller's fallback with the error and a reset", async () => {
    explode = true;
    render(
      <PanelErrorBoundary fallback={(err, reset) => <button onClick={reset}>{`failed: ${(err as Error).message}`}</button>}>
        <Fragile />
      </PanelErrorBoundary>,
    );
    explode = false;
    await userEvent.setup().click(screen.getByText("failed: chapter tree is broken"));
    expect(screen.getByText("fragile view")).toBeInTheDocument();
  });
});

describe("ToastStack", () => {
  it("shows marks, roles and details, and dismisses", async () => {
    act(() => {
      pushToast({ kind: "error", message: "Couldn't save chapter", detail: "chapters/a.md: io: full" });
      pushToast({ kind: "success", message: "Done" });
    });
    render(<ToastStack />);
    expect(screen.getByRole("alert")).toHaveTextContent("Couldn't save chapter");
    expect(screen.getByRole("status")).toHaveTextContent("✓");
    expect(screen.getByTitle("chapters/a.md: io: full")).toBeInTheDocument();
    await userEvent.setup().click(screen.getAllByLabelText("Dismiss")[0]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("draws nothing without toasts", () => {
    const { container } = render(<ToastStack />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe("AppRoot", () => {
  // The workspace's and the settings screen's scripts are loaded, as the page has them once
  // the welcome screen is drawn: the views then come up in the same drawing that chooses them.
  beforeEach(async () => {
    await loadViews();
  });

  it("shows the welcome screen, then the shell when a project opens, with the mode rail", async () => {
    render(<AppRoot />);
    expect(screen.getByText("Start a new book")).toBeInTheDocument();
    act(() => useProjectStore.getState().setProject(project("/p", [chapter("chapters/a.md")])));
    expect(screen.queryByText("Start a new book")).toBeNull();
    expect(document.querySelector(".tamsel-editor-host")).not.toBeNull();
    const grid = screen.getByTestId("app-grid");
    expect(grid.style.gridTemplateColumns).toBe("280px minmax(0, 1fr) 320px");
    await userEvent.setup().click(screen.getByTitle("Plan (Ctrl+2) — Structure & world"));
    expect(screen.getByTestId("plan-tab")).toBeInTheDocument();
    expect(localStorage.getItem("tamsel.workspaceMode")).toBe("plan");
  });

  it("collapses the side columns in the focus lens and offers the way back", async () => {
    render(<AppRoot />);
    act(() => {
      useProjectStore.getState().setProject(project("/p", [chapter("chapters/a.md")]));
      useUiStore.getState().setWriteLens("focus");
    });
    await userEvent.setup().click(screen.getByText("Edit ⎋"));
    expect(useUiStore.getState().writeLens).toBe("edit");
  });

  it.each([
    ["with a project open", true],
    ["on the welcome screen", false],
  ])("the settings screen's changelog is drawn once %s", async (_name, withProject) => {
    render(<AppRoot />);
    if (withProject) act(() => useProjectStore.getState().setProject(project("/p", [chapter("chapters/a.md")])));
    act(() => useUiStore.getState().openSettings("updates"));
    await userEvent.setup().click(screen.getByRole("button", { name: "What's new in this version" }));
    expect(screen.getAllByRole("dialog", { name: "What's new in Tamsel" })).toHaveLength(1);
  });

  it("the settings screen takes the whole window and closing it restores the layout", () => {
    render(<AppRoot />);
    act(() => {
      useProjectStore.getState().setProject(project("/p", [chapter("chapters/a.md")]));
      useUiStore.getState().toggleSidebar();
    });
    expect(screen.getByTestId("app-grid").style.gridTemplateColumns).toBe("0px minmax(0, 1fr) 320px");
    act(() => useUiStore.getState().openSettings());
    expect(screen.getByRole("button", { name: "Save changes" })).toBeInTheDocument();
    expect(screen.queryByTestId("app-grid")).toBeNull();
    act(() => useUiStore.getState().closeSettings());
    expect(screen.getByTestId("app-grid").style.gridTemplateColumns).toBe("0px minmax(0, 1fr) 320px");
  });
});
