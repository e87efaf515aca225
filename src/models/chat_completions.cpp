// Groq (POST /openai/v1/chat/completions) and Cohere (POST /v2/chat): requests in the
// chat-completions shape; one stream-line parser each serves both parse operations.
#include "models/common.h"

namespace tamsel::models {
namespace {

using detail::Value;

Headers bearer_headers(std::string_view api_key) {
  return {{"Authorization", "Bearer " + std::string(api_key)},
          {"Content-Type", "application/json"}};
}

// The system message is sent even when empty, unlike in tool_body, which drops it then.
Value plain_body(std::string_view model, std::string_view system, std::string_view user) {
  Value body = Value::object();
  body.set("max_tokens", Value(2048));
  Value msgs = Value::array();
  Value s = Value::object();
  s.set("content", Value(system));
  s.set("role", Value("system"));
  msgs.push_back(std::move(s));
  Value u = Value::object();
  u.set("content", Value(user));
  u.set("role", Value("user"));
  msgs.push_back(std::move(u));
  body.set("messages", std::move(msgs));
  body.set("model", Value(model));
  body.set("stream", Value(true));
  return body;
}

// empty_assistant_is_null picks the "content" of an assistant turn that holds only tool calls:
// null for Groq, an empty text for Cohere.
Value tool_body(std::string_view model, std::string_view system,
                const std::vector<ChatInMessage>& messages, bool empty_assistant_is_null) {
  Value body = Value::object();
  body.set("max_tokens", Value(1024));
  body.set("messages", detail::chat_completions_messages(
                           system, messages, {.system_always = false,
                                              .empty_assistant_is_null = empty_assistant_is_null}));
  body.set("model", Value(model));
  body.set("stream", Value(true));
  body.set("tools", detail::chat_completions_tools());
  return body;
}

// The first text, done or error event of a line, for a plain reader.
TextStreamEvent first_plain_event(const std::vector<ChatStreamEvent>& events) {
  // Tool events are passed over and the first match wins, so a list of text followed by done gives
  // the text. An empty list gives skip.
  for (const ChatStreamEvent& e : events) {
    switch (e.kind) {
      case ChatStreamEvent::Kind::TextDelta: return TextStreamEvent::make_text(e.text);
      case ChatStreamEvent::Kind::Done: return TextStreamEvent::done();
      case ChatStreamEvent::Kind::Error: return TextStreamEvent::error(e.text);
      default: break;
    }
  }
  return TextStreamEvent::skip();
}

// RFC 6901 pointer look-up over objects and lists.
const Value* pointer(const Value& root, std::string_view path) {
  // Each round takes one step off the front: "/delta/text" looks up "delta", leaves "/text", then
  // looks up "text". An empty path answers the root itself. A non-empty path must begin with "/",
  // since the first character is dropped unread.
  const Value* at = &root;
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/"
    std::size_t slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    if (at->is_object()) {
      at = at->find(step);
      if (!at) return nullptr;
    } else if (at->is_array()) {
      // A list index is written without leading zeros: "0" and "10" are accepted, "01" is not.
      if (step.empty() || (step.size() > 1 && step[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (char c : step) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
        // Stopping as soon as the index passes the list's size keeps a long run of digits from
        // overflowing. An index equal to the size gets through here and is refused after the loop.
        if (index > at->as_array().size()) return nullptr;
      }
      if (index >= at->as_array().size()) return nullptr;
      at = &at->as_array()[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

// Accepts the call under either path, and either as a single object or as the first element of a
// list. An empty list is returned as it is, and the member look-ups of the callers then find
// nothing in it.
const Value* cohere_tool_call(const Value& v) {
  const Value* found = pointer(v, "/delta/message/tool_calls");
  if (!found) found = pointer(v, "/delta/tool_calls");
  if (!found) return nullptr;
  if (found->is_array() && !found->as_array().empty()) return &found->as_array().front();
  return found;
}

}  // namespace

// One line can yield several events, in the order text, tool calls, done. Text that is not a JSON
// object, or has no usable choice, yields none.
std::vector<ChatStreamEvent> parse_groq_stream(std::string_view data) {
  if (data == "[DONE]") return {ChatStreamEvent::done()};
  auto v = detail::parse_json(data);
  if (!v || !v->is_object()) return {};
  // Looked for before the choices, so a line with an "error" member gives that one event and
  // nothing else.
  if (const Value* error = v->find("error"))
    return {ChatStreamEvent::error(detail::error_message(*error, "groq stream error"))};
  const Value* choice = detail::first_of_list(*v, "choices");
  if (!choice || !choice->is_object()) return {};
  std::vector<ChatStreamEvent> events;
  if (const Value* delta = detail::object_member(*choice, "delta")) {
    const std::string* text = detail::string_member(*delta, "content");
    if (text && !text->empty()) events.push_back(ChatStreamEvent::text_delta(*text));
    const Value* calls = delta->find("tool_calls");
    if (calls && calls->is_array()) {
      for (const Value& call : calls->as_array()) {
        // The pieces of one call arrive over many lines and are tied together by this key. Index 1
        // gives "chat-tool-1"; a piece without an index counts as 0.
        std::string key = "chat-tool-" + std::to_string(detail::stream_index(call));
        const std::string* id = detail::string_member(call, "id");
        const Value* fn = detail::object_member(call, "function");
        const std::string* name = fn ? detail::string_member(*fn, "name") : nullptr;
        const std::string* args = fn ? detail::string_member(*fn, "arguments") : nullptr;
        std::string id_text = id ? *id : "", name_text = name ? *name : "",
                    args_text = args ? *args : "";
        if (id_text.empty() && name_text.empty() && args_text.empty()) continue;
        // A start event goes out for each non-empty piece, not just the first. A later piece
        // holding only arguments gives a start with empty id and name, then its arguments, under
        // the same key. Whoever gathers the events must accept repeated starts and must not let
        // the empty texts replace the earlier ones.
        events.push_back(ChatStreamEvent::tool_call_start(key, id_text, name_text));
        if (!args_text.empty()) events.push_back(ChatStreamEvent::tool_call_args(key, args_text));
      }
    }
  }
  // Only a text ends the stream, so a null "finish_reason" on a running chunk does not. Done is
  // pushed last so that content on the same line comes before it.
  if (detail::string_member(*choice, "finish_reason")) events.push_back(ChatStreamEvent::done());
  return events;
}

// Gives at most one event per line, chosen by the "type" member. A missing or unknown type falls
// through all the branches to an empty list.
std::vector<ChatStreamEvent> parse_cohere_stream(std::string_view data) {
  if (data == "[DONE]") return {ChatStreamEvent::done()};
  auto v = detail::parse_json(data);
  if (!v) return {};
  if (v->is_object())
    if (const Value* error = v->find("error"))
      return {ChatStreamEvent::error(detail::error_message(*error, "cohere stream error"))};
  const std::string* type = detail::string_member(*v, "type");
  std::string_view kind = type ? std::string_view(*type) : std::string_view();
  std::string key = "cohere-tool-" + std::to_string(detail::stream_index(*v));
  if (kind == "message-end") return {ChatStreamEvent::done()};
  if (kind == "content-delta") {
    // Tried in order until one leads to a text. The first fits content sent as an object, the
    // second content sent as a list. An empty text also ends the search, so a later path is not
    // consulted.
    for (std::string_view path : {"/delta/message/content/text", "/delta/message/content/0/text",
                                  "/delta/content/text", "/delta/text", "/text"}) {
      const Value* text = pointer(*v, path);
      if (!text || !text->is_string()) continue;
      if (text->as_string().empty()) return {};
      return {ChatStreamEvent::text_delta(text->as_string())};
    }
    return {};
  }
  if (kind == "tool-call-start") {
    const Value* call = cohere_tool_call(*v);
    if (!call) return {};
    const std::string* id = detail::string_member(*call, "id");
    const Value* fn = detail::object_member(*call, "function");
    const std::string* name = fn ? detail::string_member(*fn, "name") : nullptr;
    // A call without id or name still starts, with empty texts, so that later argument pieces have
    // a key to join.
    return {ChatStreamEvent::tool_call_start(key, id ? *id : "", name ? *name : "")};
  }
  if (kind == "tool-call-delta") {
    const Value* call = cohere_tool_call(*v);
    // Only the arguments are read here. The key comes from the line's own "index", which has to
    // match the one on the start line for the pieces to meet.
    const Value* fn = call ? detail::object_member(*call, "function") : nullptr;
    const std::string* args = fn ? detail::string_member(*fn, "arguments") : nullptr;
    if (args && !args->empty()) return {ChatStreamEvent::tool_call_args(key, *args)};
    return {};
  }
  // The end event carries no key, so it refers to whichever call is open at that point.
  if (kind == "tool-call-end") return {ChatStreamEvent::tool_call_end()};
  return {};
}

ProviderRequest GroqProvider::build_request(std::string_view model, std::string_view api_key,
                                            std::string_view system, std::string_view user) const {
  // The path brings its own leading slash, so host_ has to come without a trailing one.
  return {host_ + "/openai/v1/chat/completions", bearer_headers(api_key),
          plain_body(model, system, user)};
}

std::optional<ProviderRequest> GroqProvider::build_tool_request(
    std::string_view model, std::string_view api_key, std::string_view system,
    const std::vector<ChatInMessage>& messages) const {
  // Passing true sends null as the content of an assistant turn that only calls tools.
  // "tool_choice" is added here rather than in tool_body because the Cohere request does without
  // it.
  Value body = tool_body(model, system, messages, true);
  body.set("tool_choice", Value("auto"));
  return ProviderRequest{host_ + "/openai/v1/chat/completions", bearer_headers(api_key),
                         std::move(body)};
}

// The first argument is ignored, since the kind of event is read from the data alone. Both Groq
// readers share one parser, so a change there affects plain and tool streams alike.
TextStreamEvent GroqProvider::parse_stream_line(std::string_view, std::string_view data) const {
  return first_plain_event(parse_groq_stream(data));
}

std::vector<ChatStreamEvent> GroqProvider::parse_tool_stream_line(std::string_view,
                                                                  std::string_view data) const {
  return parse_groq_stream(data);
}

ProviderRequest CohereProvider::build_request(std::string_view model, std::string_view api_key,
                                              std::string_view system, std::string_view user) const {
  return {host_ + "/v2/chat", bearer_headers(api_key), plain_body(model, system, user)};
}

std::optional<ProviderRequest> CohereProvider::build_tool_request(
    std::string_view model, std::string_view api_key, std::string_view system,
    const std::vector<ChatInMessage>& messages) const {
  // Passing false keeps the content of a tools-only assistant turn as an empty text instead of
  // null.
  return ProviderRequest{host_ + "/v2/chat", bearer_headers(api_key),
                         tool_body(model, system, messages, false)};
}

TextStreamEvent CohereProvider::parse_stream_line(std::string_view, std::string_view data) const {
  return first_plain_event(parse_cohere_stream(data));
}

std::vector<ChatStreamEvent> CohereProvider::parse_tool_stream_line(std::string_view,
                                                                    std::string_view data) const {
  return parse_cohere_stream(data);
}

}  // namespace tamsel::models
