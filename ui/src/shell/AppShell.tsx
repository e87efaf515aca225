import { SettingsScreen } from "../features/settings";
import { ExtractionModelGate } from "../features/models";
import { useEffect, type ComponentType, type CSSProperties } from "react";
import { useTranslation } from "../common/useTranslation";
import { PromptModal } from "../common/PromptModal";
import { BookReader, ChapterBreadcrumb, ChapterSwitcher, ChapterTabs, Cheatsheet, CodexQuickOpen, Editor, FindReplacePanel, GlobalShortcuts, Sidebar, StatusBar, switchLens } from "../features/write";
import { Glossary } from "../features/glossary";
import { InspectorPanel } from "../features/review";
import { ChangelogModal, checkPostUpdate, scheduleUpdateChecks, UpdateBanner } from "../features/updates";
import { PlanTab } from "../features/plan";
import { CodexDraftSync, ExtractionProgressListener } from "../features/extraction";
import { ModeRail } from "./ModeRail";
import { PanelErrorBoundary } from "../common/PanelErrorBoundary";
import { ToastStack } from "./ToastStack";
import { AutosaveLoop, ExternalChangeListener, StatsFlushLoop, WindowTitleSync } from "../base/session/SessionLoops";
import { useSettingsStore } from "../base/stores/settingsStore";
import { useUiStore } from "../base/stores/uiStore";

function EditorColumn() {
  const lens = useUiStore((s) => s.writeLens);
  if (lens === "focus") {
    return (
      <div className="focus-lens">
        <div className="focus-lens-inner">
          <PanelErrorBoundary name="Editor">
            <Editor />
          </PanelErrorBoundary>
        </div>
      </div>
    );
  }
  return (
    <div className="editor-column">
      <PanelErrorBoundary name="ChapterTabs">
        <ChapterTabs />
      </PanelErrorBoundary>
      <PanelErrorBoundary name="ChapterBreadcrumb">
        <ChapterBreadcrumb />
      </PanelErrorBoundary>
      <div style={{ flex: 1, minHeight: 0 }}>
        <PanelErrorBoundary name="Editor">
          <Editor />
        </PanelErrorBoundary>
      </div>
    </div>
  );
}

function MainArea() {
  const mode = useUiStore((s) => s.workspaceMode);
  const lens = useUiStore((s) => s.writeLens);
  const sidebarOpen = useUiStore((s) => s.sidebarOpen);
  const aiPanelOpen = useUiStore((s) => s.aiPanelOpen);
  const codexPeekId = useUiStore((s) => s.codexPeekId);
  const showAi = useSettingsStore((s) => s.settings.show_ai_panel);
  const showRevision = useSettingsStore((s) => s.settings.show_revision_panel);
  const showHistory = useSettingsStore((s) => s.settings.show_history_panel);
  const panelsHeld = useUiStore((s) => s.panelsHeld);

  if (mode === "plan") {
    return (
      <PanelErrorBoundary name="PlanTab">
        <PlanTab />
      </PanelErrorBoundary>
    );
  }
  if (lens === "read") {
    return (
      <PanelErrorBoundary name="BookReader">
        <BookReader />
      </PanelErrorBoundary>
    );
  }
  const editLens = lens === "edit";
  const sidebarWidth = editLens && sidebarOpen ? 280 : 0;
  const inspectorWidth =
    editLens && aiPanelOpen && (showAi || showRevision || showHistory || codexPeekId !== null) ? 320 : 0;
  const style: CSSProperties = {
    gridTemplateColumns: `${sidebarWidth}px minmax(0, 1fr) ${inspectorWidth}px`,
  };
  return (
    <div className="app-grid" style={style} data-testid="app-grid">
      <div className="grid-col" data-collapsed={sidebarWidth === 0}>
        {sidebarWidth > 0 && !panelsHeld && (
          <PanelErrorBoundary name="Sidebar">
            <Sidebar />
          </PanelErrorBoundary>
        )}
      </div>
      <div className="grid-col">
        <EditorColumn />
      </div>
      <div className="grid-col" data-collapsed={inspectorWidth === 0}>
        {inspectorWidth > 0 && !panelsHeld && (
          <PanelErrorBoundary name="InspectorPanel">
            <InspectorPanel />
          </PanelErrorBoundary>
        )}
      </div>
    </div>
  );
}

function LensReturn() {
  const { t } = useTranslation();
  const lens = useUiStore((s) => s.writeLens);
  const mode = useUiStore((s) => s.workspaceMode);
  const setLens = useUiStore((s) => s.setWriteLens);
  if (mode !== "write" || (lens !== "focus" && lens !== "read")) return null;
  const text = `${t("lens.edit")} ⎋`;
  return (
    <button type="button" className="btn lens-return" title={text} onClick={() => switchLens(() => setLens("edit"))}>
      {text}
    </button>
  );
}

/** The update checks and the post-update notice, for as long as a project is open. */
function UpdateLoops() {
  useEffect(() => {
    void checkPostUpdate();
    return scheduleUpdateChecks();
  }, []);
  return null;
}

/** The status bar, or while the panels are held an empty bar of its height. */
function StatusRow() {
  const panelsHeld = useUiStore((s) => s.panelsHeld);
  if (panelsHeld) return <footer className="status-bar" aria-hidden="true" />;
  return (
    <PanelErrorBoundary name="StatusBar">
      <StatusBar />
    </PanelErrorBoundary>
  );
}

/** The layout of an open project. */
// The overlays over the views, each behind an error boundary of its own.
const OVERLAYS: readonly (readonly [string, ComponentType])[] = [
  ["ChapterSwitcher", ChapterSwitcher],
  ["Cheatsheet", Cheatsheet],
  ["ChangelogModal", ChangelogModal],
  ["Glossary", Glossary],
  ["FindReplacePanel", FindReplacePanel],
  ["CodexQuickOpen", CodexQuickOpen],
  ["PromptModal", PromptModal],
];

export function AppShell() {
  const settingsOpen = useUiStore((s) => s.settingsOpen);
  return (
    <>
      <AutosaveLoop />
      <ExternalChangeListener />
      <WindowTitleSync />
      <StatsFlushLoop />
      <UpdateLoops />
      <ExtractionProgressListener />
      <CodexDraftSync />
      {settingsOpen ? (
        <PanelErrorBoundary name="SettingsScreen">
          <SettingsScreen />
        </PanelErrorBoundary>
      ) : (
        <div className="app-shell">
          <ModeRail />
          <div className="app-shell-column">
            <PanelErrorBoundary name="UpdateBanner">
              <UpdateBanner />
            </PanelErrorBoundary>
            <main className="app-main">
              <MainArea />
            </main>
            <StatusRow />
          </div>
          <LensReturn />
        </div>
      )}
      <GlobalShortcuts />
      {/* The settings screen is the whole window: no view or overlay beside it. Toasts stay,
          so that a failure raised meanwhile (an autosave, say) is still seen. */}
      {!settingsOpen && (
        OVERLAYS.map(([name, Overlay]) => (
          <PanelErrorBoundary key={name} name={name}>
            <Overlay />
          </PanelErrorBoundary>
        ))
      )}
      <ToastStack />
      {!settingsOpen && <ExtractionModelGate />}
    </>
  );
}
