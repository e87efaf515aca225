// The writing assistant's chat: the stored chat threads, the cancel set of running chat
// streams, the chat's input records, the exact answers to counting questions and the
// system prompt's outline of the book.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "assistant/chat_cancel.h"
#include "core/app_error.h"
#include "core/folder.h"
#include "core/json.h"
#include "models/models.h"
#include "project/project.h"

namespace tamsel::assistant {

// ---------------------------------------------------------------------------------------
// Chat threads: one JSON file per conversation in <project>/.tamsel/chats.

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  std::optional<json::Value> output;  // any JSON value; null reads as absent
  bool operator==(const ToolCall&) const = default;
};

struct ChatMessage {
  std::string role;
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> tool_call_id;
  std::string ts;
  std::optional<std::string> command;
  std::optional<std::string> selection;
  std::optional<std::string> source_file;
  std::optional<uint64_t> selection_from;
  std::optional<uint64_t> selection_to;
  std::vector<std::string> trace;
  bool operator==(const ChatMessage&) const = default;
};

struct ChatThread {
  std::string id;
  std::string title;
  std::string created;
  std::string updated;
  std::vector<ChatMessage> messages;
  bool operator==(const ChatThread&) const = default;
};

struct ChatThreadSummary {
  std::string id;
  std::string title;
  std::string created;
  std::string updated;
  uint64_t message_count = 0;
  bool operator==(const ChatThreadSummary&) const = default;
};

// Sorts the keys of every object inside the tool outputs (a repeated key keeps its last
// value): the form outputs are stored and replied in.
void normalize_outputs(ChatThread& thread);

// An id names a file directly inside the chats folder: not empty, and without ".", "/",
// "\", ":" or NUL.
AppResult<void> validate_chat_thread_id(std::string_view id);
std::filesystem::path chats_dir(const std::filesystem::path& project);
std::filesystem::path chat_thread_path(const std::filesystem::path& project, std::string_view id);

// The file text: pretty, record order, no final line feed.
std::string chat_thread_file_text(const ChatThread& thread);
// A thread file's text parsed (duplicate keys refused), outputs normalised.
json::Result<ChatThread> parse_chat_thread(std::string_view text);

// Commands, beneath the open book's folder handle.
AppResult<std::vector<ChatThreadSummary>> list_chat_threads(const fs::Folder& book);
AppResult<ChatThread> read_chat_thread(const fs::Folder& book, const std::string& id);
AppResult<ChatThread> write_chat_thread(const fs::Folder& book, ChatThread thread);
AppResult<void> delete_chat_thread(const fs::Folder& book, const std::string& id);

// "chat-{microseconds since the epoch}-{n}", n from a process-wide counter.
std::string new_chat_id();

// ---------------------------------------------------------------------------------------
// The chat's input records.

// The conversation as the page holds it (the model clients' own records).
using ChatInToolCall = models::ChatInToolCall;
using ChatInMessage = models::ChatInMessage;

// What the editor showed when the message was sent.
struct VeyraActiveContext {
  std::optional<std::string> userText;
  std::optional<std::string> activeFile;
  std::optional<std::string> activeTitle;
  std::optional<std::string> activeText;
  std::optional<std::string> selectionText;
  bool operator==(const VeyraActiveContext&) const = default;
};

// An assistant message the chat answers at once.
struct ChatOutMessage {
  std::string role = "assistant";
  std::string content;
  std::vector<std::string> trace;
  bool operator==(const ChatOutMessage&) const = default;
};

// ---------------------------------------------------------------------------------------
// Helpers over the manuscript.

// One chapter of the structure, in outline order.
struct FlatChapter {
  uint64_t index = 0;  // from 1
  std::string title;
  std::string file;
  std::vector<std::string> part_path;
  project::ChapterStatus status = project::ChapterStatus::Draft;
  std::string synopsis;
  std::string pov;
  std::string setting;
  std::string timeline;
  std::string purpose;
  std::vector<std::string> characters;
  std::vector<std::string> tags;
  std::vector<std::string> threads;
  std::optional<std::string> story_date;
};

struct LoadedChapterText {
  std::string text;
  bool from_editor = false;
};

// Lower case by full Unicode rules, White_Space runs collapsed to one space, trimmed.
std::string normalize_for_match(std::string_view text);
// The author's own request: the context's userText when not blank, else the last user
// message without the page's context preamble.
std::string extract_request_text(const std::vector<ChatInMessage>& messages,
                                 const std::optional<VeyraActiveContext>& context);
void collect_flat_chapters(const std::vector<project::StructureNode>& nodes,
                           std::vector<std::string>& part_path, std::vector<FlatChapter>& out);
std::vector<FlatChapter> flatten_chapters(const std::vector<project::StructureNode>& structure);
std::optional<std::size_t> find_active_chapter(const std::vector<FlatChapter>& chapters,
                                               const std::optional<VeyraActiveContext>& context);
