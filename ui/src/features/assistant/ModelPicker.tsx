// The chat's model picker: the model the chat uses (the override, else the chat's own, else
// the default), with a dot that tells the local model's state.
import { useEffect, useRef, useState } from "react";
import { useSettingsStore } from "../../base/stores/settingsStore";
import type { ModelChoice } from "../../base/types";
import { useKeepInWindow } from "../../common/keepInWindow";
import { menuKeys, useMenuFocus } from "../../common/menuKeys";
import { useTranslation } from "../../common/useTranslation";
import {
  actionModelChoice,
  availableModels,
  groupModelsByProvider,
  LOCAL_AMBER,
  LOCAL_GREEN,
  LOCAL_RED,
  modelLabel,
  providerInfo,
  providerLabel,
  type useLocalModelReadiness,
} from "../models";

export function ModelPicker({
  override,
  setOverride,
  readiness,
  preparing,
}: {
  override: ModelChoice | null;
  setOverride: (choice: ModelChoice | null) => void;
  readiness: ReturnType<typeof useLocalModelReadiness>;
  preparing: boolean;
}) {
  const { t } = useTranslation();
  const ai = useSettingsStore((s) => s.settings.ai);
  const [open, setOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  useKeepInWindow(listRef);
  useMenuFocus(open, listRef);
  // Closing from the menu (a pick, Escape, Tab) gives the focus back to the button.
  const close = () => {
    setOpen(false);
    buttonRef.current?.focus();
  };

  // A press outside closes the menu.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const current = actionModelChoice(ai, "chat", override);
  const isLocal = current.provider === "gemma_local";
  const pickerLabel = isLocal ? "Gemma" : (modelLabel(current.model) ?? current.model);
  let dot = providerInfo(current.provider)?.color ?? "var(--accent)";
  if (isLocal) {
    if (readiness.ready) dot = LOCAL_GREEN;
    else if (readiness.downloading || readiness.starting || readiness.busy || preparing) dot = LOCAL_AMBER;
    else if (readiness.unavailable) dot = LOCAL_RED;
  }
  const groups = groupModelsByProvider(availableModels(ai.api_keys).filter((m) => !m.advanced));

  return (
    <div className="ai-picker" ref={menuRef}>
      <button
        type="button"
        className="ai-picker-button"
        title={t("ai.chooseModel")}
        ref={buttonRef}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="ai-dot" style={{ background: dot }} />
        <span className="ai-picker-label">
          {pickerLabel}
          {isLocal && ` · ${t("ai.onThisDevice")}`}
        </span>
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div className="ai-model-menu" role="menu" aria-label={t("ai.chooseModel")} ref={listRef} onKeyDown={(e) => menuKeys(e, close)}>
          {override && (
            <button
              type="button"
              role="menuitem"
              className="ai-model-row"
              onClick={() => {
                setOverride(null);
                close();
              }}
            >
              {t("ai.resetDefault")}
            </button>
          )}
          {groups.map((g) => (
            <div key={g.provider} className="ai-model-group">
              <div className="ai-model-group-title">
                <span className="ai-dot" style={{ background: providerInfo(g.provider)?.color }} />
                {providerLabel(g.provider)}
              </div>
              {g.models.map((m) => (
                <button
                  key={m.id}
                  type="button"
                  role="menuitem"
                  className="ai-model-row"
                  data-current={(m.provider === current.provider && m.id === current.model) || undefined}
                  onClick={() => {
                    setOverride({ provider: m.provider, model: m.id });
                    close();
                  }}
                >
                  <span>{m.label}</span>
                  <span className="ai-model-tier">{t(`ai.tier.${m.tier}`)}</span>
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
