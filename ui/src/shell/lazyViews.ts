// The welcome screen is drawn from the page's first script alone; the workspace of an open
// book (editor, plan, review, assistant) and the settings screen are scripts of their own,
// fetched once the welcome screen is on screen, so that opening a book finds them loaded.
import { lazyView } from "../common/lazyView";
import { settingsView } from "../features/welcome";

export const workspaceView = lazyView(() => import("./AppShell").then((m) => m.AppShell));

/** Loads the scripts of the views the welcome screen leads to. */
export function loadViews(): Promise<unknown> {
  return Promise.all([workspaceView.load(), settingsView.load()]);
}

/** Fetches them ahead; a failure is left to the drawing that needs the view. */
export function prefetchViews(): void {
  loadViews().catch(() => {});
}