// The editor's unsaved text for the open chapter, else the file inside the project.
AppResult<LoadedChapterText> load_chapter_text(const project::BookAt& project,
                                               std::string_view file,
                                               const std::optional<VeyraActiveContext>& context);

// ---------------------------------------------------------------------------------------
// Exact answers to counting questions.

enum class MetricKind { Words, Paragraphs, Characters, ReadingTime, All };
enum class ChapterTarget { Active, Manuscript, Number, Previous, Next, Unspecified };

std::string format_thousands(uint64_t n);
std::vector<std::string> format_chapter_values(
    const std::vector<std::pair<std::string, uint64_t>>& values);
std::string reading_time_text(uint32_t minutes);

std::optional<FlatChapter> find_mentioned_chapter(const std::vector<FlatChapter>& chapters,
                                                  std::string_view request);
std::optional<FlatChapter> resolve_metric_chapter(const std::vector<FlatChapter>& chapters,
                                                  ChapterTarget target, uint64_t number,
                                                  std::string_view request,
                                                  const std::optional<VeyraActiveContext>& context);
AppResult<ChatOutMessage> answer_manuscript_metric(const project::BookAt& project,
                                                   const std::vector<FlatChapter>& chapters,
                                                   const std::optional<VeyraActiveContext>& context,
                                                   MetricKind kind);
AppResult<ChatOutMessage> answer_chapter_metric(const project::BookAt& project,
                                                const FlatChapter& chapter,
                                                const std::optional<VeyraActiveContext>& context,
                                                MetricKind kind);

// The exact answer to a counting, comparison or threshold-list question, or none when the
// request is none of these (then nothing is read). Fails when the project or a needed
// chapter cannot be read. Read through the book's handle.
AppResult<std::optional<ChatOutMessage>> answer_metric_question(
    const project::BookAt& book, const std::vector<ChatInMessage>& messages,
    const std::optional<VeyraActiveContext>& context);

// ---------------------------------------------------------------------------------------
// The system prompt.

// Appends the outline of `nodes` (parts as "# title", chapters as "- title — status (file)"
// with their pov and synopsis), two spaces of indent per level.
void write_book_outline(const std::vector<project::StructureNode>& nodes, std::size_t depth,
                        std::string& out);

}  // namespace tamsel::assistant

namespace tamsel::json {

template <>
struct Record<assistant::ToolCall> {
  static constexpr std::string_view name = "ToolCall";
  static constexpr auto fields = std::tuple{
      required("id", &assistant::ToolCall::id), required("name", &assistant::ToolCall::name),
      required("arguments", &assistant::ToolCall::arguments),
      field("output", &assistant::ToolCall::output, Omit::IfNone)};
};

template <>
struct Record<assistant::ChatMessage> {
  using M = assistant::ChatMessage;
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields = std::tuple{
      required("role", &M::role),
      field("content", &M::content),
      field("tool_calls", &M::tool_calls, Omit::IfEmpty),
      field("tool_call_id", &M::tool_call_id, Omit::IfNone),
      field("ts", &M::ts),
      field("command", &M::command, Omit::IfNone),
      field("selection", &M::selection, Omit::IfNone),
      field("source_file", &M::source_file, Omit::IfNone),
      field("selection_from", &M::selection_from, Omit::IfNone),
      field("selection_to", &M::selection_to, Omit::IfNone),
      field("trace", &M::trace, Omit::IfEmpty)};
};

template <>
struct Record<assistant::ChatThread> {
  using T = assistant::ChatThread;
  static constexpr std::string_view name = "ChatThread";
  static constexpr auto fields =
      std::tuple{required("id", &T::id), required("title", &T::title), field("created", &T::created),
                 field("updated", &T::updated), field("messages", &T::messages)};
};

template <>
struct Record<assistant::ChatThreadSummary> {
  using T = assistant::ChatThreadSummary;
  static constexpr std::string_view name = "ChatThreadSummary";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("title", &T::title), field("created", &T::created),
                 field("updated", &T::updated), field("message_count", &T::message_count)};
};

template <>
struct Record<assistant::VeyraActiveContext> {
  using T = assistant::VeyraActiveContext;
  static constexpr std::string_view name = "VeyraActiveContext";
  static constexpr auto fields = std::tuple{
      field("userText", &T::userText), field("activeFile", &T::activeFile),
      field("activeTitle", &T::activeTitle), field("activeText", &T::activeText),
      field("selectionText", &T::selectionText)};
};

template <>
struct Record<assistant::ChatOutMessage> {
  using T = assistant::ChatOutMessage;
  static constexpr std::string_view name = "ChatOutMessage";
  static constexpr auto fields = std::tuple{field("role", &T::role), field("content", &T::content),
                                            field("trace", &T::trace)};
};

}  // namespace tamsel::json

namespace tamsel::codex {
struct CodexEntry;
}

namespace tamsel::assistant {

// The chat's system prompt: the fixed introduction, then the book (metadata, outline and,
// when there are entries, the codex table of contents).
std::string build_chat_system_prompt(const project::Project& project,
                                     const std::vector<codex::CodexEntry>& entries);

}  // namespace tamsel::assistant

