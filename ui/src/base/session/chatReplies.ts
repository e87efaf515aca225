// The chat's replies and text operations as they finish: each change that completes a message
// writes the active thread (`saveActiveThread`, which writes only into the project the chat is
// bound to), and a reply or operation that binds its stream id takes the events held for it.
import { takeHeldEvents, useChatStore, type ChatMessage } from "../stores/chatStore";
import { useProjectStore } from "../stores/projectStore";
import { saveActiveThread } from "./chatThreads";

const chat = () => useChatStore.getState();

function openProjectPath(): string | null {
  return useProjectStore.getState().project?.path ?? null;
}

/** A whole reply joins the thread, if it belongs to the project the chat follows. */
export function appendAssistantMessage(
  projectPath: string,
  message: Omit<ChatMessage, "role" | "ts"> & { ts?: string },
): void {
  if (projectPath !== chat().projectPath) return;
  chat().addAssistantMessage(message);
  void saveActiveThread(projectPath);
}

/** The reply with this stream id starts; the events that came before it are applied in order. */
export function beginStream(id: string, trace?: string[] | null): void {
  chat().startStream(id, trace);
  for (const e of takeHeldEvents(id)) {
    const st = chat();
    switch (e.kind) {
      case "chunk":
        st.appendChunk(id, e.delta);
        break;
      case "tool-call":
        st.appendToolCall(id, e.call);
        break;
      case "tool-result":
        st.appendToolResult(id, e.callId, e.output);
        break;
      case "end": {
        const path = openProjectPath();
        if (path !== null) endStream(path, id);
        break;
      }
      case "error":
        st.failStream(id, e.message);
        break;
    }
  }
}

/** The streamed reply ends: its messages join the thread, which is written. */
export function endStream(projectPath: string, id: string): void {
  if (chat().finishStream(id)) void saveActiveThread(projectPath);
}

/** The text operation's stream id is known; the events that came before it are applied in order. */
export function bindAiTransformStream(id: string, key: string): void {
  chat().attachAiTransformStream(id, key);
  for (const e of takeHeldEvents(id)) {
    const st = chat();
    if (e.kind === "chunk") st.appendAiTransformChunk(id, e.delta);
    else if (e.kind === "end") {
      const path = openProjectPath();
      if (path !== null) endAiTransform(path, id);
    } else if (e.kind === "error") st.failAiTransform(id, e.message);
  }
}

/** The text operation's result is complete: its card stops streaming and the thread is written. */
export function endAiTransform(projectPath: string, id: string): void {
  if (chat().finishAiTransform(id)) void saveActiveThread(projectPath);
}

/** Takes an operation's card out of the thread and writes the thread. */
export function removeAiTransform(projectPath: string, key: string): void {
  if (chat().dropAiTransform(key)) void saveActiveThread(projectPath);
}
