// Every menu of the page takes the same keys: its first item has the focus as it opens, Down
// and Up move, Escape closes it and gives the focus back to what opened it.
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../src/base/stores/chatStore";
import { useProjectStore } from "../../src/base/stores/projectStore";
import { resolvePrompt } from "../../src/base/session/dialogs";
import type { ChapterNode, CodexEntry } from "../../src/base/types";
import { Composer } from "../../src/features/assistant/Composer";
import { ChatThreadBar } from "../../src/features/assistant/ChatThreadBar";
import { ModelPicker } from "../../src/features/assistant/ModelPicker";
import { PlanCodexView } from "../../src/features/plan/CodexBrowser";
import { ThreadsView } from "../../src/features/plan/ThreadsView";
import { Sidebar } from "../../src/features/write/Sidebar";
import { flush, installBridge, type FakeBridge } from "../support/fakeBridge";
import { setUpAssistantWithKey } from "../support/assistant";
import { chapter, project, resetStores } from "../support/reset";

vi.setConfig({ testTimeout: 30_000 });

const PATH = "/books/novel";
const ENTRIES: CodexEntry[] = [
  { id: "maya", kind: "character", name: "Maya" },
  { id: "harbour", kind: "place", name: "Harbour" },
];
let bridge: FakeBridge;
type User = ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  resolvePrompt(null);
  cleanup();
});

const tree = () => screen.getByRole("tree", { name: "Chapters" });
const withChapters = () => {
  const ch = (i: number, extra: Partial<ChapterNode> = {}): ChapterNode => ({ ...chapter(`c${i}.md`, `Chapter ${i}`), ...extra });
  useProjectStore.getState().setProject(project(PATH, [ch(1, { threads: ["Grief"] }), ch(2, { threads: ["Heist"] })]));
};

const drawComposer = () => {
  const never = () => new Promise<never>(() => {});
  render(<Composer busy={false} preparing={false} hasSelection contextOn toggleContext={() => {}} contextLabel="" contextTitle="" send={never} startTransform={never} />);
};

// Each menu: how it is drawn and opened, and what has the focus once it closes.
const MENUS: { name: string; draw: () => Promise<void>; open: (user: User) => Promise<void>; opener: () => HTMLElement }[] = [
  {
    name: "the tree's Create button, by Enter",
    draw: async () => {
      withChapters();
      render(<Sidebar />);
    },
    open: async (user) => {
      screen.getByRole("button", { name: "Create" }).focus();
      await user.keyboard("{Enter}");
    },
    opener: () => screen.getByRole("button", { name: "Create" }),
  },
  {
    name: "the Export button, by Enter",
    draw: async () => {
      withChapters();
      render(<Sidebar />);
    },
    open: async (user) => {
      screen.getByRole("button", { name: "Export" }).focus();
      await user.keyboard("{Enter}");
    },
    opener: () => screen.getByRole("button", { name: "Export" }),
  },
  {
    name: "a tree line, by right-click",
    draw: async () => {
      withChapters();
      render(<Sidebar />);
    },
    open: (user) => user.pointer({ keys: "[MouseRight]", target: screen.getByText("Chapter 2") }),
    opener: () => {
      // The tree, on the line the menu was opened on.
      const row = document.querySelector<HTMLElement>('[data-chapter-row="c2.md"]')!;
      expect(tree().getAttribute("aria-activedescendant")).toBe(row.id);
      return tree();
    },
  },
  {
    name: "the assistant's model menu",
    draw: async () => {
      setUpAssistantWithKey();
      const readiness = {} as Parameters<typeof ModelPicker>[0]["readiness"];
      render(<ModelPicker override={null} setOverride={() => {}} readiness={readiness} preparing={false} />);
    },
    open: (user) => user.click(screen.getByTitle("Choose model")),
    opener: () => screen.getByTitle("Choose model"),
  },
  {
    name: "the assistant's command menu, by its button",
    draw: async () => drawComposer(),
    open: (user) => user.click(screen.getByRole("button", { name: "Commands" })),
    opener: () => screen.getByRole("button", { name: "Commands" }),
  },
  {
    name: "the assistant's command menu, by typing / and Down",
    draw: async () => drawComposer(),
    open: async (user) => {
      await user.click(screen.getByRole("textbox"));
      await user.keyboard("/{ArrowDown}");
    },
    opener: () => screen.getByRole("textbox"),
  },
  {
    name: "a chat thread's menu",
    draw: async () => {
      const th = (id: string) => ({ id, title: `Thread ${id}`, created: "", updated: "", message_count: 1 });
      useChatStore.setState({ threads: [th("a"), th("b")], activeThreadId: "a" });
      render(<ChatThreadBar projectPath={PATH} />);
    },
    open: async (user) => {
      await user.click(screen.getByTitle("Switch thread"));
      await user.click(within(document.querySelector<HTMLElement>('[data-thread-id="b"]')!).getByTitle("More"));
    },
    opener: () => within(document.querySelector<HTMLElement>('[data-thread-id="b"]')!).getByTitle("More"),
  },
  {
    name: "the codex entry's menu, by right-click",
    draw: async () => {
      useProjectStore.getState().setProject(project(PATH, []));
      bridge.on("list_codex_entries", () => ENTRIES);
      render(<PlanCodexView />);
      await waitFor(() => expect(screen.getByText("Harbour")).toBeTruthy());
    },
    open: (user) => user.pointer({ keys: "[MouseRight]", target: screen.getByText("Harbour") }),
    opener: () => document.querySelector<HTMLElement>('[data-codex-entry="harbour"]')!,
  },
  {
    name: "the codex view's create menu, by right-click from the search field",
    draw: async () => {
      useProjectStore.getState().setProject(project(PATH, []));
      bridge.on("list_codex_entries", () => []);
      render(<PlanCodexView />);
      await waitFor(() => expect(screen.getByText("No codex entries yet.")).toBeTruthy());
    },
    open: async (user) => {
      await user.click(screen.getByTestId("codex-search"));
      await user.pointer({ keys: "[MouseRight]", target: screen.getByText("No codex entries yet.") });
    },
    opener: () => screen.getByTestId("codex-search"),
  },
  {
    name: "a plot thread's menu",
    draw: async () => {
      withChapters();
      render(<ThreadsView />);
      await act(() => flush());
    },
    open: (user) => user.click(within(document.querySelector<HTMLElement>('[data-thread-row="Heist"]')!).getByTitle("Thread actions")),
    opener: () => within(document.querySelector<HTMLElement>('[data-thread-row="Heist"]')!).getByTitle("Thread actions"),
  },
];

describe("every menu takes the menu keys", () => {
  it.each(MENUS)("$name: first item focused, Down and Up move, Escape gives the focus back", async ({ draw, open, opener }) => {
    const user = userEvent.setup();
    await draw();
    await open(user);
    const menu = await screen.findByRole("menu");
    const items = within(menu).getAllByRole("menuitem");
    expect(items.length).toBeGreaterThan(1);
    await waitFor(() => expect(document.activeElement).toBe(items[0]));
    await user.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(items[1]);
    await user.keyboard("{ArrowUp}");
    expect(document.activeElement).toBe(items[0]);
    await user.keyboard("{End}");
    expect(document.activeElement).toBe(items[items.length - 1]);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener());
  });
});
