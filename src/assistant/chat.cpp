// The chat request: exact answers first, then the checks and preparation of a streamed
// model answer.
#include <algorithm>
#include <array>

#include "assistant/assistant.h"
#include "codex/codex.h"
#include "core/unicode.h"

namespace tamsel::assistant {

namespace {
// Matched exactly and with regard to case, so "OpenAI" is refused as unknown. ai_chat compares
// with the same "gemma_local" text, so renaming that entry means changing it there too.
constexpr std::array<std::string_view, 7> kChatProviders = {"anthropic", "openai", "gemini", "xai",
                                                            "cohere",    "groq",   "gemma_local"};
}  // namespace

AppResult<std::string> checked_provider_key(
    const std::function<std::optional<std::string>(std::string_view provider)>& api_key,
    const std::string& provider) {
  if (std::find(kChatProviders.begin(), kChatProviders.end(), provider) == kChatProviders.end())
    return fail(AppError::invalid_argument("unknown provider: " + provider));
  std::string key;
  // Calling an empty std::function would throw. A missing callback and a missing key both leave
  // the string empty for the test below.
  if (api_key)
    if (auto k = api_key(provider)) key = *k;
  // Trimming serves the test alone: a key of blanks is refused, while " abc " is returned with its
  // blanks. The local model passes with an empty key.
  if (provider != "gemma_local" && unicode::trim(key).empty())
    return fail(AppError::invalid_argument("missing api key"));
  return key;
}

json::Value direct_chat_reply(const ChatOutMessage& message) {
  json::Value m = json::Value::object();
  m.add("role", message.role);
  m.add("content", message.content);
  // The trace member is left out when empty, whereas a stream reply carries it even then.
  if (!message.trace.empty()) m.add("trace", json::encode(message.trace));
  json::Value out = json::Value::object();
  out.add("kind", "direct");
  out.add("message", std::move(m));
  return out;
}

json::Value stream_chat_reply(const std::string& id, const std::vector<std::string>& trace) {
  json::Value out = json::Value::object();
  out.add("kind", "stream");
  out.add("id", id);
  out.add("trace", json::encode(trace));
  return out;
}

AppResult<json::Value> ai_chat(const ChatServices& services, const project::BookAt& book,
                               const std::string& project_path, const std::vector<ChatInMessage>& messages,
                               const std::string& provider, const std::string& model,
                               const std::optional<VeyraActiveContext>& context) {
  // Runs before the provider checks, so an exact answer needs neither a key nor a known provider.
  auto exact = answer_metric_question(book, messages, context);
  if (!exact) return fail(exact.error());
  if (*exact) return direct_chat_reply(**exact);

  auto checked = checked_provider_key(services.api_key, provider);
  if (!checked) return fail(checked.error());
  const bool local = provider == "gemma_local";
  const std::string key = std::move(*checked);

  if (auto r = project::require_project_at(book); !r) return fail(r.error());
  auto project = project::read_project_at(book);
  if (!project) return fail(project.error());
  // A codex that fails to load does not end the chat here: the system prompt is then built from an
  // empty list.
  auto entries = codex::load_codex_entries(book);
  const std::string system_prompt =
      build_chat_system_prompt(*project, entries ? *entries : std::vector<codex::CodexEntry>{});

  std::vector<ChatInMessage> to_send = messages;
  std::vector<std::string> trace;
  if (services.prepare_evidence) {
    auto prepared = services.prepare_evidence(book, messages, context);
    if (!prepared) return fail(prepared.error());
    to_send = std::move(prepared->first);
    trace = std::move(prepared->second);
  }

  const std::string id = new_chat_id();
  // Stays empty for a remote provider; a local one either fills it or ends the request.
  std::optional<models::LocalEndpoint> endpoint;
  if (local) {
    if (!services.ensure_local_runtime)
      return fail(AppError::invalid_argument("Local Gemma is disabled. Open AI Settings to enable it."));
    auto e = services.ensure_local_runtime(std::string(kLocalChatModel));
    if (!e) return fail(e.error());
    endpoint = std::move(*e);
  }
  // The stream runs after this command returns: it keeps a handle of its own.
  auto own = book.open();
  if (!own) return fail(own.error());
  // Comes after each step that can fail, so no stream starts for a request that returns an error.
  // The messages, folder and endpoint are moved away here; the id is copied because the reply
  // still needs it.
  services.start_stream({id, project_path, std::make_shared<const fs::Folder>(std::move(*own)), system_prompt,
                         std::move(to_send), provider, model, key, std::move(endpoint)});
  return stream_chat_reply(id, trace);
}

}  // namespace tamsel::assistant
