/*
 * Turns JSON text into values, reads members without failing on unexpected shapes, builds the
 * message and tool lists of chat-completions requests, and creates the provider for an id. The
 * look-ups answer null for a wrong shape, so stream parsers can chain them, and the pointers they
 * return lead into the value passed in, which must outlive them. Host addresses are read from the
 * environment once, on the first call of api_hosts, and provider_for takes the set it is given.
 */
#include "models/common.h"

#include <chrono>
#include <cstdlib>

namespace tamsel::models {
namespace detail {

std::optional<Value> parse_json(std::string_view text) {
  auto v = json::parse(text);
  // The parser's error is dropped here; callers learn only that the text was not JSON.
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<Value> parse_map_value(std::string_view text) {
  auto v = parse_json(text);
  if (v) json::normalize_maps(*v);
  return v;
}

const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  return v.find(key);
}

const std::string* string_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_string() ? &m->as_string() : nullptr;
}

const Value* object_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_object() ? m : nullptr;
}

const Value* first_of_list(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (!m || !m->is_array() || m->as_array().empty()) return nullptr;
  return &m->as_array().front();
}

// The type is checked before reading because a whole number may be held as signed or unsigned. A
// negative one answers 0, as casting -1 would give 18446744073709551615.
uint64_t stream_index(const Value& v) {
  const Value* i = member(v, "index");
  if (!i) return 0;
  if (i->type() == Value::Type::UInt) return i->as_uint();
  if (i->type() == Value::Type::Int && i->as_int() >= 0) return static_cast<uint64_t>(i->as_int());
  return 0;
}

std::string outside_text(std::string_view text) { return keys::mask_keys(std::string(text)); }

std::string error_message(const Value& error, std::string_view fallback) {
  // An error that is itself a text has no "message" member, so it yields the fallback and its own
  // words are not passed on.
  if (const std::string* m = string_member(error, "message")) return outside_text(*m);
  return std::string(fallback);
}


namespace {
Value role_message(std::string_view role, Value content) {
  Value m = Value::object();
  m.set("content", std::move(content));
  m.set("role", Value(role));
  return m;
}
}  // namespace

// Messages keep their order, but some are left out: user turns without text, assistant turns with
// neither text nor calls, tool results without an id, and any role not named here.
Value chat_completions_messages(std::string_view system,
                                const std::vector<ChatInMessage>& messages,
                                const ChatCompletionsForm& form) {
  Value out = Value::array();
  if (form.system_always || !system.empty()) out.push_back(role_message("system", Value(system)));
  for (const ChatInMessage& m : messages) {
    if (m.role == "user") {
      if (m.content.empty()) continue;
      out.push_back(role_message("user", Value(m.content)));
    } else if (m.role == "assistant") {
      if (m.content.empty() && m.tool_calls.empty()) continue;
      // Reached with empty content only when there are tool calls, so the turn must still be sent
      // and form decides how its missing text is written.
      Value content = m.content.empty() ? (form.empty_assistant_is_null ? Value(nullptr) : Value(""))
                                        : Value(m.content);
      Value a = role_message("assistant", std::move(content));
      if (!m.tool_calls.empty()) {
        Value calls = Value::array();
        for (const ChatInToolCall& c : m.tool_calls) {
          Value fn = Value::object();
          // The arguments stay the text they were received as and are not parsed, so broken JSON
          // in them does not fail here.
          fn.set("arguments", Value(c.arguments));
          fn.set("name", Value(c.name));
          Value call = Value::object();
          call.set("function", std::move(fn));
          call.set("id", Value(c.id));
          call.set("type", Value("function"));
          calls.push_back(std::move(call));
        }
        a.set("tool_calls", std::move(calls));
      }
      out.push_back(std::move(a));
    } else if (m.role == "tool") {
      if (!m.tool_call_id) continue;
      // An empty result is still sent, so that the call it answers does not stay unanswered.
      Value t = role_message("tool", Value(m.content));
      t.set("tool_call_id", Value(*m.tool_call_id));
      out.push_back(std::move(t));
    }
  }
  return out;
}

Value tool_objects(std::string_view schema_key, bool function_type) {
  Value tools = Value::array();
  for (const ToolSpec& tool : ASSISTANT_TOOLS) {
    Value t = Value::object();
    t.set("description", Value(tool.description));
    t.set("name", Value(tool.name));
    t.set(std::string(schema_key), tool.schema());
    if (function_type) t.set("type", Value("function"));
    tools.push_back(std::move(t));
  }
  return tools;
}

Value chat_completions_tools() {
  Value tools = Value::array();
  // Asked for without "type", because in this form "type" sits beside "function" on the outer
  // object: {"function": {"description", "name", "parameters"}, "type": "function"}.
  Value functions = tool_objects("parameters", false);
  for (Value& fn : functions.as_array()) {
    Value t = Value::object();
    t.set("function", std::move(fn));
    t.set("type", Value("function"));
    tools.push_back(std::move(t));
  }
  return tools;
}

uint64_t micros_since_epoch() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge number when cast.
  return us < 0 ? 0 : static_cast<uint64_t>(us);
}

}  // namespace detail

uint64_t wall_clock_micros() { return detail::micros_since_epoch(); }

ApiHosts api_hosts_from(const std::function<std::optional<std::string>(const char*)>& getenv) {
  ApiHosts hosts;
  // An unset or empty variable leaves the slot at its default. One trailing slash is removed
  // because request paths start with their own: "base/" becomes "base", while "base//" becomes
  // "base/".
  auto pick = [&](const char* name, std::string& slot) {
    std::optional<std::string> v = getenv(name);
    if (!v || v->empty()) return;
    if (v->back() == '/') v->pop_back();
    slot = std::move(*v);
  };
  pick("TAMSEL_API_BASE_ANTHROPIC", hosts.anthropic);
  pick("TAMSEL_API_BASE_OPENAI", hosts.openai);
  pick("TAMSEL_API_BASE_XAI", hosts.xai);
  pick("TAMSEL_API_BASE_GEMINI", hosts.gemini);
  pick("TAMSEL_API_BASE_GROQ", hosts.groq);
  pick("TAMSEL_API_BASE_COHERE", hosts.cohere);
  return hosts;
}

const ApiHosts& api_hosts() {
  // Built once, and safely if several threads arrive together. Later changes to the environment
  // are not seen.
  static const ApiHosts hosts = api_hosts_from([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied at once, because the buffer getenv points to may change when the environment is
    // modified.
    return std::string(v);
  });
  return hosts;
}

// Ids are matched exactly, including case, so "Groq" is refused as an invalid argument.
AppResult<std::unique_ptr<ModelProvider>> provider_for(std::string_view id, const ApiHosts& hosts) {
  if (id == "anthropic") return std::make_unique<AnthropicProvider>(hosts.anthropic);
  if (id == "openai") return std::make_unique<OpenAiProvider>(hosts.openai);
  if (id == "xai") return std::make_unique<XaiProvider>(hosts.xai);
  if (id == "gemini") return std::make_unique<GeminiProvider>(hosts.gemini);
  if (id == "groq") return std::make_unique<GroqProvider>(hosts.groq);
  if (id == "cohere") return std::make_unique<CohereProvider>(hosts.cohere);
  return fail(AppError::invalid_argument("unknown provider: " + std::string(id)));
}

}  // namespace tamsel::models
