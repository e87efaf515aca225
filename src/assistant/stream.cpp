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

void run_chat_stream(const ChatStreamEnv& env, ChatServices::StreamStart start) {
  const std::string id = start.id;
  ChatCancel fallback;
  ChatCancel& cancel = env.cancel ? *env.cancel : fallback;
  ChatCancelGuard guard(cancel, id);
  // Stopped by the page (its id in the cancel set) or by the stream's owner.
  auto stopped = [&] { return env.stop.stop_requested() || is_chat_cancelled(cancel, id); };
  const EmitFn& emit = env.emit;
  auto fail_with = [&](const AppError& e) { emit_stream_error(emit, id, e.display()); };

  const bool local = start.local.has_value();
  auto provider = models::provider_for(start.provider, env.hosts);
  if (!local && !provider) return fail_with(provider.error());
  std::vector<ChatInMessage> messages = std::move(start.messages);
  bool has_evidence = false;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->role == "user") {
      has_evidence = it->content.find("<tamsel_evidence>") != std::string::npos;
      break;
    }
  bool repaired = false;

  for (int rounds = 0;; ) {
    if (rounds >= kMaxToolRounds)
      return emit_stream_error(emit, id,
                               "tool-call round limit reached (" + std::to_string(kMaxToolRounds) + " rounds)");
    ++rounds;
    if (stopped()) return emit_stream_end(emit, id);

    std::optional<models::ProviderRequest> request;
    if (local)
      request = models::build_local_chat_request(*start.local, start.system_prompt, messages);
    else
      request = (*provider)->build_tool_request(start.model, start.api_key, start.system_prompt, messages);
    if (!request) return fail_with(AppError::invalid_argument("chat not supported for provider: " + start.provider));
    auto client = models::model_http_client(env.limits);
    if (!client) return fail_with(client.error());
    // Stop ends the request at once, also while the server sends nothing.
    client->set_cancel([&] { return stopped(); });
    auto response = models::send_and_check(*client, *request, start.provider, models::ErrorTemplate::Chat);
    if (!response) {
      if (stopped()) return emit_stream_end(emit, id);
      return fail_with(response.error());
    }

    std::map<std::string, PendingToolCall> pending;
    std::vector<std::string> order;
    std::string round_text, pending_text;
    auto last_flush = env.now();
    std::optional<std::string> stream_error;
    bool cancelled = false;
    auto flush = [&] {
      emit_stream_chunk(emit, id, std::move(pending_text));
      pending_text.clear();
      last_flush = env.now();
    };

    models::SseOptions options;
    options.delivery = models::SseDelivery::Block;
    options.on_piece = [&] {
      if (!stopped()) return true;
      cancelled = true;
      return false;
    };
    bool stop = false;
    // The text and tool arguments of one round are held whole, so a reply that never
    // ends stops at the reply cap.
    std::size_t round_bytes = 0;
    bool too_large = false;
    auto consume = [&](std::string_view event, std::string_view data) {
      std::vector<models::ChatStreamEvent> events =
          local ? parse_local_tool_stream_line(data) : (*provider)->parse_tool_stream_line(event, data);
      for (models::ChatStreamEvent& e : events) {
        using K = models::ChatStreamEvent::Kind;
        round_bytes += e.text.size() + e.fragment.size();
        if (round_bytes > models::kMaxReplyBytes) {
          too_large = true;
          return false;
        }
        switch (e.kind) {
          case K::TextDelta:
            round_text += e.text;
            if (!has_evidence) {
              pending_text += e.text;
              const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(env.now() - last_flush).count();
              if (pending_text.size() >= kChunkFlushBytes || ms >= kChunkFlushIntervalMs) flush();
            }
            break;
          case K::ToolCallStart: {
            if (!has_evidence && !pending_text.empty()) flush();
            auto it = pending.find(e.key);
            if (it != pending.end()) {
              if (!e.id.empty()) it->second.id = e.id;
              if (!e.name.empty()) it->second.name = e.name;
            } else {
              order.push_back(e.key);
              pending.emplace(e.key, PendingToolCall{e.id.empty() ? e.key : e.id, e.name, ""});
            }
            break;
          }
          case K::ToolCallArgs:
            if (auto it = pending.find(e.key); it != pending.end()) it->second.arguments += e.fragment;
            break;
          case K::ToolCallEnd:
            break;
          case K::Done:
            stop = true;
            return false;
          case K::Error:
            stream_error = e.text;
            stop = true;
            return false;
        }
      }
      return true;
    };
    auto read = models::read_sse_stream(*response, consume, options);
    if (!read && stopped()) cancelled = true;
    if (cancelled) {
      if (!has_evidence && !pending_text.empty()) emit_stream_chunk(emit, id, std::move(pending_text));
      return emit_stream_end(emit, id);
    }
    if (!read) return fail_with(read.error());
    (void)stop;

    if (!has_evidence && !pending_text.empty()) emit_stream_chunk(emit, id, std::move(pending_text));
    if (too_large) return fail_with(AppError::http(std::string(models::kReplyTooLargeText)));
    if (stream_error) return fail_with(AppError::api(*stream_error));

    if (!order.empty()) {
      ChatInMessage assistant_message{"assistant", round_text, {}, std::nullopt};
      std::vector<PendingToolCall> calls;
      for (const std::string& key : order) {
        PendingToolCall c = pending[key];
        if (c.arguments.empty()) c.arguments = "{}";
        assistant_message.tool_calls.push_back({c.id, c.name, c.arguments});
        calls.push_back(std::move(c));
      }
      messages.push_back(std::move(assistant_message));
      for (const PendingToolCall& c : calls) {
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
        messages.push_back({"tool", json::write(out, json::WriteOptions{false, true, false}), {}, c.id});
      }
      continue;
    }

    if (has_evidence && !repaired) {
      const std::string normalized = normalize_for_match(round_text);
      const bool denial = std::any_of(kAccessDenialPhrases.begin(), kAccessDenialPhrases.end(),
                                      [&](std::string_view p) { return normalized.find(p) != std::string::npos; });
      if (denial) {
        repaired = true;
        messages = clone_chat_messages(messages);
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
          if (it->role == "user") {
            it->content = it->content + "\n\n<tamsel_repair_instruction>\n" + std::string(kRepairInstruction) +
                          "\n</tamsel_repair_instruction>";
            break;
          }
        continue;
      }
    }
    if (has_evidence && !round_text.empty()) emit_stream_chunk(emit, id, round_text);
    return emit_stream_end(emit, id);
  }
}

}  // namespace tamsel::assistant
