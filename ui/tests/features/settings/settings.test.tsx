import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import type { AppSettings } from "../../../src/base/types";
import { choiceValue, parseChoiceValue } from "../../../src/features/settings/aiChoices";
import { completeActionModels, storedGoal } from "../../../src/features/settings/saveLogic";
import { SettingsScreen } from "../../../src/features/settings/SettingsScreen";
import { initialUpdateState, useUpdateStore } from "../../../src/features/updates/updateStore";
import { checkForUpdate, resetPendingUpdate } from "../../../src/features/updates/updates";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { project, resetStores } from "../../support/reset";

let bridge: FakeBridge;
const settings = () => useSettingsStore.getState().settings;

function Screen() {
  const open = useUiStore((s) => s.settingsOpen);
  return open ? <SettingsScreen /> : null;
}

function openProject() {
  useProjectStore.getState().setProject(project("/books/novel", [], { title: "Old title", author: "A", language: "" }));
  useProjectStore.getState().setSettings({ goal_words: 1000, lock_final_chapters: false });
}

async function openScreen(section?: Parameters<ReturnType<typeof useUiStore.getState>["openSettings"]>[0]) {
  render(<Screen />);
  act(() => useUiStore.getState().openSettings(section));
  await flush();
  // The keyboard goes to the screen's first field once no overlay has stood for two frames:
  // the author's presses come after that.
  await act(async () => {
    for (let i = 0; i < 3; i++) await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
  });
}

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
  bridge.on("plugin:app|version", () => "1.0.0");
  bridge.on("local_ai_status", () => ({ enabled: false, selected_model: null }));
  bridge.on("list_keyed_providers", () => ["groq"]);
  bridge.on("write_app_settings", (a) => a.settings as AppSettings);
  bridge.on("update_project_metadata", (a) => ({ path: "ignored", title: a.title, structure: [] }));
  bridge.on("write_settings", () => null);
  bridge.on("set_api_key", () => null);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("save helpers", () => {
  it.each([
    [0, 500],
    ["0", 500],
    ["", 500],
    ["-5", 500],
    ["abc", 500],
    ["1234.9", 1234],
    [1234.9, 1234],
    ["50", 50],
  ])("goal %j is stored as %j", (draft, stored) => {
    expect(storedGoal(draft)).toBe(stored);
  });

  it("keeps only complete per-action models and splits select values at the first ::", () => {
    expect(
      completeActionModels({ a: { provider: "groq", model: "m" }, b: { provider: "", model: "m" }, c: null }),
    ).toEqual({ a: { provider: "groq", model: "m" } });
    expect(parseChoiceValue("groq::openai/gpt-oss-120b")).toEqual({ provider: "groq", model: "openai/gpt-oss-120b" });
    expect(parseChoiceValue("openai::a::b")).toEqual({ provider: "openai", model: "a::b" });
    expect(parseChoiceValue("__default__")).toBeNull();
    expect(parseChoiceValue("")).toBeNull();
    expect(choiceValue({ provider: "gemini", model: "x" })).toBe("gemini::x");
  });
});

