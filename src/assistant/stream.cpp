// The chat stream task: the rounds of one chat request with the model, its events to the
// page, the tool calls and the repair round.
#include <algorithm>
#include <array>
#include <map>

#include "assistant/assistant.h"

namespace tamsel::assistant {

namespace {

constexpr std::array<std::string_view, 15> kAccessDenialPhrases = {
    "i don't have access", "i do not have access", "i cannot access", "i can't access",
    "i don't have the ability", "i do not have the ability", "i don't have tools",
    "i do not have tools", "no access to the manuscript", "without access to the manuscript",
    "i would need the chapter text", "i need the chapter text", "i'd need the chapter text",
    "i would need to read", "i need to read"};

constexpr std::string_view kRepairInstruction =
    "Your previous draft said you could not access the manuscript or lacked tools, but Tamsel "
    "already provided authoritative <tamsel_evidence> in this request. Rewrite the answer using "
    "that evidence. Do not mention lacking access. If the evidence is incomplete, name the "
    "specific missing source while still answering from the available evidence.";

struct PendingToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

// Why a stream stopped early.
enum class Outcome { Continue, Ended, Failed };

}  // namespace

void emit_stream_chunk(const EmitFn& emit, const std::string& id, std::string delta) {
  json::Value p = json::Value::object();
  p.add("id", id);
  p.add("delta", std::move(delta));
  emit("ai-stream-chunk", std::move(p));
}
void emit_stream_end(const EmitFn& emit, const std::string& id) {
  json::Value p = json::Value::object();
  p.add("id", id);
  emit("ai-stream-end", std::move(p));
}
void emit_stream_error(const EmitFn& emit, const std::string& id, std::string message) {
  json::Value p = json::Value::object();
  p.add("id", id);
  p.add("message", std::move(message));
  emit("ai-stream-error", std::move(p));
}

std::vector<ChatInMessage> clone_chat_messages(const std::vector<ChatInMessage>& messages) {
  return messages;
}

std::vector<models::ChatStreamEvent> parse_local_tool_stream_line(std::string_view data) {
  using E = models::ChatStreamEvent;
  std::vector<E> out;
  if (data == "[DONE]") return {E::done()};
  auto v = json::parse(data);
  if (!v || !v->is_object()) return out;
  if (const json::Value* err = v->find("error")) {
    std::string message = "local Gemma stream error";
    if (err->is_object())
      if (const json::Value* m = err->find("message"); m && m->is_string()) message = m->as_string();
    return {E::error(std::move(message))};
  }
  const json::Value* choices = v->find("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) return out;
  const json::Value& choice = choices->as_array().front();
  if (!choice.is_object()) return out;
  if (const json::Value* delta = choice.find("delta"); delta && delta->is_object()) {
    if (const json::Value* c = delta->find("content"); c && c->is_string() && !c->as_string().empty())
      out.push_back(E::text_delta(c->as_string()));
    if (const json::Value* calls = delta->find("tool_calls"); calls && calls->is_array()) {
      for (const json::Value& item : calls->as_array()) {
        uint64_t index = 0;
        std::string id, name, args;
        if (item.is_object()) {
          if (const json::Value* i = item.find("index"); i && i->type() == json::Value::Type::UInt) index = i->as_uint();
          if (const json::Value* i = item.find("id"); i && i->is_string()) id = i->as_string();
          if (const json::Value* f = item.find("function"); f && f->is_object()) {
            if (const json::Value* n = f->find("name"); n && n->is_string()) name = n->as_string();
            if (const json::Value* a = f->find("arguments"); a && a->is_string()) args = a->as_string();
          }
        }
        const std::string key = "local-tool-" + std::to_string(index);
        out.push_back(E::tool_call_start(key, std::move(id), std::move(name)));
        if (!args.empty()) out.push_back(E::tool_call_args(key, std::move(args)));
      }
    }
  }
  if (const json::Value* f = choice.find("finish_reason"); f && f->is_string()) out.push_back(E::done());
  return out;
}

namespace {

// Whether the request's last user message carries the evidence the program gathered: its
// answer is then held back whole and checked before it is sent.
bool asks_with_evidence(const std::vector<ChatInMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->role == "user") return it->content.find("<tamsel_evidence>") != std::string::npos;
  return false;
}

// Whether an answer says it could not reach the manuscript.
bool claims_no_access(const std::string& text) {
  const std::string normalized = normalize_for_match(text);
  return std::any_of(kAccessDenialPhrases.begin(), kAccessDenialPhrases.end(),
                     [&](std::string_view p) { return normalized.find(p) != std::string::npos; });
}

void add_repair_instruction(std::vector<ChatInMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->role == "user") {
      it->content = it->content + "\n\n<tamsel_repair_instruction>\n" + std::string(kRepairInstruction) +
                    "\n</tamsel_repair_instruction>";
      break;
    }
}

// Runs one tool call of the model, the call and its output sent to the page; the output
// as the conversation's tool message.
ChatInMessage run_tool_call(const EmitFn& emit, const ChatServices::StreamStart& start, const std::string& id,
                            const PendingToolCall& c) {
  json::Value call = json::Value::object();
  call.add("id", id);
  call.add("call_id", c.id);
  call.add("name", c.name);
  call.add("arguments", c.arguments);
  emit("ai-stream-tool-call", std::move(call));
  auto args = json::parse(c.arguments);
  auto output = execute_tool(*start.folder, c.name, args ? *args : json::Value());
  json::Value out;
  if (output) {
    out = std::move(*output);
  } else {
    out = json::Value::object();
    out.add("error", output.error().display());
  }
  json::normalize_maps(out);
  json::Value result = json::Value::object();
  result.add("id", id);
  result.add("call_id", c.id);
  result.add("output", out);
  emit("ai-stream-tool-result", std::move(result));
  return {"tool", json::write(out, json::WriteOptions{false, true, false}), {}, c.id};
}

// The reading of one round's stream: its text and tool calls gathered whole, and the text
// passed on to the page in batches unless it is held back (`hold_text`).
class RoundStream {
 public:
  RoundStream(const ChatStreamEnv& env, const std::string& id, bool hold_text, const models::ModelProvider* provider)
      : env_(env), id_(id), hold_text_(hold_text), provider_(provider), last_flush_(env.now()) {}

