import { Suspense, useEffect } from "react";
import { installPageKeyBlocker } from "./blockReloadAndDevKeys";
import { PanelErrorBoundary } from "../common/PanelErrorBoundary";
import { ToastStack } from "./ToastStack";
import { PromptModal } from "../common/PromptModal";
import { WelcomeScreen } from "../features/welcome";
import { Glossary } from "../features/glossary";
import { NewsArea, NewsChecks } from "../features/news";
import { useProjectStore } from "../base/stores/projectStore";
import { prefetchViews, workspaceView } from "./lazyViews";

const AppShell = workspaceView.View;

/**
 * The root view: the news strip over the application shell while a project is open, else
 * over the welcome screen.
 */
export function AppRoot() {
  const hasProject = useProjectStore((s) => s.project !== null);
  // Normally already installed by the start-up; a no-op then.
  installPageKeyBlocker();
  // The workspace's scripts are fetched once the first frame is drawn, not before.
  useEffect(() => {
    requestAnimationFrame(() => setTimeout(prefetchViews, 0));
  }, []);
  return (
    <div className="app-root">
      <NewsChecks />
      <PanelErrorBoundary name="NewsArea">
        <NewsArea />
      </PanelErrorBoundary>
      <div className="app-root-main">
        {hasProject ? (
          <Suspense fallback={null}>
            <AppShell />
          </Suspense>
        ) : (
          <>
            <PanelErrorBoundary name="WelcomeScreen">
              <WelcomeScreen />
            </PanelErrorBoundary>
            {/* The wizard's term popovers open the glossary before any project is open. */}
            <PanelErrorBoundary name="Glossary">
              <Glossary />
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
