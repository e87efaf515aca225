import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { blockReloadAndDevKeys } from "../../src/shell/blockReloadAndDevKeys";

describe("blockReloadAndDevKeys", () => {
  let remove: () => void;
  let reached: string[];
  const later = (e: KeyboardEvent) => reached.push(e.key);

  beforeEach(() => {
    reached = [];
    remove = blockReloadAndDevKeys();
    // A handler registered later, also capturing on the window, and one on the page's content.
    window.addEventListener("keydown", later, { capture: true });
  });
  afterEach(() => {
    remove();
    window.removeEventListener("keydown", later, { capture: true });
  });

  const press = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    document.body.dispatchEvent(e);
    return e;
  };

  it.each([
    ["F5", { key: "F5" }],
    ["Ctrl+R", { key: "r", ctrlKey: true }],
    ["Cmd+R", { key: "R", metaKey: true }],
    ["Ctrl+Shift+I", { key: "I", ctrlKey: true, shiftKey: true }],
    ["Cmd+Alt+I", { key: "i", metaKey: true, altKey: true }],
  ])("%s is prevented and stopped before other handlers", (_name, init) => {
    const e = press(init);
    expect(e.defaultPrevented).toBe(true);
    expect(reached).toEqual([]);
  });

  it.each([
    ["Mod-Shift-R", { key: "R", ctrlKey: true, shiftKey: true }],
    ["Cmd-Shift-R", { key: "r", metaKey: true, shiftKey: true }],
    ["plain r", { key: "r" }],
    ["Ctrl+I", { key: "i", ctrlKey: true }],
    ["F4", { key: "F4" }],
  ])("%s passes", (_name, init) => {
    const e = press(init);
    expect(e.defaultPrevented).toBe(false);
    expect(reached).toHaveLength(1);
  });

  it.each([
    ["the page", () => document.body, true],
    ["a button", () => document.createElement("button"), true],
    ["a check box", () => Object.assign(document.createElement("input"), { type: "checkbox" }), true],
    ["a text input", () => document.createElement("input"), false],
    ["a text area", () => document.createElement("textarea"), false],
    ["the editor's text", () => {
      const editor = document.createElement("div");
      editor.className = "cm-editor";
      return editor.appendChild(document.createElement("span"));
    }, false],
  ] as const)("the context menu over %s is blocked: %s", (_name, make, blocked) => {
    const target = make();
    if (!target.isConnected) document.body.append(target.parentElement ?? target);
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(blocked);
    if (target !== document.body) (target.parentElement === document.body ? target : target.parentElement!).remove();
  });
});
