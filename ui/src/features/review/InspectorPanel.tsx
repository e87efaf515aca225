import { useEffect, useRef, type ReactNode } from "react";
import { PanelErrorBoundary } from "../../common/PanelErrorBoundary";
import { AiPanel } from "../assistant";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore, type RightPanelTab } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { CodexPeek } from "./CodexPeek";
import { HistoryPanel } from "./HistoryPanel";
import { RevisionPanel } from "./RevisionPanel";
import "./inspector.css";
import type { TranslationKey } from "../../i18n/en";

export const INSPECTOR_TABS: readonly RightPanelTab[] = ["revision", "ai", "history", "codex"];

const TAB_LABELS: Record<RightPanelTab, TranslationKey> = {
  revision: "inspector.revision",
  ai: "inspector.ai",
  history: "inspector.history",
  codex: "codex.peekTitle",
};

export interface InspectorVisibility {
  showRevision: boolean;
  showAi: boolean;
  showHistory: boolean;
  codexPeekId: string | null;
}

/** The tabs that can be shown, in their fixed order. */
export function visibleInspectorTabs(v: InspectorVisibility): RightPanelTab[] {
  return INSPECTOR_TABS.filter((tab) =>
    tab === "revision" ? v.showRevision : tab === "ai" ? v.showAi : tab === "history" ? v.showHistory : v.codexPeekId !== null,
  );
}

export function useInspectorTabs(): RightPanelTab[] {
  const showRevision = useSettingsStore((s) => s.settings.show_revision_panel);
  const showAi = useSettingsStore((s) => s.settings.show_ai_panel);
  const showHistory = useSettingsStore((s) => s.settings.show_history_panel);
  const codexPeekId = useUiStore((s) => s.codexPeekId);
  return visibleInspectorTabs({ showRevision, showAi, showHistory, codexPeekId });
}

/** The write mode's right-hand column: revision, assistant, history and codex peek. */
export function InspectorPanel() {
  const { t } = useTranslation();
  const tabs = useInspectorTabs();
  const tab = useUiStore((s) => s.rightPanelTab);
  const setTab = useUiStore((s) => s.setRightPanelTab);
  const codexPeekId = useUiStore((s) => s.codexPeekId);

  const lastPeek = useRef<string | null>(null);
  useEffect(() => {
    if (codexPeekId !== null && codexPeekId !== lastPeek.current) setTab("codex");
    lastPeek.current = codexPeekId;
  }, [codexPeekId, setTab]);

  const visible = tabs.includes(tab);
  useEffect(() => {
    if (!visible && tabs.length > 0) setTab(tabs[0]);
  }, [visible, tabs, setTab]);

  let body: ReactNode;
  if (tab === "ai") {
    body = <AiPanel />;
  } else if (tab === "history") body = <HistoryPanel />;
  else if (tab === "codex" && codexPeekId !== null) body = <CodexPeek entryId={codexPeekId} />;
  else body = <RevisionPanel />;

  return (
    <div className="inspector-panel">
      <div className="inspector-tabs" role="tablist" aria-label={t("inspector.tabsLabel")}>
        {tabs.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={id === tab}
            className="inspector-tab"
            data-tab={id}
            onClick={() => setTab(id)}
          >
            {t(TAB_LABELS[id])}
          </button>
        ))}
      </div>
      <div className="inspector-body">
        <PanelErrorBoundary key={tab} name={`Inspector:${tab}`}>{body}</PanelErrorBoundary>
      </div>
    </div>
  );
}
