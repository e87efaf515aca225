// A chat asked of the book held open reads that book: the facts put before the request and
// the tools the model calls on the stream's thread, after the command returned and the
// book's handle it was given is gone, even once the book's path leads to another book.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "assistant/assistant.h"
#include "assistant/evidence.h"
#include "core/json.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"

namespace tamsel::assistant {
namespace {

namespace stdfs = std::filesystem;
using testing::FixtureServer;
using testing::stream_script;

// Frames one server-sent event. The empty line made by the final two newlines ends the event, so
// the returned strings can be joined or sent one after another as they are.
std::string sse(std::string_view event, std::string_view data) {
  return "event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n";
}

// Returns void because ASSERT_TRUE leaves the function with a bare return; a failure here ends
// this helper and not the test that called it.
void write_book(const stdfs::path& dir, const std::string& title, const std::string& text) {
  project::Project p;
  p.title = title;
  project::ChapterNode c;
  c.title = "One";
  c.file = "chapters/1.md";
  p.structure = {c};
  auto w = project::write_project(dir, p);
  ASSERT_TRUE(w) << w.error().display();
  stdfs::create_directories(dir / "chapters");
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next step opens the folder.
  std::ofstream(dir / "chapters/1.md", std::ios::binary) << text;
}

TEST(OpenBookChat, EvidenceAndToolsReadTheOpenedBookOnceItsPathLeadsToAnother) {
  testing::TempDir root;
  const stdfs::path mine = root.path() / "mine";
  const stdfs::path theirs = root.path() / "theirs";
  const stdfs::path moved = root.path() / "mine.moved";
  stdfs::create_directory(mine);
  stdfs::create_directory(theirs);
  write_book(mine, "Mine", "The amber lantern swung over the quay.\n");
  write_book(theirs, "Theirs", "The cobalt harbour slept under snow.\n");

  // An optional, so that the handle can be closed at a chosen moment further down, before the
  // stream runs.
  std::optional<fs::Folder> opened;
  {
    auto o = fs::Folder::open(mine);
    ASSERT_TRUE(o) << o.error().display();
    opened = std::move(*o);
  }
  // The rename must come first, as the link takes over the name it frees. From here the path
  // "mine" leads to the cobalt text, while the folder opened before still stands for the directory
  // with the amber one.
  stdfs::rename(mine, moved);
  stdfs::create_directory_symlink(theirs, mine);

  ChatServices services;
  services.api_key = [](std::string_view) { return std::optional<std::string>("k"); };
  services.prepare_evidence = prepare_veyra_evidence;
  std::optional<ChatServices::StreamStart> started;
  // Only keeps what the command would have started. The stream then runs when the test calls it,
  // after the handle is closed.
  services.start_stream = [&](ChatServices::StreamStart s) { started = std::move(s); };
  VeyraActiveContext context;
  context.activeFile = "chapters/1.md";
  context.activeTitle = "One";
  auto r = ai_chat(services, project::BookAt(*opened), mine.string(),
                   {ChatInMessage{"user", "What is the mood of this scene?", {}, {}}}, "anthropic", "m", context);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(started);
  ASSERT_FALSE(started->messages.empty());
  // The last message is the user's, with the evidence in it. Finding "cobalt" there would mean the
  // chapter was looked up through the path again.
  const std::string& sent = started->messages.back().content;
  EXPECT_NE(sent.find("amber lantern"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("cobalt"), std::string::npos) << sent;

  // The command has returned and the window's handle is closed: the stream has its own.
  opened.reset();
  // The first reply asks for two tools, at block indexes 0 and 1. Each one's arguments come as
  // JSON text inside partial_json, hence the doubly escaped quotes.
  FixtureServer server(stream_script(
      {sse("content_block_start",
           R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"tu","name":"read_chapter","input":{}}})"),
       sse("content_block_delta",
           R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"file\":\"chapters/1.md\"}"}})"),
       sse("content_block_start",
           R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu2","name":"search_book","input":{}}})"),
       sse("content_block_delta",
           R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"query\":\"lantern\"}"}})"),
       sse("message_stop", R"({"type":"message_stop"})")}));
  // Answers the request that carries the tool results; plain text without a tool call ends the
  // rounds.
  server.push(stream_script({sse("content_block_delta",
                                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Calm."}})"),
                             sse("message_stop", R"({"type":"message_stop"})")}));
  std::vector<std::string> results;
  ChatStreamEnv env;
  env.emit = [&](std::string_view event, json::Value payload) {
    if (event == "ai-stream-tool-result") results.push_back(json::write(payload));
  };
  ChatCancel cancel;
  env.cancel = &cancel;
  env.hosts.anthropic = server.base_url();
  run_chat_stream(env, std::move(*started));

  // Removes the link itself and not the book it leads to, which frees the name for the rename
  // back. Both are done before the ASSERT below, which could return early.
  stdfs::remove(mine);
  stdfs::rename(moved, mine);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[0].find("amber lantern"), std::string::npos) << results[0];
  EXPECT_EQ(results[0].find("cobalt"), std::string::npos) << results[0];
  // "lantern" stands once in the amber text and not at all in the cobalt one, so a count of 1
  // tells the two books apart.
  EXPECT_NE(results[1].find(R"("total_hits":1)"), std::string::npos) << results[1];
}

}  // namespace
}  // namespace tamsel::assistant