  // One data line of the stream (`provider_` null: the local server's form); false stops
  // the reading.
  bool consume(std::string_view event, std::string_view data) {
    std::vector<models::ChatStreamEvent> events =
        provider_ ? provider_->parse_tool_stream_line(event, data) : parse_local_tool_stream_line(data);
    for (models::ChatStreamEvent& e : events) {
      // The text and tool arguments of one round are held whole, so a reply that never
      // ends stops at the reply cap.
      round_bytes_ += e.text.size() + e.fragment.size();
      if (round_bytes_ > models::kMaxReplyBytes) {
        too_large = true;
        return false;
      }
      if (!take(e)) return false;
    }
    return true;
  }

  // The text read but not yet sent, sent.
  void send_rest() {
    if (!hold_text_ && !pending_text_.empty()) emit_stream_chunk(env_.emit, id_, std::move(pending_text_));
  }

  std::string text;
  std::map<std::string, PendingToolCall> calls;
  std::vector<std::string> order;  // the calls' keys in the order they started
  std::optional<std::string> stream_error;
  bool too_large = false;

 private:
  // One event; false when it ends the round.
  bool take(models::ChatStreamEvent& e) {
    using K = models::ChatStreamEvent::Kind;
    switch (e.kind) {
      case K::TextDelta: add_text(e.text); break;
      case K::ToolCallStart: start_call(e); break;
      case K::ToolCallArgs:
        if (auto it = calls.find(e.key); it != calls.end()) it->second.arguments += e.fragment;
        break;
      case K::ToolCallEnd: break;
      case K::Done: return false;
      case K::Error:
        stream_error = e.text;
        return false;
    }
    return true;
  }

  void add_text(const std::string& delta) {
    text += delta;
    if (hold_text_) return;
    pending_text_ += delta;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(env_.now() - last_flush_).count();
    if (pending_text_.size() >= kChunkFlushBytes || ms >= kChunkFlushIntervalMs) flush();
  }

  void start_call(const models::ChatStreamEvent& e) {
    if (!hold_text_ && !pending_text_.empty()) flush();
    auto it = calls.find(e.key);
    if (it != calls.end()) {
      if (!e.id.empty()) it->second.id = e.id;
      if (!e.name.empty()) it->second.name = e.name;
    } else {
      order.push_back(e.key);
      calls.emplace(e.key, PendingToolCall{e.id.empty() ? e.key : e.id, e.name, ""});
    }
  }

  void flush() {
    emit_stream_chunk(env_.emit, id_, std::move(pending_text_));
    pending_text_.clear();
    last_flush_ = env_.now();
  }

  const ChatStreamEnv& env_;
  const std::string& id_;
  const bool hold_text_;
  const models::ModelProvider* provider_;
  std::string pending_text_;
  std::chrono::steady_clock::time_point last_flush_;
  std::size_t round_bytes_ = 0;
};

// The rounds of one chat request: each sends the conversation so far, reads the reply,
// and runs the tools it asks for or ends the stream.
class ChatRounds {
 public:
  ChatRounds(const ChatStreamEnv& env, ChatServices::StreamStart& start, ChatCancel& cancel,
             const models::ModelProvider* provider)
      : env_(env), start_(start), id_(start.id), cancel_(cancel), provider_(provider),
        messages_(std::move(start.messages)), has_evidence_(asks_with_evidence(messages_)) {}

