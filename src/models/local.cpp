// Requests to the local model server (chat-completions on loopback) and its stream lines.
#include <cmath>

#include "models/common.h"

namespace tamsel::models {
namespace {

using detail::Value;

// A 32-bit sampling value widened to 64 bits (0.2 is sent as 0.20000000298023224).
Value widened(float f) {
  // JSON has no number for NaN or an infinity, so null is sent instead.
  if (!std::isfinite(f)) return Value(nullptr);
  return Value(static_cast<double>(f));
}

// Expects `base_url` without a trailing slash, since the path brings its own.
std::string chat_url(const LocalEndpoint& endpoint) { return endpoint.base_url + "/v1/chat/completions"; }

}  // namespace

Headers local_headers(const LocalEndpoint& endpoint) {
  Headers headers{{"Content-Type", "application/json"}};
  // An empty key leaves the header out altogether rather than sending a bare "Bearer ".
  if (!endpoint.api_key.empty()) headers.emplace_back("Authorization", "Bearer " + endpoint.api_key);
  return headers;
}

// Builds a one-shot request: a system text, one user text and, if given, a schema for the reply.
// The reply comes as a stream, whose data parse_local_stream_line() reads.
ProviderRequest build_local_json_request(const LocalEndpoint& endpoint, std::string_view system,
                                         std::string_view user, const LocalSampling& sampling) {
  Value body = Value::object();
  body.set("max_tokens", Value(sampling.max_tokens));
  // Built with an empty history; the single user message is appended below, so "messages" must be
  // set before find() looks it up.
  body.set("messages", detail::chat_completions_messages(system, {}, {.system_always = true}));
  Value u = Value::object();
  u.set("content", Value(user));
  u.set("role", Value("user"));
  body.find("messages")->push_back(std::move(u));
  body.set("model", Value(endpoint.model));
  if (sampling.schema) {
    Value format = Value::object();
    format.set("schema", *sampling.schema);
    format.set("type", Value("json_object"));
    body.set("response_format", std::move(format));
  }
  body.set("stream", Value(true));
  body.set("temperature", widened(sampling.temperature));
  body.set("top_k", Value(sampling.top_k));
  body.set("top_p", widened(sampling.top_p));
  return {chat_url(endpoint), local_headers(endpoint), std::move(body)};
}

// The conversational counterpart of build_local_json_request(): it sends the whole history and the
// tools, with fixed sampling values instead of a LocalSampling.
ProviderRequest build_local_chat_request(const LocalEndpoint& endpoint, std::string_view system,
                                         const std::vector<ChatInMessage>& messages) {
  Value body = Value::object();
  body.set("max_tokens", Value(1024));
  body.set("messages", detail::chat_completions_messages(
                           system, messages, {.system_always = true, .empty_assistant_is_null = true}));
  body.set("model", Value(endpoint.model));
  body.set("stream", Value(true));
  // A double from the start, so it does not go through widened() and picks up no extra digits as a
  // float would.
  body.set("temperature", Value(0.45));
  body.set("tool_choice", Value("auto"));
  body.set("tools", detail::chat_completions_tools());
  body.set("top_k", Value(50));
  body.set("top_p", Value(0.95));
  return {chat_url(endpoint), local_headers(endpoint), std::move(body)};
}

// Turns one data line into one event. Text that is not a JSON object is skipped, so a stray line
// does not end the stream.
TextStreamEvent parse_local_stream_line(std::string_view data) {
  if (data == "[DONE]") return TextStreamEvent::done();
  auto v = detail::parse_json(data);
  if (!v || !v->is_object()) return TextStreamEvent::skip();
  // Tested before "choices", so an object that carries both is reported as an error.
  if (const Value* error = v->find("error"))
    return TextStreamEvent::error(detail::error_message(*error, "local Gemma stream error"));
  const Value* choice = detail::first_of_list(*v, "choices");
  if (!choice) return TextStreamEvent::skip();
  const Value* delta = detail::object_member(*choice, "delta");
  const std::string* text = delta ? detail::string_member(*delta, "content") : nullptr;
  // Text goes before "finish_reason": a chunk with both yields its text, and Done has to come from
  // a later line. An empty "content" falls through, so a closing chunk that holds one still ends
  // the stream.
  if (text && !text->empty()) return TextStreamEvent::make_text(*text);
  if (detail::string_member(*choice, "finish_reason")) return TextStreamEvent::done();
  return TextStreamEvent::skip();
}

// Searches the error's displayed text, case-sensitively. The gateway markers match the wording of
// status_text(), so changing a phrase there would stop the match here; a 429 is not among them and
// gives false.
bool is_retryable_local_error(const AppError& error) {
  std::string text = error.display();
  for (std::string_view marker : {"Compute error", "Internal Server Error", "502 Bad Gateway",
                                  "503 Service Unavailable", "504 Gateway Timeout"})
    if (text.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace tamsel::models
