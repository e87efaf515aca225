import { lazy, type ComponentType } from "react";

// The welcome screen is drawn from the page's first script alone; the workspace of an open
// book (editor, plan, inspector, assistant, review) and the settings screen are scripts of
// their own, fetched once the welcome screen is on screen, so that opening a book finds them
// loaded.

interface LazyView<P> {
  View: ComponentType<P>;
  load: () => Promise<unknown>;
}

function lazyView<P extends object>(importView: () => Promise<ComponentType<P>>): LazyView<P> {
  let loaded: { default: ComponentType<P> } | null = null;
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const load = () => {
    loading ??= importView().then(
      (view) => (loaded = { default: view }),
      (err: unknown) => {
        // A failed fetch may be tried again by the next drawing.
        loading = null;
        throw err;
      },
    );
    return loading;
  };
  // Once the script is loaded, the view is drawn in the same pass that chooses it: the
  // answer below calls back at once, so the view never shows its empty fallback.
  const View = lazy(() =>
    loaded ? ({ then: (done: (m: { default: ComponentType<P> }) => void) => done(loaded!) } as never) : load(),
  );
  return { View, load };
}

export const workspaceView = lazyView(() => import("./AppShell").then((m) => m.AppShell));
export const settingsView = lazyView(() => import("../settings/SettingsScreen").then((m) => m.SettingsScreen));

/** Loads the scripts of the views the welcome screen leads to. */
export function loadViews(): Promise<unknown> {
  return Promise.all([workspaceView.load(), settingsView.load()]);
}

/** Fetches them ahead; a failure is left to the drawing that needs the view. */
export function prefetchViews(): void {
  loadViews().catch(() => {});
}
