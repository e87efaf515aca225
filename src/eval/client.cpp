/*
 * Turns one call record into a chat-completions request, sends it and reduces the answer to the
 * reply text or an error text. chat_completion drives the path: it derives the endpoint from the
 * configured URL, checks it together with the key before anything is sent, and posts the body once
 * with no retry. The response is parsed as JSON before its status is looked at, and the text of
 * the first choice is the result. Server text is masked on the error branches as well as on
 * success. No state is kept between calls.
 */
#include <curl/curl.h>

#include <memory>

#include "core/json.h"
#include "core/key_mask.h"
#include "eval/eval.h"

namespace tamsel::eval {

ChatCall new_chat_call(std::string_view system, std::string user, uint16_t max_tokens,
                       float temperature, float top_p, uint16_t top_k,
                       const json::Value* schema) {
  ChatCall call;
  call.system = std::string(system);
  call.user = std::move(user);
  // Only the pointer is kept, so the schema has to stay alive until the request body has been
  // built; null means the call asks for no constrained format.
  call.schema = schema;
  call.temperature = temperature;
  call.top_p = top_p;
  call.max_tokens = max_tokens;
  call.top_k = top_k;
  return call;
}

std::string chat_endpoint(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/v1/chat/completions";
}

std::string chat_request_body(const EvalConfig& config, const ChatCall& call) {
  json::Value body = json::Value::object();
  // Keys are added in alphabetical order at each level (content before role, max_tokens before
  // messages before model); a new key belongs at its sorted place.
  body.add("max_tokens", json::Value(call.max_tokens));
  json::Value messages = json::Value::array();
  json::Value system = json::Value::object();
  system.add("content", json::Value(call.system));
  system.add("role", json::Value("system"));
  json::Value user = json::Value::object();
  user.add("content", json::Value(call.user));
  user.add("role", json::Value("user"));
  messages.push_back(std::move(system));
  messages.push_back(std::move(user));
  body.add("messages", std::move(messages));
  body.add("model", json::Value(config.model));
  // Both the setting and the call must ask for a schema; otherwise the key is left out altogether
  // rather than sent as null.
  if (config.schema && call.schema) {
    json::Value format = json::Value::object();
    format.add("schema", *call.schema);
    format.add("type", json::Value("json_object"));
    body.add("response_format", std::move(format));
  }
  body.add("stream", json::Value(false));
  body.add("temperature", json::Value::f32(call.temperature));
  body.add("top_k", json::Value(call.top_k));
  body.add("top_p", json::Value::f32(call.top_p));
  return json::write(body, json::WriteOptions{false, true, true});
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The request can be formed: nothing when it can, else the error text.
std::optional<std::string> builder_check(const std::string& endpoint,
                                         const std::optional<std::string>& key) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return "builder error";
  if (curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return "builder error";
  char* scheme = nullptr;
  bool web = false;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
    std::string_view s(scheme);
    web = s == "http" || s == "https";
    curl_free(scheme);
  }
  char* host = nullptr;
  bool has_host = false;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    has_host = host[0] != '\0';
    curl_free(host);
  }
  if (!web || !has_host) return "builder error for url (" + endpoint + ")";
  if (key) {
    // The key ends up in a header line, which a line break would end early. Bytes are read as
    // unsigned so that UTF-8 bytes from 128 up are not taken for negative values below 32.
    for (unsigned char c : *key)
      if ((c < 32 && c != '\t') || c == 127) return "builder error";
  }
  return std::nullopt;
}

// A text the server sent, with the key replaced by "[key]" wherever it stands in it: a
// server that repeats the request (its headers, say) would put the key in the report.
std::string masked(std::string text, const std::optional<std::string>& key) {
  return key ? keys::mask_key(std::move(text), *key) : text;
}

// choices[0].message.content when it is a string.
const json::Value* reply_content(const json::Value& body) {
  // Each step checks the type before going deeper, so an empty choices array or a null content
  // gives nullptr. The result points into body, which must stay alive while it is used.
  const json::Value* choices = body.is_object() ? body.find("choices") : nullptr;
  if (!choices || !choices->is_array() || choices->as_array().empty()) return nullptr;
  const json::Value& first = choices->as_array().front();
  const json::Value* message = first.is_object() ? first.find("message") : nullptr;
  if (!message || !message->is_object()) return nullptr;
  const json::Value* content = message->find("content");
  if (!content || !content->is_string()) return nullptr;
  return content;
}

}  // namespace

std::expected<std::string, std::string> chat_completion(const models::HttpClient& client,
                                                        const EvalConfig& config,
                                                        const ChatCall& call) {
  std::string endpoint = chat_endpoint(config.url);
  if (auto refused = builder_check(endpoint, config.api_key)) return std::unexpected(*refused);
  models::Headers headers{{"content-type", "application/json"}};
  if (config.api_key) headers.emplace_back("authorization", "Bearer " + *config.api_key);
  auto response = client.post(endpoint, headers, chat_request_body(config, call));
  if (!response) return std::unexpected("error sending request for url (" + endpoint + ")");
  int status = response->status();
  auto text = response->read_all();
  if (!text) return std::unexpected(std::string("error decoding response body"));
  auto parsed = json::parse(*text);
  // A body that is not JSON ends here whatever the status, so a 502 with an HTML page reports the
  // decoding text and not the status.
  if (!parsed) return std::unexpected(std::string("error decoding response body"));
  json::Value body = std::move(*parsed);
  json::normalize_maps(body);
  std::string compact = masked(json::write(body, json::WriteOptions{false, true, false}), config.api_key);
  if (status < 200 || status > 299)
    return std::unexpected(models::status_text(status) + ": " + compact);
  const json::Value* content = reply_content(body);
  if (!content) return std::unexpected("no content in response: " + compact);
  // Everything printed of a reply (names, parse errors) comes from this text.
  return masked(content->as_string(), config.api_key);
}

}  // namespace tamsel::eval
