// The welcome screen's commands: the recent list, adding and removing a book there, and the
// EPUB import's preview, location check and import. Failures are thrown for the view to show.
import { BackendApi } from "../../base/backend";

// The recent list asked for as the page starts, while its first drawing is made; the first
// welcome screen takes that answer.
let earlyList: Promise<unknown> | null = null;

/** Asks for the recent list ahead of the welcome screen. */
export function askForRecentListEarly(): void {
  earlyList = BackendApi.listProjects();
  earlyList.catch(() => {}); // the welcome screen shows the failure
}

/** The recent list: the answer asked for early when there is one, else a fresh one. */
export function readRecentList(): Promise<unknown> {
  const asked = earlyList ?? BackendApi.listProjects();
  earlyList = null;
  return asked;
}

export const registerProject = (folder: string) => BackendApi.registerProject(folder);
/** Takes a book off the recent list; the reply is the list that remains. */
export const unregisterProject = (path: string): Promise<unknown> => BackendApi.unregisterProject(path);

export const previewEpub = (path: string): Promise<unknown> => BackendApi.previewEpub(path);
/** Refuses a folder the import cannot use (one inside another project), with the back end's reason. */
export const checkImportLocation = (folder: string) => BackendApi.checkImportLocation(folder);
export const importEpubProject = (request: Parameters<typeof BackendApi.importEpubProject>[0]) => BackendApi.importEpubProject(request);