  void run() {
    for (int rounds = 0;;) {
      if (rounds >= kMaxToolRounds)
        return emit_stream_error(emit_, id_,
                                 "tool-call round limit reached (" + std::to_string(kMaxToolRounds) + " rounds)");
      ++rounds;
      if (stopped()) return emit_stream_end(emit_, id_);
      std::optional<models::ProviderRequest> request = build_request();
      if (!request) return fail_with(AppError::invalid_argument("chat not supported for provider: " + start_.provider));
      auto client = models::model_http_client(env_.limits);
      if (!client) return fail_with(client.error());
      // Stop ends the request at once, also while the server sends nothing.
      client->set_cancel([this] { return stopped(); });
      auto response = models::send_and_check(*client, *request, start_.provider, models::ErrorTemplate::Chat);
      if (!response) {
        if (stopped()) return emit_stream_end(emit_, id_);
        return fail_with(response.error());
      }
      RoundStream round(env_, id_, has_evidence_, provider_);
      if (!read_round(*response, round)) return;
      if (!round.order.empty()) {
        run_tool_calls(round);
        continue;
      }
      if (has_evidence_ && !repaired_ && claims_no_access(round.text)) {
        repaired_ = true;
        messages_ = clone_chat_messages(messages_);
        add_repair_instruction(messages_);
        continue;
      }
      if (has_evidence_ && !round.text.empty()) emit_stream_chunk(emit_, id_, round.text);
      return emit_stream_end(emit_, id_);
    }
  }

 private:
  // Stopped by the page (its id in the cancel set) or by the stream's owner.
  bool stopped() const { return env_.stop.stop_requested() || is_chat_cancelled(cancel_, id_); }
  void fail_with(const AppError& e) const { emit_stream_error(emit_, id_, e.display()); }

  std::optional<models::ProviderRequest> build_request() const {
    if (!provider_) return models::build_local_chat_request(*start_.local, start_.system_prompt, messages_);
    return provider_->build_tool_request(start_.model, start_.api_key, start_.system_prompt, messages_);
  }

  // Reads the round's reply; false when that ended the stream (its end or error sent).
  bool read_round(models::HttpResponse& response, RoundStream& round) {
    bool cancelled = false;
    models::SseOptions options;
    options.delivery = models::SseDelivery::Block;
    options.on_piece = [&] {
      if (!stopped()) return true;
      cancelled = true;
      return false;
    };
    auto read = models::read_sse_stream(
        response, [&](std::string_view event, std::string_view data) { return round.consume(event, data); }, options);
    if (!read && stopped()) cancelled = true;
    if (cancelled) {
      round.send_rest();
      emit_stream_end(emit_, id_);
      return false;
    }
    if (!read) {
      fail_with(read.error());
      return false;
    }
    round.send_rest();
    if (round.too_large) {
      fail_with(AppError::http(std::string(models::kReplyTooLargeText)));
      return false;
    }
    if (round.stream_error) {
      fail_with(AppError::api(*round.stream_error));
      return false;
    }
    return true;
  }

  // The round's reply and the calls it asks for join the conversation, each call run and
  // its output sent to the page and fed back.
  void run_tool_calls(RoundStream& round) {
    ChatInMessage assistant_message{"assistant", round.text, {}, std::nullopt};
    std::vector<PendingToolCall> calls;
    for (const std::string& key : round.order) {
      PendingToolCall c = round.calls[key];
      if (c.arguments.empty()) c.arguments = "{}";
      assistant_message.tool_calls.push_back({c.id, c.name, c.arguments});
      calls.push_back(std::move(c));
    }
    messages_.push_back(std::move(assistant_message));
    for (const PendingToolCall& c : calls) messages_.push_back(run_tool_call(emit_, start_, id_, c));
  }

  const ChatStreamEnv& env_;
  const EmitFn& emit_ = env_.emit;
  const ChatServices::StreamStart& start_;
  const std::string& id_;
  ChatCancel& cancel_;
  const models::ModelProvider* provider_;  // null: the local server
  std::vector<ChatInMessage> messages_;
  const bool has_evidence_;
  bool repaired_ = false;
};

}  // namespace

void run_chat_stream(const ChatStreamEnv& env, ChatServices::StreamStart start) {
  const std::string id = start.id;
  ChatCancel fallback;
  ChatCancel& cancel = env.cancel ? *env.cancel : fallback;
  ChatCancelGuard guard(cancel, id);
  const bool local = start.local.has_value();
  auto provider = models::provider_for(start.provider, env.hosts);
  if (!local && !provider) return emit_stream_error(env.emit, id, provider.error().display());
  ChatRounds(env, start, cancel, local ? nullptr : provider->get()).run();
}

}  // namespace tamsel::assistant
