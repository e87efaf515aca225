// The chat threads of the open project as the assistant reads and writes them: binding the
// chat to the open project, loading the list, opening, creating, renaming and deleting a
// thread, and writing the active thread after each change of its messages. A reply that comes
// back for a project the chat no longer follows changes nothing, and the active thread is only
// ever written into the project the chat is bound to.
import { BackendApi } from "../backend";
import { errorText } from "../bridge";
import { translate } from "../../i18n/translate";
import { useUiStore } from "../stores/uiStore";
import {
  newChatThreadId,
  nowText,
  storedMessage,
  useChatStore,
  type ChatThread,
  type ChatThreadSummary,
} from "../stores/chatStore";

export const SAVE_FAILED_PREFIX = "Failed to save thread: ";

const chat = () => useChatStore.getState();

/** Writes the active thread; only into the project the store is bound to. */
export async function saveActiveThread(projectPath: string): Promise<void> {
  const s = chat();
  const id = s.activeThreadId;
  if (id === null || projectPath !== s.projectPath) return;
  const summary = s.threads.find((t) => t.id === id);
  const messages = s.messages;
  const thread = {
    id,
    title: summary?.title || "Chat",
    created: summary?.created || nowText(),
    updated: nowText(),
    messages: messages.map(storedMessage),
  };
  try {
    const written = (await BackendApi.writeChatThread(projectPath, thread)) as ChatThread;
    chat().threadSaved(id, written.title, written.updated, messages.length);
  } catch (err) {
    if (chat().projectPath === projectPath) chat().setError(SAVE_FAILED_PREFIX + errorText(err));
  }
}

/** Binds the chat to the project (or none) and loads its threads; the same project changes nothing. */
export async function bindChatProject(projectPath: string | null): Promise<void> {
  if (chat().projectPath === projectPath) return;
  // A reply still coming in for the book left is kept as far as it came, marked as stopped,
  // in its thread of that book.
  const left = chat().projectPath;
  if (left !== null && chat().stopStream(translate(useUiStore.getState().locale, "ai.stoppedOnLeaving"))) void saveActiveThread(left);
  chat().switchProject(projectPath);
  if (projectPath !== null) await loadChatThreads(projectPath);
}

export async function loadChatThreads(projectPath: string): Promise<void> {
  const threads = (await BackendApi.listChatThreads(projectPath)) as ChatThreadSummary[];
  if (chat().projectPath !== projectPath) return;
  chat().setThreads(threads);
}

/** Opens the thread (none: no active thread). */
export async function selectChatThread(projectPath: string, id: string | null): Promise<void> {
  if (id === null) {
    chat().clearThread();
    return;
  }
  const thread = (await BackendApi.readChatThread(projectPath, id)) as ChatThread;
  if (chat().projectPath !== projectPath) return;
  chat().showThread(id, thread.messages ?? []);
}

/** Writes a new empty thread and makes it the active one; gives its id. */
export async function createChatThread(projectPath: string, title?: string): Promise<string> {
  const now = nowText();
  const thread = { id: newChatThreadId(), title: title?.trim() || "New chat", created: now, updated: now, messages: [] };
  const written = (await BackendApi.writeChatThread(projectPath, thread)) as ChatThread;
  if (chat().projectPath !== projectPath) return written.id;
  chat().addThread({
    id: written.id,
    title: written.title,
    created: written.created,
    updated: written.updated,
    message_count: 0,
  });
  return written.id;
}

/** Writes the thread again under the new title (a blank title keeps the old one). */
export async function renameChatThread(projectPath: string, id: string, title: string): Promise<void> {
  const thread = (await BackendApi.readChatThread(projectPath, id)) as ChatThread;
  const next = { ...thread, title: title.trim() || thread.title, messages: (thread.messages ?? []).map(storedMessage) };
  const written = (await BackendApi.writeChatThread(projectPath, next)) as ChatThread;
  if (chat().projectPath !== projectPath) return;
  chat().retitleThread(id, written.title, written.updated);
}

export async function deleteChatThread(projectPath: string, id: string): Promise<void> {
  await BackendApi.deleteChatThread(projectPath, id);
  if (chat().projectPath !== projectPath) return;
  chat().removeThread(id);
}
