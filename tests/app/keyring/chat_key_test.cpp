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
#include "project/temp_dir.h"
#include "support/fixture_server.h"

namespace tamsel {
namespace {

namespace stdfs = std::filesystem;

using Reply = test::BridgeReply;

Reply call(app::App& app, std::string_view name, const std::string& args_json) {
  return test::call_bridge(app, name, args_json, std::chrono::seconds(20));
}

std::string sse(std::string_view event, std::string_view data) {
  return "event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n";
}

TEST(ChatWithStoredKey, SampleBookPromptAndToolsReachTheService) {
  testing::FixtureServer server(testing::stream_script(
      {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Steady."}})"),
       sse("message_stop", R"({"type":"message_stop"})")}));
  ::setenv("TAMSEL_API_BASE_ANTHROPIC", server.base_url().c_str(), 1);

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
  ASSERT_TRUE(shell.wait_for([&] {
    for (auto& e : shell.events)
      if (e.first == "ai-stream-end" || e.first == "ai-stream-error") return true;
    return false;
  }, 20000));
  EXPECT_EQ(shell.events.back().first, "ai-stream-end") << shell.events.back().second;

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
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

}  // namespace
}  // namespace tamsel
