// The loopback model service of the extraction tests: scripted chat-completions replies,
// refused requests, a stand-in local runtime and the routes that lead to them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "extract_runs/thread_pass.h"
#include "support/fixture_server.h"

namespace tamsel::test {

using namespace std::chrono_literals;
using tamsel::testing::FixtureServer;
using tamsel::testing::Script;
using tamsel::testing::stream_script;
using extract_runs::LocalRuntime;
using extract_runs::ModelRoute;

// A chat-completions stream that delivers `text` in one piece, then ends.
inline Script reply(const std::string& text) {
  json::Value chunk = json::Value::object();
  json::Value delta = json::Value::object();
  delta.add("content", json::Value(text));
  json::Value choice = json::Value::object();
  choice.add("delta", std::move(delta));
  json::Value choices = json::Value::array();
  choices.push_back(std::move(choice));
  chunk.add("choices", std::move(choices));
  std::vector<std::string> pieces;
  if (!text.empty()) pieces.push_back("data: " + json::write(chunk) + "\n\n");
  pieces.push_back("data: [DONE]\n\n");
  return stream_script(std::move(pieces));
}
inline Script status(int code, std::string reason, std::string body) {
  Script s;
  s.status = code;
  s.reason = std::move(reason);
  s.headers = {{"Content-Type", "text/plain"}};
  s.pieces = {{0ms, std::move(body)}};
  return s;
}

inline json::Value body_of(const tamsel::testing::RecordedRequest& r) {
  auto v = json::parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : json::Value();
}
inline std::string user_prompt(const tamsel::testing::RecordedRequest& r) {
  json::Value b = body_of(r);
  return b.find("messages")->as_array()[1].find("content")->as_string();
}

// A stand-in local runtime that serves from the fixture server and counts its uses.
struct FakeLocal {
  explicit FakeLocal(std::string url) : base_url(std::move(url)) {}
  FakeLocal(const FakeLocal&) = delete;
  std::string base_url;
  std::vector<std::string> asked;
  int restarts = 0;
  std::optional<AppError> ensure_error;
  LocalRuntime runtime{[this](std::string_view model) -> AppResult<models::LocalEndpoint> {
                         asked.emplace_back(model);
                         if (ensure_error) return fail(*ensure_error);
                         return models::LocalEndpoint{base_url, "gemma-served", "launch-key"};
                       },
                       [this] { ++restarts; }};
  // The local route of one call for the requested model.
  ModelRoute route(std::string model = "gemma-x") const {
    ModelRoute r;
    r.provider = "gemma_local";
    r.model = std::move(model);
    r.local = &runtime;
    return r;
  }
};

inline ModelRoute cloud_route(const FixtureServer& server, std::string provider = "groq",
                       std::string key = "gsk-test") {
  ModelRoute r;
  r.provider = std::move(provider);
  r.model = "llama-3.1-8b-instant";
  r.api_key = std::move(key);
  r.hosts.groq = r.hosts.openai = r.hosts.anthropic = server.base_url();
  return r;
}

}  // namespace tamsel::test
