import { useTranslation } from "../common/useTranslation";
import type { TranslationKey } from "../i18n";
import { useUiStore, type WorkspaceMode } from "../base/stores/uiStore";

const MODES: { mode: WorkspaceMode; icon: string; label: TranslationKey; hint: TranslationKey; key: string }[] = [
  { mode: "write", icon: "✎", label: "modes.write", hint: "modes.writeHint", key: " (Ctrl+1) — " },
  { mode: "plan", icon: "▦", label: "modes.plan", hint: "modes.planHint", key: " (Ctrl+2) — " },
];

export function ModeRail() {
  const { t } = useTranslation();
  const mode = useUiStore((s) => s.workspaceMode);
  const setMode = useUiStore((s) => s.setWorkspaceMode);
  const openSettings = useUiStore((s) => s.openSettings);
  return (
    <nav className="mode-rail" aria-label={t("shortcuts.modes")}>
      {MODES.map((m) => {
        const label = t(m.label);
        return (
          <button
            key={m.mode}
            type="button"
            className="mode-rail-button"
            aria-pressed={mode === m.mode}
            title={`${label}${m.key}${t(m.hint)}`}
            onClick={() => setMode(m.mode)}
          >
            <span aria-hidden="true">{m.icon}</span>
            <span className="mode-rail-label">{label}</span>
          </button>
        );
      })}
      <div className="mode-rail-spacer" />
      <button
        type="button"
        className="mode-rail-button"
        title={t("settings.ideSettings")}
        aria-label={t("settings.ideSettings")}
        onClick={() => openSettings("app")}
      >
        <span aria-hidden="true">⚙</span>
      </button>
    </nav>
  );
}
