// The commands of the assistant panel: a chat turn, its cancellation, the chat's threads, and
// the notes and annotations a transform's result is saved as.
import { BackendApi } from "../../base/backend";
import { errorText } from "../../base/bridge";
import { adoptProject } from "../../base/session/adoptProject";
import { appendAssistantMessage, beginStream } from "../../base/session/chatReplies";
import { useChatStore, type ChatMessage } from "../../base/stores/chatStore";

export { bindAiTransformStream, removeAiTransform } from "../../base/session/chatReplies";
export {
  bindChatProject,
  createChatThread,
  deleteChatThread,
  loadChatThreads,
  renameChatThread,
  saveActiveThread,
  selectChatThread,
} from "../../base/session/chatThreads";

interface ChatReply {
  kind: "direct" | "stream";
  id?: string;
  trace?: string[];
  message?: { role: string; content: string; trace?: string[] };
}

export interface ChatTurn {
  messages: { role: string; content: string }[];
  provider: string;
  model: string;
  activeContext: Record<string, string>;
}

/** Stops a running chat stream; a failure is ignored, the stream ends on its own then. */
export function cancelChat(id: string): void {
  void BackendApi.cancelChat(id).catch(() => {});
}

/**
 * Sends one chat turn. A direct reply joins the thread, a streamed one starts the stream; a
 * reply for a book the chat no longer follows is dropped (its stream cancelled). A failure
 * shows in the chat's error bar.
 */
export async function sendChatTurn(projectPath: string, turn: ChatTurn): Promise<void> {
  try {
    const reply = (await BackendApi.aiChat({ projectPath, ...turn })) as ChatReply;
    const now = useChatStore.getState();
    if (now.projectPath !== projectPath) {
      if (reply.kind === "stream" && reply.id) cancelChat(reply.id);
      return;
    }
    if (reply.kind === "direct" && reply.message) {
      const m: Omit<ChatMessage, "role" | "ts"> = { content: reply.message.content ?? "" };
      if (reply.message.trace && reply.message.trace.length > 0) m.trace = reply.message.trace;
      appendAssistantMessage(projectPath, m);
    } else if (reply.id) {
      beginStream(reply.id, reply.trace ?? null);
    }
  } catch (err) {
    useChatStore.getState().setError(errorText(err));
  }
}

/** Writes a metadata patch of the chapter a transform came from and stores the project reply. */
export async function saveToChapter(projectPath: string, file: string, patch: object): Promise<void> {
  adoptProject(projectPath, await BackendApi.updateChapterMetadata(projectPath, file, patch));
}
