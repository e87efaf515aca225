// The messages of a chat thread: the author's bubbles, Veyra's answers with the tools it used
// and its evidence trace, and the cards of text operations. Model and tool output is always
// drawn as text, never as markup.
import { Fragment, memo, useMemo, useState, type ReactNode } from "react";
import { AiTransformCard } from "./AiTransformCard";
import type { ChatMessage, ToolCallRecord } from "../../base/stores/chatStore";
import { useTranslation } from "../../common/useTranslation";

const TOOL_ICONS: Record<string, string> = {
  search_book: "🔎",
  read_chapter: "📖",
  list_chapters: "📚",
  get_chapter_metadata: "🏷️",
  list_codex_entries: "🗂️",
  read_codex_entry: "📇",
  get_writing_stats: "📈",
};

export function toolIcon(name: string): string {
  return TOOL_ICONS[name] ?? "🛠️";
}

/** The arguments in short: an object's entries as "key: value", anything else as it is. */
export function toolArgumentSummary(args: string): string {
  let value: unknown;
  try {
    value = JSON.parse(args);
  } catch {
    return args;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return args;
  return Object.entries(value as Record<string, unknown>)
    .map(([k, v]) => `${k}: ${typeof v === "string" ? JSON.stringify(v) : v !== null && typeof v === "object" ? JSON.stringify(v) : String(v)}`)
    .join(", ");
}

/** A tool's output for the expanded card: a text as it is, anything else as indented JSON. */
export function toolOutputDisplay(output: unknown): string {
  return typeof output === "string" ? output : (JSON.stringify(output, null, 2) ?? "null");
}

// The card shows the tool and its arguments in short; the output is drawn only once opened.
export const ToolCallCard = memo(function ToolCallCard({ call }: { call: ToolCallRecord }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const summary = useMemo(() => toolArgumentSummary(call.arguments), [call.arguments]);
  const pending = call.output === undefined;
  return (
    <div className="tool-card" data-testid="tool-card">
      <button type="button" className="tool-card-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="tool-card-icon">{toolIcon(call.name)}</span>
        <span className="tool-card-name">{call.name}</span>
        {summary !== "" && <span className="tool-card-args">({summary})</span>}
        {pending && <span className="ai-pulse-dot" aria-hidden="true" />}
      </button>
      {open && <pre className="tool-card-output">{pending ? t("ai.toolPending") : toolOutputDisplay(call.output)}</pre>}
    </div>
  );
});

// --- the small Markdown subset of the assistant's answers ---------------------------------

export type Block =
  | { kind: "paragraph"; text: string }
  | { kind: "bullets"; items: string[] }
  | { kind: "numbers"; items: string[] };

export type Span = { kind: "text" | "code" | "bold"; text: string };

const BULLET = /^\s*[-*]\s+(\S.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(\S.*)$/;

export function parseAssistantMarkdown(content: string): Block[] {
  const lines = content.replace(/\r\n?/g, "\n").split("\n");
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === "") {
      i++;
      continue;
    }
    const listOf = (re: RegExp) => {
      const items: string[] = [];
      while (i < lines.length) {
        const m = re.exec(lines[i]);
        if (!m) break;
        items.push(m[1]);
        i++;
      }
      return items;
    };
    if (BULLET.test(line)) {
      blocks.push({ kind: "bullets", items: listOf(BULLET) });
      continue;
    }
    if (NUMBERED.test(line)) {
      blocks.push({ kind: "numbers", items: listOf(NUMBERED) });
      continue;
    }
    const para = [line];
    i++;
    while (i < lines.length && lines[i].trim() !== "" && !BULLET.test(lines[i]) && !NUMBERED.test(lines[i])) {
      para.push(lines[i]);
      i++;
    }
    blocks.push({ kind: "paragraph", text: para.join("\n") });
  }
  return blocks;
}

