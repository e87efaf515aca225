// One-shot text operations on a passage (expand, rephrase, synonyms, compress, continue,
// summarize, change tone, fix dialogue): one streamed model request whose text reaches
// the page as "ai-stream-chunk" events under an "ai-{µs}-{n}" id, closed by one
// "ai-stream-end" or "ai-stream-error". The page cannot cancel these streams; the owner of
// their task group stops them (a closing program, the end of a test).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/assistant.h"
#include "core/task_group.h"
#include "models/models.h"

namespace tamsel::assistant {

inline constexpr std::string_view COMMAND_SYSTEM_PROMPT =
    "You are a precise fiction editing tool. Follow the requested operation literally. Preserve the "
    "author's intent, narrative facts, POV, tense, and voice unless the task explicitly asks for a "
    "change. Return only the requested text: no preamble, no labels, no commentary, no explanations, "
    "no markdown fences, and no apologies.";
inline constexpr std::string_view FALLBACK_INSTRUCTION =
    "Process the text according to the user's request. Return only the result.";

// The process-wide counter of the stream ids; each id takes one value.
extern std::atomic<uint64_t> COMMAND_ID_COUNTER;

// The instruction of an operation, matched exactly; FALLBACK_INSTRUCTION for any other.
std::string_view command_instruction(std::string_view command);
// The local server's sampling values of an operation (no schema).
models::LocalSampling command_sampling(std::string_view command);
// The user prompt: task, instruction, passage and, with a non-empty context, the context.
std::string build_command_prompt(std::string_view command, std::string_view text,
                                 const std::optional<std::string>& context);

// Holds back a thought block at the very start of a local model's reply.
class ThoughtFilter {
 public:
  static constexpr std::string_view kStartMarker = "<|channel>thought";
  static constexpr std::string_view kEndMarker = "<channel|>";
  static constexpr std::string_view kAltEndMarker = "<|channel|>";

  // The text that may be passed on after this piece.
  std::string push(std::string_view piece);
  // At the end of the reply: what is still held, unless it is an unclosed thought.
  std::string finish();

 private:
  std::string pending_;
  bool decided_ = false;
  bool inside_ = false;
};

struct CommandStreamEnv {
  EmitFn emit;
  // Set when the stream's owner stops it: the read ends and nothing more is sent.
  std::stop_token stop;
  // The monotonic clock of the batching (tests may replace it).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Reads an accepted reply to its end: text batched at 64 bytes or 40 ms after the last
// chunk, one "ai-stream-end" or "ai-stream-error" at the end. `provider` parses the lines
// of a cloud reply; a local reply (`provider` null) goes through the thought filter.
void run_command_stream(const CommandStreamEnv& env, const std::string& id, models::HttpResponse response,
                        const models::ModelProvider* provider);

// What a text operation needs of the rest of the application.
struct CommandServices {
  // The stored key of a provider; none when missing.
  std::function<std::optional<std::string>(std::string_view provider)> api_key;
  // Makes the local model server ready for `model`. Unset: the local runtime is disabled.
  std::function<AppResult<models::LocalEndpoint>(const std::string& model)> ensure_local_runtime;
  EmitFn emit;
  // The group the reply's stream task runs in and is joined by (required: without one the
  // operation fails before anything is sent).
  core::TaskGroup* tasks = nullptr;
  models::HttpLimits limits{};
  models::ApiHosts hosts = models::api_hosts();
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Starts the operation and gives its stream id once the service has accepted the request;
// the reply streams on a task of `services.tasks`, which stops it at the network read. A status outside 200..299 sends
// "ai-stream-error" with "{provider} api {status}: {body}" and fails with that `Api` error.
AppResult<std::string> ai_command(const CommandServices& services, const std::string& command,
                                  const std::string& text, const std::optional<std::string>& context,
                                  const std::string& provider, const std::string& model);

}  // namespace tamsel::assistant
