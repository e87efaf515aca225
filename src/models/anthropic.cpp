// The Anthropic messages service: POST /v1/messages, kinds read from the data's "type".
#include "models/common.h"

namespace tamsel::models {
namespace {

using detail::Value;

// Builds requests for the messages service and turns its streamed data into events. Both build
// methods share the headers and the system block, and the tool variant also runs the chat history
// through convert. Both parse methods take one line's data and choose by its type. They keep
// nothing between lines, so the pieces of a tool call are tied together by a key made from the
// stream index. Data that is not JSON, or has no type, gives no event and no error.
constexpr std::string_view kUnknownError = "unknown anthropic error";

Headers anthropic_headers(std::string_view api_key) {
  return {{"x-api-key", std::string(api_key)},
          {"anthropic-version", "2023-06-01"},
          {"content-type", "application/json"}};
}

// A list of one block instead of a plain string, because cache_control, which marks the prompt for
// the service's cache, can only be attached to a block.
Value system_block(std::string_view system) {
  Value cache = Value::object();
  cache.set("type", Value("ephemeral"));
  Value block = Value::object();
  block.set("cache_control", std::move(cache));
  block.set("text", Value(system));
  block.set("type", Value("text"));
  Value list = Value::array();
  list.push_back(std::move(block));
  return list;
}

Value text_block(std::string_view text) {
  Value b = Value::object();
  b.set("text", Value(text));
  b.set("type", Value("text"));
  return b;
}

// The content may be a plain string, as build_request passes, or a list of blocks, as convert
// passes; the service takes both.
Value turn(std::string_view role, Value content) {
  Value t = Value::object();
  t.set("content", std::move(content));
  t.set("role", Value(role));
  return t;
}

// User turns, assistant turns with their tool-use blocks, and the tool results that
// directly follow an assistant turn gathered into one user turn. Empty text blocks and
// turns without any block are left out: the service refuses both.
Value convert(const std::vector<ChatInMessage>& messages) {
  // For example, a user message, an assistant message with two calls and two tool messages become
  // three turns: user, assistant, and one user turn holding two tool_result blocks.
  Value out = Value::array();
  std::size_t i = 0;
  while (i < messages.size()) {
    const ChatInMessage& m = messages[i];
    if (m.role == "user") {
      if (!m.content.empty()) {
        Value blocks = Value::array();
        blocks.push_back(text_block(m.content));
        out.push_back(turn("user", std::move(blocks)));
      }
      ++i;
    } else if (m.role == "assistant") {
      Value blocks = Value::array();
      if (!m.content.empty()) blocks.push_back(text_block(m.content));
      for (const ChatInToolCall& c : m.tool_calls) {
        Value use = Value::object();
        use.set("id", Value(c.id));
        // The arguments are held as text but the service wants an object, so text that yields no
        // map is sent as an empty object.
        std::optional<Value> input = detail::parse_map_value(c.arguments);
        use.set("input", input ? std::move(*input) : Value::object());
        use.set("name", Value(c.name));
        use.set("type", Value("tool_use"));
        blocks.push_back(std::move(use));
      }
      if (!blocks.as_array().empty()) out.push_back(turn("assistant", std::move(blocks)));
      Value results = Value::array();
      // Goes on from the index returned here, so the tool messages taken are not visited again.
      // The callback dereferences tool_call_id and relies on being given only messages that have
      // one.
      i = detail::take_tool_run(messages, i + 1, [&](const ChatInMessage& t) {
        Value r = Value::object();
        r.set("content", Value(t.content));
        r.set("tool_use_id", Value(*t.tool_call_id));
        r.set("type", Value("tool_result"));
        results.push_back(std::move(r));
      });
      // Has to come right after the assistant turn, since the service looks for the results of a
      // tool use in the next user turn.
      if (!results.as_array().empty()) out.push_back(turn("user", std::move(results)));
    } else {
      // Other roles are dropped, and so is a tool message that no assistant turn took up.
      ++i;
    }
  }
  return out;
}

// Without an "error" object the fixed text is used, so the caller gets a message in either case.
std::string anthropic_error(const Value& v) {
  const Value* error = detail::object_member(v, "error");
  return error ? detail::error_message(*error, kUnknownError) : std::string(kUnknownError);
}

}  // namespace

ProviderRequest AnthropicProvider::build_request(std::string_view model, std::string_view api_key,
                                                 std::string_view system,
                                                 std::string_view user) const {
  Value body = Value::object();
  // The service requires this limit; the tool variant allows 4096, twice as much.
  body.set("max_tokens", Value(2048));
  Value msgs = Value::array();
  msgs.push_back(turn("user", Value(user)));
  body.set("messages", std::move(msgs));
  body.set("model", Value(model));
  body.set("stream", Value(true));
  body.set("system", system_block(system));
  return {host_ + "/v1/messages", anthropic_headers(api_key), std::move(body)};
}

// The return type allows for no request, but this provider always gives one.
std::optional<ProviderRequest> AnthropicProvider::build_tool_request(
    std::string_view model, std::string_view api_key, std::string_view system,
    const std::vector<ChatInMessage>& messages) const {
  Value body = Value::object();
  body.set("max_tokens", Value(4096));
  body.set("messages", convert(messages));
  body.set("model", Value(model));
  body.set("stream", Value(true));
  body.set("system", system_block(system));
  Value choice = Value::object();
  // Leaves it to the model whether to call a tool or answer in text.
  choice.set("type", Value("auto"));
  body.set("tool_choice", std::move(choice));
  // The service expects each tool's parameter schema under the name "input_schema".
  body.set("tools", detail::tool_objects("input_schema", false));
  return ProviderRequest{host_ + "/v1/messages", anthropic_headers(api_key), std::move(body)};
}

TextStreamEvent AnthropicProvider::parse_stream_line(std::string_view, std::string_view data) const {
  auto v = detail::parse_json(data);
  if (!v) return TextStreamEvent::skip();
  const std::string* type = detail::string_member(*v, "type");
  if (!type) return TextStreamEvent::skip();
  if (*type == "error") return TextStreamEvent::error(anthropic_error(*v));
  if (*type == "message_stop") return TextStreamEvent::done();
  if (*type == "content_block_delta") {
    const Value* delta = detail::object_member(*v, "delta");
    // A delta without text, such as a piece of tool input, falls through to skip. Empty text is
    // passed on here, while parse_tool_stream_line drops it.
    if (const std::string* text = delta ? detail::string_member(*delta, "text") : nullptr)
      return TextStreamEvent::make_text(*text);
  }
  return TextStreamEvent::skip();
}

std::vector<ChatStreamEvent> AnthropicProvider::parse_tool_stream_line(std::string_view,
                                                                       std::string_view data) const {
  auto v = detail::parse_json(data);
  if (!v) return {};
  const std::string* type = detail::string_member(*v, "type");
  if (!type) return {};
  // A block's start and its deltas carry the same index, so index 1 gives "anth-1" for both and
  // the arguments find their call.
  std::string key = "anth-" + std::to_string(detail::stream_index(*v));
  if (*type == "error") return {ChatStreamEvent::error(anthropic_error(*v))};
  if (*type == "message_stop") return {ChatStreamEvent::done()};
  // Sent for text blocks too, as this branch does not look at the block's kind. The receiver must
  // accept an end without a start, and the event names no key.
  if (*type == "content_block_stop") return {ChatStreamEvent::tool_call_end()};
  if (*type == "content_block_start") {
    const Value* block = detail::object_member(*v, "content_block");
    const std::string* kind = block ? detail::string_member(*block, "type") : nullptr;
    // A text block opens without an event; its text arrives in the deltas.
    if (!kind || *kind != "tool_use") return {};
    const std::string* id = detail::string_member(*block, "id");
    const std::string* name = detail::string_member(*block, "name");
    // A missing id or name becomes an empty string, and the start is still reported so that later
    // argument pieces have a call to join.
    return {ChatStreamEvent::tool_call_start(key, id ? *id : "", name ? *name : "")};
  }
  if (*type == "content_block_delta") {
    const Value* delta = detail::object_member(*v, "delta");
    const std::string* kind = delta ? detail::string_member(*delta, "type") : nullptr;
    if (!kind) return {};
    // Each piece is a fragment and need not be valid JSON by itself, so it is passed on unparsed
    // for the receiver to join in order.
    if (*kind == "input_json_delta") {
      if (const std::string* part = detail::string_member(*delta, "partial_json"))
        return {ChatStreamEvent::tool_call_args(key, *part)};
    } else if (*kind == "text_delta") {
      const std::string* text = detail::string_member(*delta, "text");
      if (text && !text->empty()) return {ChatStreamEvent::text_delta(*text)};
    }
  }
  // Other types, and deltas of other kinds, give no event.
  return {};
}

}  // namespace tamsel::models
