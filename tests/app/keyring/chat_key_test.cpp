// A chat request through the bridge with its key in the real keyring (run inside
// run_with_keyring.sh): the loopback Anthropic service receives the stored key, the sample
// book's system prompt byte for byte and the nine tools in the table's order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "assistant/sample_prompt.h"
#include "bridge_call.h"
#include "codex/codex.h"
#include "fake_shell.h"
#include "models/models.h"
#include "support/temp_dir.h"
#include "support/fixture_server.h"

namespace tamsel {
namespace {

// Waits up to 20 s for the chat's stream to send its closing event.
bool stream_closed(test::FakeShell& shell) {
  return shell.wait_for([&] {
    for (auto& e : shell.events)
      if (e.first == "ai-stream-end" || e.first == "ai-stream-error") return true;
    return false;
  }, 20000);
}

namespace stdfs = std::filesystem;

using Reply = test::BridgeReply;

Reply call(app::App& app, std::string_view name, const std::string& args_json) {
  return test::call_bridge(app, name, args_json, std::chrono::seconds(20));
}

std::string sse(std::string_view event, std::string_view data) {
  return "event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n";
}

// The loopback Anthropic service of the whole program (the program reads the services'
// hosts once); each test queues the script of its one request.
testing::FixtureServer& service() {
  static testing::FixtureServer server;
  [[maybe_unused]] static const bool pointed = [] {
    ::setenv("TAMSEL_API_BASE_ANTHROPIC", server.base_url().c_str(), 1);
    return true;
  }();
  return server;
}

TEST(ChatWithStoredKey, SampleBookPromptAndToolsReachTheService) {
  testing::FixtureServer& server = service();
  const std::size_t before = server.requests().size();
  server.push(testing::stream_script(
      {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Steady."}})"),
       sse("message_stop", R"({"type":"message_stop"})")}));

  testing::TempDir dir;
  const stdfs::path book = dir.path() / "book";
  stdfs::create_directories(book / "chapters");
  std::ofstream(book / "project.json") << R"({"title":"The Salt Road","language":"","genre":"Fantasy",
    "target_word_count":90000,"logline":"A courier must cross the salt flats before the tide turns.",
    "structure":[{"type":"part","title":"Part One","children":[
      {"type":"chapter","title":"Arrival","file":"chapters/001-arrival.md","status":"revised",
       "synopsis":"Mira reaches the harbour."}]}]})";
  std::ofstream(book / "chapters" / "001-arrival.md") << "The tide was turning.";
  codex::CodexEntry mira;
  mira.id = "mira";
  mira.name = "Mira";
  mira.aliases = {"The Courier"};
  stdfs::create_directories(codex::codex_dir(book));
  std::ofstream(codex::codex_entry_path(book, "mira")) << codex::render_codex_entry(mira, "");

  test::FakeShell shell;
  std::atomic<bool> closed{false};
  app::App app{shell};
  app.close_confirmed = &closed;
  Reply stored = call(app, "set_api_key", R"({"provider":"anthropic","key":"sk-ant-stored"})");
  ASSERT_TRUE(stored.ok) << stored.value;

  const std::string question = "Is the pacing steady?";
  Reply r = call(app, "ai_chat",
                 "{\"projectPath\":" + json::quote(book.string()) + ",\"messages\":[{\"role\":\"user\",\"content\":" +
                     json::quote(question) + "}],\"provider\":\"anthropic\",\"model\":\"claude-test\"}");
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_TRUE(stream_closed(shell));
  EXPECT_EQ(shell.events.back().first, "ai-stream-end") << shell.events.back().second;

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), before + 1);
  requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant-stored");
  auto body = json::parse(requests[0].body);
  ASSERT_TRUE(body && body->is_object()) << requests[0].body;
  const json::Value::Array& system = body->find("system")->as_array();
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0].find("text")->as_string(), test::kSampleBookPrompt);
  const json::Value::Array& tools = body->find("tools")->as_array();
  ASSERT_EQ(tools.size(), 9u);
  ASSERT_EQ(models::ASSISTANT_TOOLS.size(), 9u);
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const models::ToolSpec& expected = models::ASSISTANT_TOOLS[i];
    EXPECT_EQ(tools[i].find("name")->as_string(), expected.name) << i;
    EXPECT_EQ(tools[i].find("description")->as_string(), expected.description) << i;
    json::Value schema = expected.schema();
    json::normalize_maps(schema);  // the request writes every object's keys in byte order
    EXPECT_EQ(json::write(*tools[i].find("input_schema")), json::write(schema)) << i;
  }
}

// A service whose 401 repeats the request's headers, and another stored key besides, puts
// no key on the chat's error line: each stands there as "[key]".
TEST(ChatWithStoredKey, AFailedReplyThatRepeatsTheKeysShowsNone) {
  testing::Script refused;
  refused.status = 401;
  refused.reason = "Unauthorized";
  refused.headers = {{"Content-Type", "text/plain"}};
  refused.echo_head = true;
  refused.pieces = {{std::chrono::milliseconds(0), "\r\nother keys: sk-openai-stored-41c9e0"}};
  testing::FixtureServer& server = service();
  const std::size_t before = server.requests().size();
  server.push(refused);

  testing::TempDir dir;
  const stdfs::path book = dir.path() / "book";
  stdfs::create_directories(book / "chapters");
  std::ofstream(book / "project.json") << R"({"title":"The Salt Road","structure":[]})";

  test::FakeShell shell;
  std::atomic<bool> closed{false};
  app::App app{shell};
  app.close_confirmed = &closed;
  ASSERT_TRUE(call(app, "set_api_key", R"({"provider":"anthropic","key":"sk-ant-echoed-5d2f7a"})").ok);
  ASSERT_TRUE(call(app, "set_api_key", R"({"provider":"openai","key":"sk-openai-stored-41c9e0"})").ok);

  Reply r = call(app, "ai_chat",
                 "{\"projectPath\":" + json::quote(book.string()) +
                     ",\"messages\":[{\"role\":\"user\",\"content\":\"Hello?\"}],\"provider\":\"anthropic\","
                     "\"model\":\"claude-test\"}");
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_TRUE(stream_closed(shell));
  ASSERT_EQ(server.requests().size(), before + 1);
  EXPECT_EQ(server.requests().back().header("x-api-key"), "sk-ant-echoed-5d2f7a");
  const auto& [name, payload] = shell.events.back();
  EXPECT_EQ(name, "ai-stream-error");
  EXPECT_NE(payload.find("anthropic api 401 Unauthorized: POST /v1/messages"), std::string::npos) << payload;
  EXPECT_NE(payload.find("x-api-key: [key]"), std::string::npos) << payload;
  EXPECT_NE(payload.find("other keys: [key]"), std::string::npos) << payload;
  for (const auto& [n, p] : shell.events) {
    EXPECT_EQ(p.find("sk-ant-echoed-5d2f7a"), std::string::npos) << n << " " << p;
    EXPECT_EQ(p.find("sk-openai-stored-41c9e0"), std::string::npos) << n << " " << p;
  }
}

}  // namespace
}  // namespace tamsel