describe("SettingsScreen", () => {
  it("without a project shows no Book section and corrects the section to App", async () => {
    await openScreen("book");
    expect(screen.queryByText("Book")).toBeNull();
    expect(screen.getByRole("heading", { name: "App" })).toBeTruthy();
    expect(useUiStore.getState().settingsSection).toBe("app");
  });

  it("previews the theme at once, Cancel puts it back, Save keeps it", async () => {
    const user = userEvent.setup();
    useSettingsStore.getState().setSettings({ ...settings(), theme: "parchment" });
    await openScreen("app");
    await user.click(screen.getByRole("button", { name: "Midnight" }));
    expect(settings().theme).toBe("midnight");
    // Cancel with a change asks first; Ok puts the theme back.
    const asked: string[] = [];
    bridge.on("plugin:dialog|message", (a) => {
      asked.push(a.message as string);
      return "Ok";
    });
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(useUiStore.getState().settingsOpen).toBe(false));
    expect(asked).toEqual(["Discard the changes made on this screen?"]);
    expect(settings().theme).toBe("parchment");
    expect(bridge.callsOf("write_app_settings")).toHaveLength(0);

    act(() => useUiStore.getState().openSettings("app"));
    await flush();
    await user.click(screen.getByRole("button", { name: "Midnight" }));
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(useUiStore.getState().settingsOpen).toBe(false));
    expect(settings().theme).toBe("midnight");
    expect((bridge.callsOf("write_app_settings")[0].args.settings as AppSettings).theme).toBe("midnight");
  });

  it("Escape asks before it throws away a change already shown, and keeps the screen when told to", async () => {
    const user = userEvent.setup();
    useSettingsStore.getState().setSettings({ ...settings(), theme: "parchment" });
    await openScreen("app");
    // Nothing changed: Escape leaves at once.
    const asked: string[] = [];
    let reply = "Cancel";
    bridge.on("plugin:dialog|message", (a) => {
      asked.push(a.message as string);
      return reply;
    });
    await user.keyboard("{Escape}");
    await waitFor(() => expect(useUiStore.getState().settingsOpen).toBe(false));
    expect(asked).toEqual([]);
    act(() => useUiStore.getState().openSettings("app"));
    await flush();
    await user.click(screen.getByRole("button", { name: "Midnight" }));
    await user.keyboard("{Escape}");
    await flush();
    expect(asked).toHaveLength(1);
    expect(useUiStore.getState().settingsOpen).toBe(true);
    expect(settings().theme).toBe("midnight");
    reply = "Ok";
    await user.keyboard("{Escape}");
    await waitFor(() => expect(useUiStore.getState().settingsOpen).toBe(false));
    expect(settings().theme).toBe("parchment");
  });

  it("walking every section and leaving changes nothing and asks nothing", async () => {
    const user = userEvent.setup();
    openProject();
    await openScreen("app");
    const asked: string[] = [];
    bridge.on("plugin:dialog|message", (a) => {
      asked.push(a.message as string);
      return "Cancel";
    });
    for (const item of [...document.querySelectorAll<HTMLElement>(".settings-nav-item")]) await user.click(item);
    await flush();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(useUiStore.getState().settingsOpen).toBe(false));
    expect(asked).toEqual([]);
  });

  it("a blank title shows the book section with the error and calls nothing", async () => {
    const user = userEvent.setup();
    openProject();
    await openScreen("book");
    const title = screen.getByDisplayValue("Old title");
    await user.clear(title);
    await user.type(title, "   ");
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    expect(screen.getByRole("alert").textContent).toBe("Title cannot be empty.");
    expect(useUiStore.getState().settingsSection).toBe("book");
    for (const name of ["set_api_key", "write_app_settings", "update_project_metadata", "write_settings"])
      expect(bridge.callsOf(name)).toHaveLength(0);
  });

  it("saves in order: keys, marks, app settings, metadata, project settings", async () => {
    const user = userEvent.setup();
    openProject();
    await openScreen("book");
    const goal = screen.getByRole("spinbutton");
    await user.clear(goal);
    await user.type(goal, "0");
    await user.click(screen.getByRole("button", { name: /AI settings/ }));
    await user.type(screen.getByLabelText("Groq"), "  gsk_test  ");
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(useUiStore.getState().settingsOpen).toBe(false));
    const order = bridge.calls
      .map((c) => c.name)
      .filter((n) => ["set_api_key", "list_keyed_providers", "write_app_settings", "update_project_metadata", "write_settings"].includes(n));
    expect(order).toEqual(["set_api_key", "list_keyed_providers", "write_app_settings", "update_project_metadata", "write_settings"]);
    expect(bridge.callsOf("set_api_key")[0].args).toEqual({ provider: "groq", key: "gsk_test" });
    expect((bridge.callsOf("write_app_settings")[0].args.settings as AppSettings).ai.api_keys).toEqual({ groq: "saved" });
    expect(bridge.callsOf("update_project_metadata")[0].args).toMatchObject({ title: "Old title", language: "en" });
    expect(bridge.callsOf("write_settings")[0].args.settings).toMatchObject({ goal_words: 500 });
    expect(useProjectStore.getState().project?.path).toBe("/books/novel");
    expect(settings().ai.api_keys).toEqual({ groq: "saved" });
  });

  it.each([
    ["the saved book is still open", false],
    ["another book was opened meanwhile", true],
  ])("stores the book's reply under the saved book's path only while it is open: %s", async (_case, switchBooks) => {
    const user = userEvent.setup();
    openProject();
    let answer!: () => void;
    bridge.on("update_project_metadata", (a) => new Promise((r) => (answer = () => r({ path: "ignored", title: a.title, structure: [] }))));
    await openScreen("book");
    const title = screen.getByDisplayValue("Old title");
    await user.clear(title);
    await user.type(title, "New title");
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(bridge.callsOf("update_project_metadata")).toHaveLength(1));
    if (switchBooks) {
      act(() => {
        useProjectStore.getState().setProject(project("/books/other", [], { title: "Other" }));
        useProjectStore.getState().setSettings({ goal_words: 7, lock_final_chapters: true });
      });
    }
    await act(async () => answer());
    await waitFor(() => expect(useUiStore.getState().settingsOpen).toBe(false));
    const stored = useProjectStore.getState();
    if (switchBooks) {
      expect(stored.project).toMatchObject({ path: "/books/other", title: "Other" });
      expect(stored.settings).toMatchObject({ goal_words: 7, lock_final_chapters: true });
    } else {
      expect(stored.project).toMatchObject({ path: "/books/novel", title: "New title" });
      expect(stored.settings).toMatchObject({ goal_words: 1000 });
    }
  });

  it("every model choice of the AI settings has a name", async () => {
    await openScreen("ai");
    const choices = screen.getAllByRole("combobox");
    expect(choices.length).toBeGreaterThan(1);
    for (const choice of choices) expect(choice.getAttribute("aria-label") ?? choice.closest("label")?.textContent ?? "").not.toBe("");
    expect(screen.getByRole("combobox", { name: "Default Model" })).toBeInTheDocument();
  });

  it("a failing set_api_key stops there, shows its text and keeps the drafts", async () => {
    const user = userEvent.setup();
    bridge.on("set_api_key", () => {
      throw "other: keychain: locked";
    });
    await openScreen("ai");
    await user.type(screen.getByLabelText("Groq"), "gsk_x");
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("other: keychain: locked"));
    expect(bridge.callsOf("write_app_settings")).toHaveLength(0);
    expect(useUiStore.getState().settingsOpen).toBe(true);
    expect((screen.getByLabelText("Groq") as HTMLInputElement).value).toBe("gsk_x");
    expect(screen.getByRole("button", { name: "Save changes" })).not.toBeDisabled();
  });

  it("a later change of the same project refills only unedited book fields", async () => {
    const user = userEvent.setup();
    openProject();
    await openScreen("book");
    const title = screen.getByDisplayValue("Old title");
    await user.clear(title);
    await user.type(title, "Typed");
    act(() => useProjectStore.getState().setProject(project("/books/novel", [], { title: "Outside", author: "B" })));
    expect(screen.getByDisplayValue("Typed")).toBeTruthy();
    expect(screen.getByDisplayValue("B")).toBeTruthy();
    act(() => useProjectStore.getState().setProject(project("/books/other", [], { title: "Other book" })));
    expect(screen.getByDisplayValue("Other book")).toBeTruthy();
  });

  it("clears a key's mark only when the deletion succeeds", async () => {
    const user = userEvent.setup();
    useSettingsStore.getState().setSettings({ ...settings(), ai: { ...settings().ai, api_keys: { groq: "saved", openai: "saved" } } });
    bridge.on("delete_api_key", (a) => {
      if (a.provider === "openai") throw "other: keychain: locked";
      return null;
    });
    await openScreen("ai");
    expect((screen.getByLabelText("Groq") as HTMLInputElement).placeholder).toBe("•••••••••• (saved)");
    await user.click(screen.getByRole("button", { name: "Clear Groq" }));
    await waitFor(() => expect(settings().ai.api_keys).toEqual({ openai: "saved" }));
    await user.click(screen.getByRole("button", { name: "Clear OpenAI" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("other: keychain: locked"));
    expect(settings().ai.api_keys).toEqual({ openai: "saved" });
  });

  it("lists the writing commands, and Use default removes a per-action entry on save", async () => {
    const user = userEvent.setup();
    useSettingsStore.getState().setSettings({
      ...settings(),
      ai: { ...settings().ai, api_keys: { groq: "saved" }, action_models: { rephrase: { provider: "groq", model: "groq/compound" }, thread_extraction: { provider: "groq", model: "x" } } },
    });
    await openScreen("ai");
    await user.click(screen.getByRole("button", { name: /Per-Action Models/ }));
    const rows = [...document.querySelectorAll(".settings-action-row > span")].map((e) => e.textContent);
    expect(rows).toEqual(["Assistant chat", "Rephrase", "Synonyms", "Expand", "Compress", "Fix dialogue", "Change tone", "Continue writing", "Summarize chapter", "Extraction runs", "Merge duplicates"]);
    const rephrase = document.querySelectorAll(".settings-action-row select")[1] as HTMLSelectElement;
    expect(rephrase.value).toBe("groq::groq/compound");
    await user.selectOptions(rephrase, "__default__");
    await user.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(bridge.callsOf("write_app_settings")).toHaveLength(1));
    const saved = (bridge.callsOf("write_app_settings")[0].args.settings as AppSettings).ai.action_models;
    expect(saved).toEqual({ thread_extraction: { provider: "groq", model: "x" } });
  });

  it.each([
    [{ provider: "openai", model: "gpt-5.6-terra" }, "Use default (GPT-5.6 Terra)"],
    [{ provider: "groq", model: "groq/compound" }, "Use default (Groq Compound)"],
    [{ provider: "openai", model: "not-in-the-catalogue" }, "Use default (not-in-the-catalogue)"],
  ])("names the default model %o by the catalogue's label, with or without a key", async (model, text) => {
    const user = userEvent.setup();
    useSettingsStore.getState().setSettings({ ...settings(), ai: { ...settings().ai, api_keys: { groq: "saved" }, default_model: model } });
    await openScreen("ai");
    await user.click(screen.getByRole("button", { name: /Per-Action Models/ }));
    const first = document.querySelector(".settings-action-row select") as HTMLSelectElement;
    expect(first.querySelector('option[value="__default__"]')?.textContent).toBe(text);
  });

  it("the local model buttons act at once and read the chosen model's status again", async () => {
    const user = userEvent.setup();
    let enabled = false;
    const status = () => ({ enabled, running: enabled, selected_model: "gemma4-e2b-it-local", resolved_model: "gemma4-e2b-it-local", download_state: enabled ? "running" : "idle", resolved_model_cached: true, hardware_ok: true, cache_path: "/c" });
    bridge.on("local_ai_status", () => status());
    bridge.on("local_ai_model_status", () => status());
    bridge.on("enable_local_gemma", () => ((enabled = true), status()));
    bridge.on("disable_local_gemma", () => ((enabled = false), status()));
    bridge.on("delete_local_gemma_model", () => Promise.reject("io: busy"));
    await openScreen("ai");
    await waitFor(() => expect(screen.getByTestId("local-status-card").textContent).toContain("Ready to start"));
    expect(screen.getByTestId("local-status-word").textContent).toBe("Disabled");
    expect(screen.getByRole("button", { name: "Disable" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Enable" }));
    await waitFor(() => expect(screen.getByTestId("local-status-word").textContent).toBe("Ready"));
    expect(bridge.callsOf("enable_local_gemma")[0].args).toEqual({ model: "gemma4-e2b-it-local" });
    await user.click(screen.getByRole("button", { name: "Disable" }));
    await waitFor(() => expect(screen.getByTestId("local-status-word").textContent).toBe("Disabled"));
    await user.click(screen.getByRole("button", { name: "Delete cache" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("io: busy"));
    expect(bridge.callsOf("local_ai_model_status").length).toBeGreaterThanOrEqual(4);
  });

  it("sets the language at once and keeps it after Cancel", async () => {
    const user = userEvent.setup();
    await openScreen("app");
    await user.selectOptions(screen.getByRole("combobox"), "de");
    expect(useUiStore.getState().locale).toBe("de");
    await user.click(screen.getByRole("button", { name: "Abbrechen" }));
    expect(useUiStore.getState().locale).toBe("de");
  });

  const PACKAGED = "updates for this installation come from the system package manager";
  const FAILED = "Update check failed: error sending request: dns error";
  it.each([
    ["the button's check fails, then the background check", ["button", "background"], FAILED],
    ["only the background check fails", ["background"], FAILED],
    ["a failed check, then one that finds nothing", ["button", "background:none"], "Up to date"],
    ["a failed check, then one that finds an update", ["background", "button:found"], "Version 1.0.1 available"],
    ["the copy is a package's (background)", ["background:packaged"], PACKAGED],
    ["the copy is a package's (button)", ["button:packaged"], PACKAGED],
    ["a package's copy, checked twice", ["background:packaged", "button:packaged"], PACKAGED],
  ])("updates status when %s", async (_name, checks, line) => {
    useUpdateStore.setState(initialUpdateState());
    resetPendingUpdate();
    let reply = "failed";
    bridge.on("plugin:updater|check", () => {
      if (reply === "failed") throw "error sending request: dns error";
      if (reply === "packaged") throw { message: PACKAGED, refused: true };
      return reply === "found" ? { id: "u1", version: "1.0.1", notes: "", date: null } : null;
    });
    const seen: string[] = [];
    await openScreen("updates");
    const status = () => screen.getByText((_t, el) => el?.getAttribute("role") === "status" && el.classList.contains("settings-help"));
    // Nothing is claimed before a check has answered.
    expect(status().textContent).toBe("Not checked yet");
    const user = userEvent.setup();
    for (const check of checks) {
      const [how, answer = "failed"] = check.split(":");
      reply = answer;
      if (how === "button") await user.click(screen.getByRole("button", { name: "Check for updates" }));
      else await act(() => checkForUpdate(true));
      await flush();
      seen.push(status().textContent ?? "");
    }
    expect(seen.at(-1)).toBe(line);
    // A failure is never followed by "Up to date" unless a later check succeeded, and a
    // copy the back end does not check is never said to have failed or to be up to date.
    if (line !== "Up to date" && line !== "Version 1.0.1 available") expect(seen).not.toContain("Up to date");
    if (line === PACKAGED) {
      expect(seen.every((l) => l === PACKAGED)).toBe(true);
      expect(screen.queryByText(/Update failed/)).toBeNull();
    }
  });

  it("draws the changelog over itself", async () => {
    const user = userEvent.setup();
    await openScreen("updates");
    await user.click(screen.getByRole("button", { name: "What's new in this version" }));
    expect(await screen.findByText("What's new in Tamsel")).toBeTruthy();
  });
});
