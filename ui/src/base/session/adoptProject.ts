import { useProjectStore } from "../stores/projectStore";
import type { Project } from "../types";

/**
 * Puts a command's project reply into the store, under the path the command was given, while
 * that book is still the open one. A reply that arrives after its book was closed, or after
 * another book was opened, is dropped: it describes a book the window no longer shows.
 * Returns whether the reply was stored.
 */
export function adoptProject(projectPath: string, reply: Project): boolean {
  const store = useProjectStore.getState();
  if (store.project?.path !== projectPath) return false;
  store.setProject({ ...reply, path: projectPath });
  return true;
}
