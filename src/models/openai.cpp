// The OpenAI (and xAI) responses service: POST /v1/responses; the kind of each streamed
// event is its event name.
#include "models/common.h"

namespace tamsel::models {
namespace {

using detail::Value;

// This is the fallback of response_error, so a response.failed event without a readable message is
// reported with this text too.
constexpr std::string_view kIncomplete = "openai response incomplete";

Headers openai_headers(std::string_view api_key) {
  return {{"Authorization", "Bearer " + std::string(api_key)},
          {"Content-Type", "application/json"}};
}

// Wraps one text as a message item with a single content part. The kind has to follow the role:
// input_items passes "output_text" for assistant turns and "input_text" for user turns.
Value content_item(std::string_view role, std::string_view kind, std::string_view text) {
  Value part = Value::object();
  part.set("text", Value(text));
  part.set("type", Value(kind));
  Value content = Value::array();
  content.push_back(std::move(part));
  Value item = Value::object();
  item.set("content", std::move(content));
  item.set("role", Value(role));
  return item;
}

// Flattens the chat history into the request's item list, keeping its order. An assistant turn
// with text and two tool calls becomes three items, text first. A tool message without a
// tool_call_id and a message of any other role give no item; the system prompt travels in
// "instructions" instead.
Value input_items(const std::vector<ChatInMessage>& messages) {
  Value items = Value::array();
  for (const ChatInMessage& m : messages) {
    if (m.role == "assistant") {
      // A turn that only calls tools has empty text, and then just its function_call items are
      // sent.
      if (!m.content.empty()) items.push_back(content_item("assistant", "output_text", m.content));
      for (const ChatInToolCall& c : m.tool_calls) {
        Value call = Value::object();
        call.set("arguments", Value(c.arguments));
        call.set("call_id", Value(c.id));
        call.set("name", Value(c.name));
        call.set("type", Value("function_call"));
        items.push_back(std::move(call));
      }
    } else if (m.role == "user") {
      items.push_back(content_item("user", "input_text", m.content));
    } else if (m.role == "tool" && m.tool_call_id) {
      Value out = Value::object();
      // The service pairs a result with its call through this id, so it must equal the call_id of
      // a function_call item.
      out.set("call_id", Value(*m.tool_call_id));
      out.set("output", Value(m.content));
      out.set("type", Value("function_call_output"));
      items.push_back(std::move(out));
    }
  }
  return items;
}

// The error event's message: a "message" member decides when present (a text, else the
// fixed text), then "error"."message" the same way.
std::string error_event_message(const Value& v, std::string_view fallback) {
  if (!v.is_object()) return std::string(fallback);
  if (const Value* m = v.find("message"))
    return m->is_string() ? detail::outside_text(m->as_string()) : std::string(fallback);
  if (const Value* error = detail::object_member(v, "error"))
    if (const Value* m = error->find("message"))
      return m->is_string() ? detail::outside_text(m->as_string()) : std::string(fallback);
  return std::string(fallback);
}

// response.error.message, else the fixed text.
std::string response_error(const std::optional<Value>& v) {
  // No value means the event data did not parse. Below, each failed lookup passes a null on, so
  // every gap in the path ends in the same fixed text.
  if (!v) return std::string(kIncomplete);
  const Value* response = detail::object_member(*v, "response");
  const Value* error = response ? detail::object_member(*response, "error") : nullptr;
  const std::string* m = error ? detail::string_member(*error, "message") : nullptr;
  return m ? detail::outside_text(*m) : std::string(kIncomplete);
}

// Folds "absent" and "empty" into null, so callers need one test. The pointer is borrowed, so the
// parsed value must stay alive while it is used.
const std::string* non_empty_string(const Value& v, std::string_view key) {
  const std::string* s = detail::string_member(v, key);
  return s && !s->empty() ? s : nullptr;
}

}  // namespace

// One-shot form: the user text is sent as a plain string and the answer is capped at 2048 output
// tokens. The tool request below sets no such cap.
ProviderRequest OpenAiProvider::build_request(std::string_view model, std::string_view api_key,
                                              std::string_view system, std::string_view user) const {
  Value body = Value::object();
  body.set("input", Value(user));
  body.set("instructions", Value(system));
  body.set("max_output_tokens", Value(2048));
  body.set("model", Value(model));
  body.set("stream", Value(true));
  return {host_ + "/v1/responses", openai_headers(api_key), std::move(body)};
}

std::optional<ProviderRequest> OpenAiProvider::build_tool_request(
    std::string_view model, std::string_view api_key, std::string_view system,
    const std::vector<ChatInMessage>& messages) const {
  Value body = Value::object();
  body.set("input", input_items(messages));
  body.set("instructions", Value(system));
  body.set("model", Value(model));
  body.set("stream", Value(true));
  body.set("tool_choice", Value("auto"));
  body.set("tools", detail::tool_objects("parameters", true));
  return ProviderRequest{host_ + "/v1/responses", openai_headers(api_key), std::move(body)};
}

TextStreamEvent OpenAiProvider::parse_stream_line(std::string_view event,
                                                  std::string_view data) const {
  if (event == "response.output_text.delta") {
    auto v = detail::parse_json(data);
    if (const std::string* d = v ? non_empty_string(*v, "delta") : nullptr)
      return TextStreamEvent::make_text(*d);
    // A delta that is empty or does not parse is passed over, and the stream goes on.
    return TextStreamEvent::skip();
  }
  // An incomplete response ends the text normally here, so what has arrived is kept;
  // parse_tool_stream_line reports the same event as an error.
  if (event == "response.completed" || event == "response.incomplete") return TextStreamEvent::done();
  // A failed response is a failure, not the end of a complete answer.
  if (event == "response.failed") return TextStreamEvent::error(response_error(detail::parse_json(data)));
  if (event == "error") {
    auto v = detail::parse_json(data);
    if (!v) return TextStreamEvent::error("openai stream error");
    return TextStreamEvent::error(error_event_message(*v, "unknown openai error"));
  }
  return TextStreamEvent::skip();
}

// Turns one stream event into zero or more chat events. The data is parsed before the name is
// looked at, so data that is not valid JSON gives an empty list whatever the event is.
std::vector<ChatStreamEvent> OpenAiProvider::parse_tool_stream_line(std::string_view event,
                                                                    std::string_view data) const {
  auto v = detail::parse_json(data);
  if (!v) return {};
  if (event == "response.output_text.delta") {
    if (const std::string* d = non_empty_string(*v, "delta")) return {ChatStreamEvent::text_delta(*d)};
    return {};
  }
  if (event == "response.output_item.added") {
    const Value* item = detail::object_member(*v, "item");
    const std::string* type = item ? detail::string_member(*item, "type") : nullptr;
    if (!type || *type != "function_call") return {};
    // Later argument deltas name the call by this item id, not by call_id, so a start without it
    // could not be matched and is dropped. A missing call_id or name only becomes an empty string.
    const std::string* id = non_empty_string(*item, "id");
    if (!id) return {};
    const std::string* call_id = detail::string_member(*item, "call_id");
    const std::string* name = detail::string_member(*item, "name");
    return {ChatStreamEvent::tool_call_start(*id, call_id ? *call_id : "", name ? *name : "")};
  }
  if (event == "response.function_call_arguments.delta") {
    const std::string* item = non_empty_string(*v, "item_id");
    const std::string* d = non_empty_string(*v, "delta");
    if (item && d) return {ChatStreamEvent::tool_call_args(*item, *d)};
    return {};
  }
  if (event == "response.function_call_arguments.done") {
    // Only the end is signalled, because the arguments were already passed on piece by piece by
    // the delta events.
    if (non_empty_string(*v, "item_id")) return {ChatStreamEvent::tool_call_end()};
    return {};
  }
  if (event == "response.completed") return {ChatStreamEvent::done()};
  if (event == "response.incomplete" || event == "response.failed")
    return {ChatStreamEvent::error(response_error(v))};
  if (event == "error") return {ChatStreamEvent::error(error_event_message(*v, "openai stream error"))};
  return {};
}

}  // namespace tamsel::models
