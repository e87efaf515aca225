// The Gemini streamed content service: POST
// /v1beta/models/{model}:streamGenerateContent?alt=sse, kinds read from the data.
#include <atomic>

#include "core/unicode.h"
#include "models/common.h"

namespace tamsel::models {
namespace {

using detail::Value;

constexpr std::string_view kUnknownError = "unknown gemini error";

// Tool-call keys carry this counter next to the clock, so two calls read in the same
// microsecond at the same part position still differ.
std::atomic<uint64_t> g_call_counter{0};

// The model id as one path segment: bytes other than A-Z a-z 0-9 - . _ ~ as %XX.
std::string path_segment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that bytes from 0x80 up give a table index of 0 to 15 after the shift, not
  // a negative one. A slash, 0x2F, splits into 2 and 15 and becomes "%2F", so it cannot start a
  // new path segment. A character of several UTF-8 bytes becomes one %XX for each byte.
  for (unsigned char c : s) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Value text_part(std::string_view text) {
  Value p = Value::object();
  p.set("text", Value(text));
  return p;
}

// The role is left out when none is given, as in the plain request with its single content.
Value content(std::optional<std::string_view> role, Value parts) {
  Value c = Value::object();
  c.set("parts", std::move(parts));
  if (role) c.set("role", Value(*role));
  return c;
}

Value one_part(Value part) {
  Value parts = Value::array();
  parts.push_back(std::move(part));
  return parts;
}

// Callers add it unconditionally, so an empty system text still produces a part with an empty
// text.
Value system_instruction(std::string_view system) {
  Value s = Value::object();
  s.set("parts", one_part(text_part(system)));
  return s;
}

// The name of the first call, anywhere in the conversation, with this id.
std::string call_name(const std::vector<ChatInMessage>& messages, std::string_view id) {
  // Tool results carry only a call id, while a functionResponse needs the function's name, so the
  // name is looked up in the earlier calls. An id that no call has gives "unknown".
  for (const ChatInMessage& m : messages)
    for (const ChatInToolCall& c : m.tool_calls)
      if (c.id == id) return c.name;
  return "unknown";
}

// Turns the flat message list into Gemini contents. For example, user, assistant with two calls,
// tool, tool becomes three contents: "user" with the text, "model" with two functionCall parts,
// and "user" with two functionResponse parts. Tool messages count only directly after an assistant
// turn; elsewhere they are stepped over, like unknown roles.
Value convert(const std::vector<ChatInMessage>& messages) {
  Value out = Value::array();
  std::size_t i = 0;
  while (i < messages.size()) {
    const ChatInMessage& m = messages[i];
    if (m.role == "user") {
      out.push_back(content("user", one_part(text_part(m.content))));
      ++i;
    } else if (m.role == "assistant") {
      Value parts = Value::array();
      if (!m.content.empty()) parts.push_back(text_part(m.content));
      for (const ChatInToolCall& c : m.tool_calls) {
        // The arguments are held as text but sent as a JSON value. Text that does not parse,
        // including the empty text of a call without arguments, is sent as an empty object.
        std::optional<Value> args = detail::parse_map_value(c.arguments);
        Value call = Value::object();
        call.set("args", args ? std::move(*args) : Value::object());
        call.set("name", Value(c.name));
        Value part = Value::object();
        part.set("functionCall", std::move(call));
        parts.push_back(std::move(part));
      }
      // A turn with neither text nor calls adds no content, yet the tool messages after it are
      // still taken below.
      if (!parts.as_array().empty()) out.push_back(content("model", std::move(parts)));
      Value results = Value::array();
      // Starts after the assistant turn and returns the position after the last tool message, so i
      // always moves forward by at least one. The results are gathered into one content instead of
      // one per message.
      i = detail::take_tool_run(messages, i + 1, [&](const ChatInMessage& t) {
        std::optional<Value> response = detail::parse_map_value(t.content);
        // A result that is not JSON is wrapped, so the text done is sent as {"result": "done"}.
        if (!response) {
          response = Value::object();
          response->set("result", Value(t.content));
        }
        Value fr = Value::object();
        // Reading the id without a test is sound because take_tool_run passes on only messages
        // that have one.
        fr.set("name", Value(call_name(messages, *t.tool_call_id)));
        fr.set("response", std::move(*response));
        Value part = Value::object();
        part.set("functionResponse", std::move(fr));
        results.push_back(std::move(part));
      });
      if (!results.as_array().empty()) out.push_back(content("user", std::move(results)));
    } else {
      ++i;
    }
  }
  return out;
}

// Blank lines and JSON that is not an object both answer nothing, so callers can look up members
// on the result without testing its type again.
std::optional<Value> parse_trimmed(std::string_view data) {
  std::string_view t = unicode::trim(data);
  if (t.empty()) return std::nullopt;
  auto v = detail::parse_json(t);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

std::string gemini_error(const Value& error) { return detail::error_message(error, kUnknownError); }

Headers gemini_headers(std::string_view api_key) {
  // The key travels in a header and stays out of the URL.
  return {{"Content-Type", "application/json"}, {"x-goog-api-key", std::string(api_key)}};
}

}  // namespace

ProviderRequest GeminiProvider::build_request(std::string_view model, std::string_view api_key,
                                              std::string_view system, std::string_view user) const {
  Value body = Value::object();
  Value contents = Value::array();
  // The one user text goes without a role, unlike in convert, where each content names its
  // speaker.
  contents.push_back(content(std::nullopt, one_part(text_part(user))));
  body.set("contents", std::move(contents));
  body.set("systemInstruction", system_instruction(system));
  return {host_ + "/v1beta/models/" + path_segment(model) + ":streamGenerateContent?alt=sse",
          gemini_headers(api_key), std::move(body)};
}

std::optional<ProviderRequest> GeminiProvider::build_tool_request(
    std::string_view model, std::string_view api_key, std::string_view system,
    const std::vector<ChatInMessage>& messages) const {
  Value body = Value::object();
  body.set("contents", convert(messages));
  body.set("systemInstruction", system_instruction(system));
  Value mode = Value::object();
  mode.set("mode", Value("AUTO"));
  Value config = Value::object();
  config.set("functionCallingConfig", std::move(mode));
  body.set("toolConfig", std::move(config));
  Value tool = Value::object();
  // All the tools sit in one element of "tools", as a list under "functionDeclarations". The
  // shared helper is asked to leave out "type", which the chat-completions form uses.
  tool.set("functionDeclarations", detail::tool_objects("parameters", false));
  Value tools = Value::array();
  tools.push_back(std::move(tool));
  body.set("tools", std::move(tools));
  return ProviderRequest{
      host_ + "/v1beta/models/" + path_segment(model) + ":streamGenerateContent?alt=sse",
      gemini_headers(api_key), std::move(body)};
}

TextStreamEvent GeminiProvider::parse_stream_line(std::string_view, std::string_view data) const {
  auto v = parse_trimmed(data);
  if (!v) return TextStreamEvent::skip();
  if (const Value* error = v->find("error")) return TextStreamEvent::error(gemini_error(*error));
  // Follows the first candidate to its first part only. Each step answers null when the shape
  // differs, so a line without text there becomes skip. No done event is given here, so a plain
  // reader must notice the end of the stream in another way.
  const Value* candidate = detail::first_of_list(*v, "candidates");
  const Value* c = candidate ? detail::object_member(*candidate, "content") : nullptr;
  const Value* part = c ? detail::first_of_list(*c, "parts") : nullptr;
  const std::string* text = part ? detail::string_member(*part, "text") : nullptr;
  if (text && !text->empty()) return TextStreamEvent::make_text(*text);
  return TextStreamEvent::skip();
}

// Unlike the plain reader, this walks all the parts of the first candidate and gives their events
// in the order of the parts, with done at the end.
std::vector<ChatStreamEvent> GeminiProvider::parse_tool_stream_line(std::string_view,
                                                                    std::string_view data) const {
  auto v = parse_trimmed(data);
  if (!v) return {};
  if (const Value* error = v->find("error")) return {ChatStreamEvent::error(gemini_error(*error))};
  const Value* candidate = detail::first_of_list(*v, "candidates");
  if (!candidate || !candidate->is_object()) return {};
  std::vector<ChatStreamEvent> events;
  const Value* c = detail::object_member(*candidate, "content");
  const Value* parts = c ? detail::member(*c, "parts") : nullptr;
  if (parts && parts->is_array()) {
    std::optional<uint64_t> n;  // taken once per line, when it first holds a call
    const auto& list = parts->as_array();
    for (std::size_t k = 0; k < list.size(); ++k) {
      const Value& part = list[k];
      if (!part.is_object()) continue;
      // A part with a "text" member is treated as text even when that text is empty, and a
      // functionCall in the same part is then not looked at.
      if (const std::string* text = detail::string_member(part, "text")) {
        if (!text->empty()) events.push_back(ChatStreamEvent::text_delta(*text));
        continue;
      }
      const Value* f = part.find("functionCall");
      if (!f) continue;
      const std::string* name = detail::string_member(*f, "name");
      const Value* args = detail::member(*f, "args");
      // Stands in when the call has no "args", so the argument text is still valid JSON.
      std::string args_text = "{}";
      if (args) {
        // Sorting works in place and the parsed line is read-only here, so it is done on a copy.
        Value sorted = *args;
        json::normalize_maps(sorted);
        args_text = json::write(sorted, json::WriteOptions{false, true, false});
      }
      // fetch_add returns the value before the increase, so the first line with a call gets 0.
      // Calls on one line share this number and are told apart by their part position k. With a
      // clock of 1700, the calls at positions 0 and 1 get "gemini-call-1700-0-0" and
      // "gemini-call-1700-0-1".
      if (!n) n = g_call_counter.fetch_add(1);
      std::string key = "gemini-call-" + std::to_string(clock_()) + "-" + std::to_string(*n) +
                        "-" + std::to_string(k);
      // The key also serves as the call's id. A later tool message has to carry this same id for
      // call_name to find the function again.
      events.push_back(ChatStreamEvent::tool_call_start(key, key, name ? *name : ""));
      events.push_back(ChatStreamEvent::tool_call_args(key, std::move(args_text)));
      // A functionCall part holds the whole call, so start, arguments and end go out together and
      // no state is kept between lines.
      events.push_back(ChatStreamEvent::tool_call_end());
    }
  }
  // Checked apart from the parts, so a closing line without content still ends the stream, and one
  // with content gives that first.
  if (detail::string_member(*candidate, "finishReason")) events.push_back(ChatStreamEvent::done());
  return events;
}

}  // namespace tamsel::models
