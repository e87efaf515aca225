// Helpers shared by the request builders and stream parsers (not part of the module's
// public surface).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/models.h"

namespace tamsel::models::detail {

using json::Value;

// The JSON value of a text, or nothing when it is not JSON.
std::optional<Value> parse_json(std::string_view text);
// The value of `text` as JSON, with repeated keys reduced to the last and keys sorted, or
// nothing when it is not JSON.
std::optional<Value> parse_map_value(std::string_view text);

// Member access that answers nothing for a value that is not an object.
const Value* member(const Value& v, std::string_view key);
const std::string* string_member(const Value& v, std::string_view key);
const Value* object_member(const Value& v, std::string_view key);
// The first element of a non-empty list member.
const Value* first_of_list(const Value& v, std::string_view key);
// "index" when it is a non-negative integer, else 0.
uint64_t stream_index(const Value& v);
// A text taken from a service's reply, with every key the program holds in it replaced by
// "[key]" (the service may repeat the request). Only such texts are masked: the program's
// own words are never rewritten, whatever letters a short key shares with them.
std::string outside_text(std::string_view text);
// The message of an error value: its "message" when the error is an object and the
// message a text (masked as outside text), else `fallback`.
std::string error_message(const Value& error, std::string_view fallback);


// A chat-completions message list (Groq, Cohere and the local server).
struct ChatCompletionsForm {
  bool system_always = false;           // send the system message also when empty
  bool empty_assistant_is_null = true;  // "content" of an assistant turn without text
};
Value chat_completions_messages(std::string_view system,
                                const std::vector<ChatInMessage>& messages,
                                const ChatCompletionsForm& form);
// The nine tools, each {"description", "name", <schema_key>: its schema} and, with
// `function_type`, "type": "function".
Value tool_objects(std::string_view schema_key, bool function_type);
// The nine tools as chat-completions function definitions.
Value chat_completions_tools();

// The run of "tool" messages from position `i`: calls `result` for each that has a
// `tool_call_id` and returns the position after the run.
template <class Fn>
std::size_t take_tool_run(const std::vector<ChatInMessage>& messages, std::size_t i, Fn result) {
  while (i < messages.size() && messages[i].role == "tool") {
    const ChatInMessage& t = messages[i++];
    if (t.tool_call_id) result(t);
  }
  return i;
}

// Microseconds since the Unix epoch.
uint64_t micros_since_epoch();

}  // namespace tamsel::models::detail
