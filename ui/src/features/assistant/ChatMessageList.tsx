// The chat's rows: the thread's messages, the streaming reply with its stop button, or the
// empty state; the list follows its end while it is near it.
import { useEffect, useLayoutEffect, useMemo, useRef, type ReactNode } from "react";
import { useChatStore } from "../../base/stores/chatStore";
import { useTranslation } from "../../common/useTranslation";
import { cancelChat } from "./actions";
import { AssistantMarkdown, ChatMessageView, ToolCallCard, toolOutputsOf } from "./MessageViews";

const STICK_DISTANCE_PX = 40;

export function ChatMessageList({ top, emptyHint }: { top: ReactNode; emptyHint: string }) {
  const { t } = useTranslation();
  const activeThreadId = useChatStore((s) => s.activeThreadId);
  const messages = useChatStore((s) => s.messages);
  const streaming = useChatStore((s) => s.streaming);
  const streamingId = useChatStore((s) => s.streamingId);
  const transformStreams = useChatStore((s) => s.transformStreams);

  const listRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const stickRef = useRef(true);

  // The list follows its end while it is near it.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && stickRef.current) el.scrollTop = el.scrollHeight;
  }, [messages, streaming]);

  // Rows out of sight are laid out only once they come near it, so the list's height changes
  // after it was scrolled; while it follows its end, it goes on following it.
  useEffect(() => {
    const list = listRef.current;
    const body = bodyRef.current;
    if (!list || !body || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (stickRef.current) list.scrollTop = list.scrollHeight;
    });
    observer.observe(body);
    return () => observer.disconnect();
  }, []);

  // The rows a thread was opened with; those added since are not drawn lazily.
  const openedRef = useRef<{ thread: string | null; count: number }>({ thread: null, count: 0 });
  if (openedRef.current.thread !== activeThreadId) openedRef.current = { thread: activeThreadId, count: messages.length };
  const openedCount = openedRef.current.count;

  // Kept the same while the tool messages are, so a chunk redraws only the row it changes.
  const toolOutputsRef = useRef<ReadonlyMap<string, string>>(new Map());
  const toolOutputs = useMemo(() => toolOutputsOf(messages, toolOutputsRef.current), [messages]);
  toolOutputsRef.current = toolOutputs;

  const empty = messages.length === 0 && streaming === null && Object.keys(transformStreams).length === 0;
  const stop = () => {
    if (streamingId) cancelChat(streamingId);
  };

  return (
    <div
      className="ai-messages"
      ref={listRef}
      onScroll={(e) => {
        const el = e.currentTarget;
        stickRef.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_DISTANCE_PX;
      }}
      data-testid="ai-messages"
    >
      <div className="ai-messages-body" ref={bodyRef}>
        {top}
        {empty ? (
          <div className="ai-empty">
            <div className="ai-empty-mark">◆</div>
            <div className="ai-empty-title">{t("ai.empty")}</div>
            <div className="ai-muted">{emptyHint}</div>
          </div>
        ) : (
          <>
            {messages.map((m, i) => (
              <ChatMessageView key={m.key ?? `${i}-${m.ts}`} message={m} index={i} toolOutputs={toolOutputs} settled={i < openedCount} />
            ))}
            {streaming && (
              <div className="ai-msg ai-msg-assistant" data-testid="ai-streaming">
                <div className="ai-msg-label">
                  Veyra{streaming.trace && streaming.trace.length > 0 ? ` · ${streaming.trace.join(", ")}` : ""}
                </div>
                <div className="ai-bubble ai-bubble-assistant">
                  {streaming.toolCalls.map((c) => (
                    <ToolCallCard key={c.id} call={c} />
                  ))}
                  <AssistantMarkdown content={streaming.content} trailing={<span className="ai-cursor" aria-hidden="true" />} />
                </div>
                <button type="button" className="ai-stop" onClick={stop}>
                  {"■ "}
                  {t("ai.stop")}
                </button>
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}
