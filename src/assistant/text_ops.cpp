// The one-shot text operations: the prompts, the request to a cloud service or the local
// server, and the stream task that batches the reply into chunk events.
#include "assistant/text_ops.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/unicode.h"

namespace tamsel::assistant {

// Turns a named operation on a passage into one streamed model request and passes the reply on as
// batched events. ai_command checks the key, builds prompt and request, and waits until the
// service accepts; it then hands the response to a task and returns the stream id. On that task
// run_command_stream parses the reply, with the provider's parser for a cloud service, or with the
// local parser and ThoughtFilter. Failures before acceptance are returned to the caller, later
// ones reach only the stream's listener.
std::atomic<uint64_t> COMMAND_ID_COUNTER{0};

namespace {

struct Operation {
  std::string_view command;
  std::string_view instruction;
};

// The array's size is written out, so a ninth operation needs the 8 changed too. command_sampling
// names the operations separately: one added only here would get that function's last, general set
// of values.
constexpr std::array<Operation, 8> kOperations = {{
    {"expand",
     "Expand the passage by about 40-70% with sensory detail, action beats, pacing texture, and subtext. "
     "Preserve POV, tense, character voice, and core events. Do not summarize or add unrelated plot."},
    {"rephrase",
     "Rewrite the passage in fresh wording while preserving meaning, POV, tense, character voice, and "
     "approximate length. Do not summarize, add new events, or explain the changes."},
    {"synonyms",
     "For the word or phrase, return 6-10 fiction-appropriate alternatives. Use any provided "
     "sentence/context to preserve meaning, part of speech, register, and connotation. Output "
     "comma-separated terms only, with no numbering, definitions, or explanations."},
    {"compress",
     "Rewrite the passage to be clearly shorter: target 30-45% fewer words, and at minimum 20% fewer "
     "words unless that would remove essential meaning. Cut filler, redundancy, repeated beats, "
     "throat-clearing, and over-explanation. Combine sentences where useful. Preserve plot facts, POV, "
     "tense, and character voice. Return only the compressed passage."},
    {"continue",
     "Continue from the end of the passage in the same voice, POV, tense, and pacing. Write 150-300 new "
     "words. Do not repeat, recap, rewrite, or summarize the existing text."},
    {"summarize",
     "Summarize the chapter in 2-4 concise sentences suitable for an author's outline. Focus on plot "
     "movement, key decisions, emotional turn, and outcome. Do not use bullets or quote the prose."},
    {"change_tone",
     "Rewrite the passage with a more literary, precise, and varied tone. Preserve plot content, POV, "
     "tense, character intent, and scene facts. Do not make it longer unless necessary."},
    {"fix_dialogue",
     "Polish the dialogue and nearby dialogue beats for naturalness, clarity, and distinct character "
     "voices. Keep attribution and action beats minimal. Preserve who says what, subtext, POV, tense, "
     "and scene facts."},
}};

// Two calls may fall in the same microsecond, so the atomic counter keeps their ids apart. The
// time part in turn separates ids of different runs, since the counter starts at 0 in each
// process.
std::string new_command_id() {
  const uint64_t n = COMMAND_ID_COUNTER.fetch_add(1);
  return "ai-" + std::to_string(models::wall_clock_micros()) + "-" + std::to_string(n);
}

}  // namespace

std::string_view command_instruction(std::string_view command) {
  for (const Operation& op : kOperations)
    if (op.command == command) return op.instruction;
  return FALLBACK_INSTRUCTION;
}

// Used for the local request only; ai_command builds a cloud request without these values.
models::LocalSampling command_sampling(std::string_view command) {
  models::LocalSampling s;
  auto set = [&](float temperature, float top_p, uint16_t max_tokens, uint16_t top_k) {
    s.temperature = temperature;
    s.top_p = top_p;
    s.max_tokens = max_tokens;
    s.top_k = top_k;
  };
  if (command == "expand" || command == "continue") set(0.9f, 0.95f, 900, 64);
  else if (command == "rephrase" || command == "compress" || command == "change_tone" || command == "fix_dialogue")
    set(0.8f, 0.92f, 700, 50);
  else if (command == "summarize") set(0.7f, 0.9f, 280, 40);
  else if (command == "synonyms") set(0.45f, 0.9f, 80, 40);
  else set(0.8f, 0.92f, 512, 50);
  return s;
}

std::string build_command_prompt(std::string_view command, std::string_view text,
                                 const std::optional<std::string>& context) {
  std::string out = "Task:\n";
  out += command_instruction(command);
  out += "\n\n";
  // An empty context counts as none, so the prompt never mentions a context block that is not
  // there.
  const bool with_context = context && !context->empty();
  if (with_context)
    out += "Only transform the passage between <passage> tags. Use the context only for continuity, word sense, "
           "local voice, and placement.\n\n";
  out += "<passage>\n";
  out += text;
  out += "\n</passage>";
  if (with_context) {
    out += "\n\n<context>\n";
    out += *context;
    out += "\n</context>";
  }
  return out;
}

// --- Thought filter ---------------------------------------------------------------------

std::string ThoughtFilter::push(std::string_view piece) {
  pending_ += piece;
  if (!decided_) {
    // Waits while the text so far could still be the beginning of the 17-byte start marker.
    // "<|chan" (6 bytes) is held; "nel>thought" plus a newline brings it to 18, and the thought is
    // recognized. "Hello" matches no beginning and passes at once. The choice is made once: a
    // marker later in the reply is plain text.
    if (pending_.size() <= kStartMarker.size() && kStartMarker.starts_with(pending_)) return {};
    decided_ = true;
    if (pending_.size() > kStartMarker.size() && pending_.starts_with(kStartMarker)) inside_ = true;
  }
  if (!inside_) return std::exchange(pending_, {});
  // The whole held thought is searched again with each piece, so an end marker split between two
  // pieces is still found. The alternative marker needs its own search because "<|channel|>" does
  // not contain "<channel|>".
  std::size_t at = pending_.find(kEndMarker), len = kEndMarker.size();
  if (at == std::string::npos) {
    at = pending_.find(kAltEndMarker);
    len = kAltEndMarker.size();
  }
  if (at == std::string::npos) return {};
  // Drops the thought and its marker but keeps what follows in the same piece:
  // "plan<channel|>Text" yields "Text".
  std::string rest = pending_.substr(at + len);
  pending_.clear();
  inside_ = false;
  return rest;
}

std::string ThoughtFilter::finish() {
  if (inside_) {
    pending_.clear();
    return {};
  }
  // A very short reply such as "<" may still be waiting for the start marker to be ruled out; it
  // is ordinary text and comes out here.
  return std::exchange(pending_, {});
}

// --- Stream task ------------------------------------------------------------------------

void run_command_stream(const CommandStreamEnv& env, const std::string& id, models::HttpResponse response,
                        const models::ModelProvider* provider) {
  const bool local = provider == nullptr;
  ThoughtFilter filter;
  std::string held;
  auto last_sent = env.now();
  std::optional<std::string> stream_error;

  auto add = [&](std::string text) {
    if (text.empty()) return;
    held += text;
    const auto now = env.now();
    // Checked only when text arrives, as there is no timer: after a pause, held text waits for the
    // next piece or the end of the stream. With 30 bytes held after 10 ms, a further 40 bytes make
    // 70, over the limit of 64, and all go out as one chunk.
    if (held.size() >= kChunkFlushBytes || now - last_sent >= std::chrono::milliseconds(kChunkFlushIntervalMs)) {
      emit_stream_chunk(env.emit, id, std::exchange(held, {}));
      last_sent = now;
    }
  };
  auto consume = [&](std::string_view event, std::string_view data) {
    const models::TextStreamEvent e =
        local ? models::parse_local_stream_line(data) : provider->parse_stream_line(event, data);
    switch (e.kind) {
      case models::TextStreamEvent::Kind::Text:
        add(local ? filter.push(e.text) : e.text);
        return true;
      case models::TextStreamEvent::Kind::Done:
        return false;
      case models::TextStreamEvent::Kind::Error:
        // Only noted here and reported after the read, so that text already held can be sent
        // before the error closes the stream.
        stream_error = e.text;
        return false;
      case models::TextStreamEvent::Kind::Skip:
        return true;
    }
    return true;
  };
  models::SseOptions options;
  options.on_piece = [&] { return !env.stop.stop_requested(); };
  auto read = models::read_sse_stream(response, consume, options);
  // A stopped stream says nothing more: its listener is going away.
  if (env.stop.stop_requested()) return;
  if (stream_error) {
    if (!held.empty()) emit_stream_chunk(env.emit, id, std::move(held));
    return emit_stream_error(env.emit, id, *stream_error);
  }
  // A failed read loses what was held; the message is the client's own text.
  if (!read) return emit_stream_error(env.emit, id, read.error().text());
  // The filter is emptied only after a complete read. Its rest skips add, since everything held is
  // sent on the next line anyway.
  if (local) held += filter.finish();
  if (!held.empty()) emit_stream_chunk(env.emit, id, std::move(held));
  emit_stream_end(env.emit, id);
}

// --- Command ----------------------------------------------------------------------------

AppResult<std::string> ai_command(const CommandServices& services, const std::string& command,
                                  const std::string& text, const std::optional<std::string>& context,
                                  const std::string& provider, const std::string& model) {
  auto checked = checked_provider_key(services.api_key, provider);
  if (!checked) return fail(checked.error());
  const bool local = provider == "gemma_local";
  const std::string key = std::move(*checked);
  if (!services.tasks) return fail(AppError::other("text operations need a task group"));

  // Taken before the request is sent, because a refusal is also reported under this id.
  const std::string id = new_command_id();
  const std::string prompt = build_command_prompt(command, text, context);
  models::ProviderRequest request;
  std::unique_ptr<models::ModelProvider> client_provider;
  if (local) {
    // Calling an empty std::function would throw, so a disabled runtime is turned into an error
    // first.
    if (!services.ensure_local_runtime)
      return fail(AppError::invalid_argument("Local Gemma is disabled. Open AI Settings to enable it."));
    // The local server is asked for its fixed chat model; the `model` argument counts for cloud
    // providers only.
    auto endpoint = services.ensure_local_runtime(std::string(kLocalChatModel));
    if (!endpoint) return fail(endpoint.error());
    request = models::build_local_json_request(*endpoint, COMMAND_SYSTEM_PROMPT, prompt, command_sampling(command));
  } else {
    auto p = models::provider_for(provider, services.hosts);
    if (!p) return fail(p.error());
    client_provider = std::move(*p);
    request = client_provider->build_request(model, key, COMMAND_SYSTEM_PROMPT, prompt);
  }

  auto client = models::model_http_client(services.limits);
  if (!client) return fail(client.error());
  // The group's stop also ends the request while the service sends nothing.
  const std::stop_token stop = services.tasks->stop_token();
  client->set_cancel([stop] { return stop.stop_requested(); });
  auto response = models::send_and_check(*client, request, provider, models::ErrorTemplate::Chat);
  if (!response) {
    // A refused request is told to the stream's listener too; a failed send is not.
    if (response.error().kind() == AppError::Kind::Api) emit_stream_error(services.emit, id, response.error().text());
    return fail(response.error());
  }
  // The stop token stays empty until the task starts and fills in the one it was given.
  CommandStreamEnv env{services.emit, {}, services.now};
  // The response is shared with the task: a group that cannot start the task leaves it
  // here, and the stream's listener is told.
  auto held = std::make_shared<models::HttpResponse>(std::move(*response));
  // Null for a local operation, which is how run_command_stream tells the two kinds of reply
  // apart. Otherwise the task shares ownership, so the parser lives as long as the stream.
  auto shared_provider = std::shared_ptr<models::ModelProvider>(std::move(client_provider));
  const bool started = services.tasks->spawn([env = std::move(env), id, held, shared_provider](std::stop_token token) mutable {
    env.stop = std::move(token);
    run_command_stream(env, id, std::move(*held), shared_provider.get());
  });
  if (!started) {
    emit_stream_error(services.emit, id, "the stream could not be started");
    return fail(AppError::other("the stream could not be started"));
  }
  // The task is already running, so events under this id may be sent before the caller receives
  // it.
  return id;
}

}  // namespace tamsel::assistant
