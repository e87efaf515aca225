import { AppShell } from "./AppShell";
import { installPageKeyBlocker } from "./blockReloadAndDevKeys";
import { PanelErrorBoundary } from "./PanelErrorBoundary";
import { Placeholder, QuietPlaceholder } from "./Placeholder";
import { ToastStack } from "./ToastStack";
import { PromptModal } from "../workspace/PromptModal";
import { useProjectStore } from "./stores/projectStore";

/** The root view: the application shell while a project is open, else the welcome screen. */
export function AppRoot() {
  const hasProject = useProjectStore((s) => s.project !== null);
  // Normally already installed by the start-up; a no-op then.
  installPageKeyBlocker();
  return (
    <div className="app-root">
      <QuietPlaceholder name="NewsBanner" />
      <div className="app-root-main">
        {hasProject ? (
          <AppShell />
        ) : (
          <>
            <PanelErrorBoundary name="WelcomeScreen">
              <Placeholder name="WelcomeScreen" />
            </PanelErrorBoundary>
            <PanelErrorBoundary name="PromptModal">
              <PromptModal />
            </PanelErrorBoundary>
            <ToastStack />
          </>
        )}
      </div>
    </div>
  );
}