// A bold span ends at the first closing marker: the one-character body is tried first.
const SPAN = /`([^`\n]*)`|(\*\*|__)(\S(?:[\s\S]*?\S)??)\2/g;

export function parseSpans(text: string): Span[] {
  const spans: Span[] = [];
  let last = 0;
  SPAN.lastIndex = 0;
  for (let m = SPAN.exec(text); m; m = SPAN.exec(text)) {
    if (m.index > last) spans.push({ kind: "text", text: text.slice(last, m.index) });
    if (m[1] !== undefined) spans.push({ kind: "code", text: m[1] });
    else spans.push({ kind: "bold", text: m[3] });
    last = m.index + m[0].length;
  }
  if (last < text.length) spans.push({ kind: "text", text: text.slice(last) });
  return spans;
}

/** The blocks of an answer with the spans of each paragraph and item, parsed once per text. */
type ParsedBlock = { kind: "paragraph"; spans: Span[] } | { kind: "bullets" | "numbers"; items: Span[][] };

function parseAnswer(content: string): ParsedBlock[] {
  return parseAssistantMarkdown(content).map((b) =>
    b.kind === "paragraph" ? { kind: b.kind, spans: parseSpans(b.text) } : { kind: b.kind, items: b.items.map(parseSpans) },
  );
}

function Spans({ spans }: { spans: Span[] }) {
  return (
    <>
      {spans.map((s, i) =>
        s.kind === "code" ? (
          <code key={i} className="ai-code">
            {s.text}
          </code>
        ) : s.kind === "bold" ? (
          <strong key={i}>{s.text}</strong>
        ) : (
          <Fragment key={i}>{s.text}</Fragment>
        ),
      )}
    </>
  );
}

export const AssistantMarkdown = memo(function AssistantMarkdown({ content, trailing }: { content: string; trailing?: ReactNode }) {
  const blocks = useMemo(() => parseAnswer(content), [content]);
  if (blocks.length === 0) return trailing ? <>{trailing}</> : null;
  const lastIndex = blocks.length - 1;
  return (
    <div className="ai-markdown">
      {blocks.map((b, bi) => {
        const tail = bi === lastIndex ? trailing : null;
        if (b.kind === "paragraph") {
          return (
            <p key={bi} className="ai-paragraph">
              <Spans spans={b.spans} />
              {tail}
            </p>
          );
        }
        const items = b.items.map((item, ii) => (
          <li key={ii}>
            <Spans spans={item} />
            {ii === b.items.length - 1 ? tail : null}
          </li>
        ));
        return b.kind === "bullets" ? <ul key={bi}>{items}</ul> : <ol key={bi}>{items}</ol>;
      })}
    </div>
  );
});

/** The line above an answer: "Veyra", "Veyra · used" and the tools, or "Veyra ·" and the trace. */
export function assistantHeader(
  m: Pick<ChatMessage, "tool_calls" | "trace">,
  usedTools: (tools: string) => string = (tools) => `used ${tools}`,
): string {
  if (m.tool_calls && m.tool_calls.length > 0) return `Veyra · ${usedTools(m.tool_calls.map((c) => c.name).join(", "))}`;
  if (m.trace && m.trace.length > 0) return `Veyra · ${m.trace.join(", ")}`;
  return "Veyra";
}

/** Each tool message's output text by its call id. While those are unchanged (a chunk, an
 *  operation's card, a new question), the previous map is given back, so the rows that show
 *  the outputs are not drawn again. */
export function toolOutputsOf(
  messages: readonly ChatMessage[],
  previous?: ReadonlyMap<string, string>,
): ReadonlyMap<string, string> {
  const map = new Map<string, string>();
  for (const m of messages) if (m.role === "tool" && m.tool_call_id) map.set(m.tool_call_id, m.content);
  if (previous && previous.size === map.size) {
    let same = true;
    for (const [id, text] of map) {
      if (previous.get(id) !== text) {
        same = false;
        break;
      }
    }
    if (same) return previous;
  }
  return map;
}

// A message is drawn again only when it, its place or the tool outputs change, so a reply
// that streams below a long thread redraws only itself.
// A row read with its thread (`settled`) is laid out and painted only near the view; a row
// added since is drawn at once at its own height, never first at the estimated one.
export const ChatMessageView = memo(function ChatMessageView({
  message,
  index,
  toolOutputs,
  settled = false,
}: {
  message: ChatMessage;
  index: number;
  toolOutputs: ReadonlyMap<string, string>;
  settled?: boolean;
}) {
  const { t } = useTranslation();
  if (message.role === "tool") return null;
  if (message.role === "ai-transform") return <AiTransformCard message={message} index={index} />;
  if (message.role === "user") {
    return (
      <div className={settled ? "ai-msg ai-msg-user ai-msg-settled" : "ai-msg ai-msg-user"} data-testid="ai-user-message">
        <div className="ai-bubble ai-bubble-user">{message.content}</div>
      </div>
    );
  }
  const calls = message.tool_calls ?? [];
  return (
    <div className={settled ? "ai-msg ai-msg-assistant ai-msg-settled" : "ai-msg ai-msg-assistant"} data-testid="ai-assistant-message">
      <div className="ai-msg-label">{assistantHeader(message, (tools) => t("ai.usedTools", { tools }))}</div>
      <div className="ai-bubble ai-bubble-assistant">
        {calls.map((c) => (
          <ToolCallCard key={c.id} call={toolOutputs.has(c.id) ? { ...c, output: toolOutputs.get(c.id) } : c} />
        ))}
        {message.content !== "" && <AssistantMarkdown content={message.content} />}
      </div>
    </div>
  );
});
