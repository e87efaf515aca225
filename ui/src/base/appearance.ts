import { shell } from "./shell";
import type { InterfaceScale, ThemeName } from "./types";

export const THEMES: readonly { id: ThemeName; label: string; window: "light" | "dark" }[] = [
  { id: "parchment", label: "Parchment", window: "light" },
  { id: "midnight", label: "Midnight", window: "dark" },
  { id: "veyra", label: "Veyra", window: "dark" },
];
export const DEFAULT_THEME: ThemeName = "veyra";
export const LAST_THEME_KEY = "tamsel.lastTheme";

export const INTERFACE_SCALES: Record<InterfaceScale, number> = {
  compact: 1,
  comfortable: 1.0833,
  large: 1.18,
};

export function isTheme(value: unknown): value is ThemeName {
  return typeof value === "string" && THEMES.some((t) => t.id === value);
}

export function isInterfaceScale(value: unknown): value is InterfaceScale {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(INTERFACE_SCALES, value);
}

export function windowThemeFor(theme: string): "light" | "dark" {
  return theme === "parchment" ? "light" : "dark";
}

/** The theme stored by the last run when it is one of the three themes, else null. */
export function readLastTheme(): ThemeName | null {
  try {
    const v = window.localStorage.getItem(LAST_THEME_KEY);
    return isTheme(v) ? v : null;
  } catch {
    return null;
  }
}

function setWindowTheme(theme: string): void {
  try {
    shell.setTheme(windowThemeFor(theme)).catch(() => {});
  } catch {
    // The window's frame keeps its colours.
  }
}

/**
 * Puts theme, interface scale and glass effects on the document root, remembers the theme for
 * the next start and matches the window's frame. A value the style sheet does not know falls
 * back to the default theme or scale, so the page never loses its colours.
 */
export function applyAppearance(theme: string, scale: string, glass: boolean): void {
  const t = isTheme(theme) ? theme : DEFAULT_THEME;
  const s = isInterfaceScale(scale) ? scale : "comfortable";
  const root = document.documentElement;
  root.setAttribute("data-theme", t);
  root.setAttribute("data-ui-scale", s);
  root.setAttribute("data-glass", glass ? "on" : "off");
  try {
    window.localStorage.setItem(LAST_THEME_KEY, t);
  } catch {
    // Not remembered: the next start shows the default until the settings arrive.
  }
  setWindowTheme(t);
}

/** The start-up step: the last theme (or the default), the comfortable scale and glass on. */
export function applyStartupAppearance(): ThemeName {
  const theme = readLastTheme() ?? DEFAULT_THEME;
  const root = document.documentElement;
  root.setAttribute("data-theme", theme);
  root.setAttribute("data-ui-scale", "comfortable");
  root.setAttribute("data-glass", "on");
  setWindowTheme(theme);
  return theme;
}
