import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadAppSettings, startPage } from "../../src/base/startup";
import { useSettingsStore, defaultAppSettings } from "../../src/base/stores/settingsStore";
import { applyAppearance, readLastTheme } from "../../src/base/appearance";
import { startAppearanceSync } from "../../src/base/session/appearanceSync";
import { useUiStore } from "../../src/base/stores/uiStore";
import { editorTypography } from "../../src/common/typography";
import { flush, installBridge, type FakeBridge } from "../support/fakeBridge";
import { resetStores } from "../support/reset";

let bridge: FakeBridge;
const root = document.documentElement;
const themeCalls = () => bridge.callsOf("plugin:window|set_theme").map((c) => c.args.theme);

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
  bridge.on("plugin:window|set_theme", () => null);
  root.setAttribute("data-theme", "parchment");
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

// startPage starts the appearance subscriber; each test begins without one.
afterEach(() => startAppearanceSync()());

describe("start-up appearance", () => {
  it.each([
    ["midnight", "midnight", "dark"],
    ["parchment", "parchment", "light"],
    ["sepia", "veyra", "dark"],
    [null, "veyra", "dark"],
  ])("a stored %j shows %s before the settings load", async (stored, theme, windowTheme) => {
    if (stored) localStorage.setItem("tamsel.lastTheme", stored);
    bridge.on("read_app_settings", () => {
      throw "settings file unreadable";
    });
    startPage();
    expect(root.getAttribute("data-theme")).toBe(theme);
    expect(root.getAttribute("data-ui-scale")).toBe("comfortable");
    expect(root.getAttribute("data-glass")).toBe("on");
    await flush();
    expect(themeCalls()).toEqual([windowTheme]);
    // A failed settings read keeps the start-up look and the defaults.
    expect(root.getAttribute("data-theme")).toBe(theme);
    expect(useSettingsStore.getState().settings.auto_save_ms).toBe(800);
  });

  it("sets the document language from the stored locale", () => {
    localStorage.setItem("tamsel.locale", "ja");
    bridge.on("read_app_settings", () => new Promise(() => {}));
    startPage();
    expect(root.lang).toBe("ja");
  });

  it("applies the loaded settings and shows stored keys only as saved", async () => {
    bridge.on("read_app_settings", () => ({
      ...defaultAppSettings(),
      theme: "parchment",
      interface_scale: "large",
      glass_effects: false,
      ai: { ...defaultAppSettings().ai, api_keys: { openai: "sk-secret" } },
    }));
    bridge.on("list_keyed_providers", () => ["anthropic"]);
    startAppearanceSync();
    await loadAppSettings();
    expect(useSettingsStore.getState().settings.ai.api_keys).toEqual({ anthropic: "saved" });
    expect([root.dataset.theme, root.dataset.uiScale, root.dataset.glass]).toEqual(["parchment", "large", "off"]);
    expect(localStorage.getItem("tamsel.lastTheme")).toBe("parchment");
    expect(themeCalls()).toEqual(["light"]);
  });

  it("an unlisted key store leaves an empty key map", async () => {
    bridge.on("read_app_settings", () => defaultAppSettings());
    await loadAppSettings();
    expect(useSettingsStore.getState().settings.ai.api_keys).toEqual({});
  });
});

describe("appearance sync", () => {
  const look = () => [root.dataset.theme, root.dataset.uiScale, root.dataset.glass];
  const setLook = (theme: string, interface_scale: string, glass_effects: boolean) =>
    useSettingsStore.getState().setSettings({
      ...useSettingsStore.getState().settings,
      theme,
      interface_scale,
      glass_effects,
    } as ReturnType<typeof defaultAppSettings>);

  it("the stores alone leave the document; started, each new value reaches it; stopped, none", () => {
    root.lang = "en";
    root.setAttribute("data-ui-scale", "compact");
    root.setAttribute("data-glass", "on");
    setLook("midnight", "large", false);
    useUiStore.getState().setLocale("de");
    expect(look()).toEqual(["parchment", "compact", "on"]);
    expect(root.lang).toBe("en");
    expect(themeCalls()).toEqual([]);

    const stop = startAppearanceSync();
    expect(startAppearanceSync()).toBe(stop);
    setLook("midnight", "large", false);
    expect(look()).toEqual(["midnight", "large", "off"]);
    expect(localStorage.getItem("tamsel.lastTheme")).toBe("midnight");
    useUiStore.getState().setLocale("fr");
    expect(root.lang).toBe("fr");
    // Unknown values fall back so the page keeps its colours; one window call per new value.
    setLook("sepia", "huge", true);
    expect(look()).toEqual(["veyra", "comfortable", "on"]);
    expect(themeCalls()).toEqual(["dark", "dark"]);

    stop();
    setLook("parchment", "compact", true);
    useUiStore.getState().setLocale("ja");
    expect(look()).toEqual(["veyra", "comfortable", "on"]);
    expect(root.lang).toBe("fr");
  });
});

describe("applyAppearance", () => {
  it("ignores a failing window theme and unreadable storage", () => {
    bridge.on("plugin:window|set_theme", () => {
      throw "not permitted";
    });
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(() => applyAppearance("midnight", "compact", true)).not.toThrow();
    expect(root.dataset.theme).toBe("midnight");
    expect(root.dataset.uiScale).toBe("compact");
    spy.mockRestore();
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("disabled");
    });
    expect(readLastTheme()).toBeNull();
  });
});

describe("editor typography", () => {
  it.each([
    [{}, '"Literata", "Lora", Georgia, serif', 1.7, "0.4em", "0", "left"],
    [{ editor_font_family: "jetbrains-mono", line_height: "loose", paragraph_spacing: "none", paragraph_indent: true, text_align: "justify" },
      '"JetBrains Mono", ui-monospace, "SF Mono", monospace', 1.95, "0", "1.6em", "justify"],
    [{ editor_font_family: "comic", line_height: "huge", paragraph_spacing: "wide", text_align: "center" },
      '"Literata", "Lora", Georgia, serif', 1.7, "0.4em", "0", "left"],
  ])("%j", (settings, family, lineHeight, spacing, indent, align) => {
    const t = editorTypography(settings);
    expect([t.fontFamily, t.lineHeight, t.paragraphSpacing, t.textIndent, t.textAlign]).toEqual([family, lineHeight, spacing, indent, align]);
  });
});