namespace tamsel::assistant {

// ---------------------------------------------------------------------------------------
// The chat request.

// What a chat request needs of the rest of the application, replaceable in tests.
struct ChatServices {
  // The stored key of a cloud provider, trimmed; none when missing or blank.
  std::function<std::optional<std::string>(std::string_view provider)> api_key;
  // Makes the local model server ready for `model` and gives its endpoint; may take
  // minutes. Unset: the local runtime is not available in this build.
  std::function<AppResult<models::LocalEndpoint>(const std::string& model)> ensure_local_runtime;
  // The messages to send and the trace of what was checked for them. Unset: the messages
  // unchanged and an empty trace.
  std::function<AppResult<std::pair<std::vector<ChatInMessage>, std::vector<std::string>>>(
      const project::BookAt& book, const std::vector<ChatInMessage>& messages,
      const std::optional<VeyraActiveContext>& context)>
      prepare_evidence;
  // Starts the streamed answer as a task of the application's run time.
  struct StreamStart {
    std::string id;
    std::string project_path;
    // A handle of its own on the opened book's folder: the tools read beneath it, never
    // the path again.
    std::shared_ptr<const fs::Folder> folder;
    std::string system_prompt;
    std::vector<ChatInMessage> messages;
    std::string provider;
    std::string model;
    std::string api_key;
    std::optional<models::LocalEndpoint> local;
  };
  std::function<void(StreamStart)> start_stream;
};

// The key of a request to `provider`: one of the six cloud services or "gemma_local"
// ("invalid argument: unknown provider: {id}" otherwise, before any key is read); a cloud
// service needs a key that is not blank ("invalid argument: missing api key").
AppResult<std::string> checked_provider_key(
    const std::function<std::optional<std::string>(std::string_view provider)>& api_key,
    const std::string& provider);

// The model id the local route asks the runtime for.
inline constexpr std::string_view kLocalChatModel = "gemma4-auto-local";

// {"kind":"direct","message":{role, content[, trace]}}
json::Value direct_chat_reply(const ChatOutMessage& message);
// {"kind":"stream","id":..,"trace":[..]}
json::Value stream_chat_reply(const std::string& id, const std::vector<std::string>& trace);

// The chat command on the book held open (`book`, named `project_path` by the page): an
// exact answer at once (counted through the book's handle), or a streamed model answer
// under a new id (its tools read beneath a handle of its own on the book).
AppResult<json::Value> ai_chat(const ChatServices& services, const project::BookAt& book,
                               const std::string& project_path, const std::vector<ChatInMessage>& messages,
                               const std::string& provider, const std::string& model,
                               const std::optional<VeyraActiveContext>& context);

}  // namespace tamsel::assistant

namespace tamsel::assistant {

// The most search hits one search_book result carries.
inline constexpr std::size_t kSearchToolMaxHits = 40;

// Runs one of the assistant's nine read-only tools against the project on disk. A bad call
// (unknown tool, missing `file` or `id`, unknown chapter) is an ordinary result
// {"error": text}; a failed read is the error. Every object of the result has its keys in
// ascending byte order.
AppResult<json::Value> execute_tool(const project::BookAt& project_path, std::string_view name,
                                    const json::Value& arguments);

}  // namespace tamsel::assistant

namespace tamsel::assistant {

// ---------------------------------------------------------------------------------------
// The chat stream.

inline constexpr int kMaxToolRounds = 8;
inline constexpr std::size_t kChunkFlushBytes = 64;
inline constexpr long kChunkFlushIntervalMs = 40;

// Sends an event with its payload to the page.
using EmitFn = std::function<void(std::string_view event, json::Value payload)>;

void emit_stream_chunk(const EmitFn& emit, const std::string& id, std::string delta);
void emit_stream_end(const EmitFn& emit, const std::string& id);
void emit_stream_error(const EmitFn& emit, const std::string& id, std::string message);

std::vector<ChatInMessage> clone_chat_messages(const std::vector<ChatInMessage>& messages);
// The local server's chat-completions stream line as chat events.
std::vector<models::ChatStreamEvent> parse_local_tool_stream_line(std::string_view data);

struct ChatStreamEnv {
  EmitFn emit;
  ChatCancel* cancel = nullptr;
  // Set when the stream's owner stops it (a closing program): it ends as a cancel does.
  std::stop_token stop;
  models::HttpLimits limits{};
  models::ApiHosts hosts = models::api_hosts();
  // The monotonic clock of the chunk batching (tests may replace it).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The whole model conversation of one chat request: up to eight rounds, text streamed as
// "ai-stream-chunk", tool calls run and fed back, one repair round for an evidence answer
// that claims it had no access; ends with exactly one "ai-stream-end" or "ai-stream-error"
// and takes its id out of the cancel set on every way out.
void run_chat_stream(const ChatStreamEnv& env, ChatServices::StreamStart start);

}  // namespace tamsel::assistant
