/*
 * Runs whole chat streams against a scripted local HTTP server and compares the emitted events and
 * the requests sent with exact texts. The small builders make the service's event stream, the
 * fixture's run() plays one stream to its end on the calling thread, and the events gather in a
 * list shared by the runs of a test, which clears it between them. A fake clock can replace the
 * real one, so that batching by time is decided by the test. Tests that stop a stream do so from a
 * second thread, through the cancel object the fixture shares with the stream. The last test needs
 * no server and checks the line parser for local models alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "assistant/assistant.h"
#include "core/json.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"
#include "support/child_peak.h"
#include "support/fixture_server.h"

namespace tamsel::assistant {
namespace {

namespace stdfs = std::filesystem;
using testing::FixtureServer;
using testing::stream_script;

std::string sse(std::string_view event, std::string_view data) {
  return "event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n";
}
// Quotes the text as JSON, so it may hold quotes, line breaks or non-ASCII characters.
std::string text_delta(std::string_view t, int index = 0) {
  return sse("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                        R"(,"delta":{"type":"text_delta","text":)" + json::quote(t) + "}}");
}
// Opens a tool call with an empty input; the arguments follow through tool_args with the same
// index. The id and the name go in unescaped, so they must need no JSON escaping.
std::string tool_start(int index, std::string_view id, std::string_view name) {
  return sse("content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(index) +
                                        R"(,"content_block":{"type":"tool_use","id":")" + std::string(id) +
                                        R"(","name":")" + std::string(name) + R"(","input":{}}})");
}
// The part is a fragment of the arguments' JSON text and is itself sent as a JSON string. It need
// not be valid alone: {"file": and "../secret.txt"} become one object only when joined.
std::string tool_args(int index, std::string_view part) {
  return sse("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                        R"(,"delta":{"type":"input_json_delta","partial_json":)" + json::quote(part) + "}}");
}
const std::string kStop = sse("message_stop", R"({"type":"message_stop"})");

class StreamTest : public ::testing::Test {
 protected:
  // A book with a title and no chapters, which is why list_chapters answers "Salt" with an empty
  // list and each chapter name asked for is unknown.
  StreamTest() {
    std::ofstream(dir_.path() / "project.json") << R"({"title":"Salt","structure":[]})";
  }
  // Blocks until the stream is over, so anything that must happen during it has to be started on
  // another thread before the call. The chat id is "chat-1" in each run, which is the id the tests
  // cancel.
  void run(FixtureServer& server, std::string user = "hello") {
    ChatStreamEnv env;
    if (step_ms >= 0)
      env.now = [this] {
        // Steps before it answers: with a step of 41 the first reading is 41 ms and the second 82
        // ms. The clock is not set back between two runs of one test.
        clock_ += std::chrono::milliseconds(step_ms);
        return clock_;
      };
    env.emit = [this](std::string_view event, json::Value payload) {
      std::lock_guard lock(mutex_);
      // Name and payload become one string, so a single comparison covers both, along with the
      // order of the payload's fields.
      events.push_back(std::string(event) + " " + json::write(payload));
    };
    env.cancel = &cancel;
    env.hosts.anthropic = server.base_url();
    ChatServices::StreamStart s;
    s.id = "chat-1";
    s.project_path = dir_.path().string();
    s.folder = std::make_shared<const fs::Folder>(tamsel::testing::book_folder(dir_.path()));
    s.system_prompt = "sys";
    s.messages = {{"user", std::move(user), {}, std::nullopt}};
    s.provider = "anthropic";
    s.model = "m";
    s.api_key = "k";
    run_chat_stream(env, std::move(s));
  }
  std::vector<std::string> chunks() {
    std::vector<std::string> out;
    // 16 is the length of "ai-stream-chunk " with its space; what follows is the JSON payload.
    for (const std::string& e : events)
      if (e.starts_with("ai-stream-chunk ")) out.push_back(json::parse(e.substr(16))->find("delta")->as_string());
    return out;
  }
  int step_ms = -1;  // the fake clock's step per reading; -1 for the real clock
  std::chrono::steady_clock::time_point clock_{};
  testing::TempDir dir_;
  ChatCancel cancel;
  std::mutex mutex_;
  std::vector<std::string> events;
};

TEST_F(StreamTest, ToolRoundThenAnswer) {
  // The first call gets an empty argument text, the second one its arguments in two fragments. The
  // events below must show "{}" for the one and the joined object for the other.
  FixtureServer server(stream_script({tool_start(0, "tu_1", "list_chapters"), tool_args(0, ""), tool_start(1, "tu_2", "read_chapter"),
                                      tool_args(1, R"({"file":)"), tool_args(1, R"("../secret.txt"})"), kStop}));
  server.push(stream_script({text_delta("Done."), kStop}));
  run(server);
  // Two pairs of call and result, one chunk and the end.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], R"(ai-stream-tool-call {"id":"chat-1","call_id":"tu_1","name":"list_chapters","arguments":"{}"})");
  EXPECT_EQ(events[1],
            R"(ai-stream-tool-result {"id":"chat-1","call_id":"tu_1","output":{"author":"","chapters":[],"description":"","title":"Salt"}})");
  EXPECT_EQ(events[2],
            R"(ai-stream-tool-call {"id":"chat-1","call_id":"tu_2","name":"read_chapter","arguments":"{\"file\":\"../secret.txt\"}"})");
  // A tool that fails does not end the stream: its error is the call's output, goes back to the
  // model, and the answer follows.
  EXPECT_EQ(events[3],
            R"(ai-stream-tool-result {"id":"chat-1","call_id":"tu_2","output":{"error":"chapter not found: ../secret.txt"}})");
  EXPECT_EQ(events[4], R"(ai-stream-chunk {"id":"chat-1","delta":"Done."})");
  EXPECT_EQ(events[5], R"(ai-stream-end {"id":"chat-1"})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto body = json::parse(requests[1].body);
  ASSERT_TRUE(body);
  const json::Value* tools = body->find("tools");
  ASSERT_TRUE(tools && tools->is_array());
  ASSERT_EQ(tools->as_array().size(), models::ASSISTANT_TOOLS.size());
  // The tools must be offered in the order of the table, as the names are compared index by index.
  for (std::size_t i = 0; i < models::ASSISTANT_TOOLS.size(); ++i)
    EXPECT_EQ(tools->as_array()[i].find("name")->as_string(), models::ASSISTANT_TOOLS[i].name);
  EXPECT_NE(requests[0].body.find(R"("text":"sys","type":"text")"), std::string::npos) << requests[0].body;
  const json::Value::Array& msgs = body->find("messages")->as_array();
  // The user's question, the assistant's turn with its tool calls, and the turn with their
  // results.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_NE(json::write(msgs[1]).find(R"("id":"tu_2")"), std::string::npos);
  int uses = 0;
  // Counts by type, so another kind of block in the assistant's turn would not upset the result.
  for (const json::Value& block : msgs[1].find("content")->as_array())
    uses += block.find("type")->as_string() == "tool_use";
  EXPECT_EQ(uses, 2);
  // Both calls' results go back in one user turn, in call order.
  EXPECT_EQ(msgs[2].find("role")->as_string(), "user");
  const json::Value::Array& results = msgs[2].find("content")->as_array();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].find("type")->as_string(), "tool_result");
  EXPECT_EQ(results[0].find("tool_use_id")->as_string(), "tu_1");
  EXPECT_EQ(results[1].find("tool_use_id")->as_string(), "tu_2");
  // The tool's output travels as JSON text within a JSON string, so its quotes are found with a
  // backslash before them.
  EXPECT_NE(json::write(msgs[2]).find(R"(\"error\":\"chapter not found: ../secret.txt\")"),
            std::string::npos)
      << json::write(msgs[2]);
  EXPECT_FALSE(is_chat_cancelled(cancel, "chat-1"));
}

TEST_F(StreamTest, RoundLimitAndCancelBeforeFirstRound) {
  // The one script answers each request, so the model asks for a tool in round after round. Eight
  // requests are sent, and then an error closes the stream in place of the usual end event.
  FixtureServer server(stream_script({tool_start(0, "tu", "list_chapters"), kStop}));
  run(server);
  EXPECT_EQ(server.requests().size(), 8u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"x(ai-stream-error {"id":"chat-1","message":"tool-call round limit reached (8 rounds)"})x");
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("ai-stream-end"); }), 0);

  events.clear();
  FixtureServer other(stream_script({text_delta("x"), kStop}));
  // The mark is set before the stream exists. The run must notice it before it sends a request,
  // and close with a plain end event, not an error.
  cancel_chat(cancel, "chat-1");
  run(other);
  EXPECT_EQ(events, std::vector<std::string>{R"(ai-stream-end {"id":"chat-1"})"});
  EXPECT_EQ(other.requests().size(), 0u);
  // The stream takes its own mark away when it ends; one left behind would stop the next stream of
  // the same chat before it began.
  EXPECT_FALSE(is_chat_cancelled(cancel, "chat-1"));
}

// With evidence in the user's message, an answer that denies having access is thrown away and
// asked for again. The denial is recognised despite capitals, a double space and a split over two
// deltas. None of the rejected text reaches the events, and the second answer's two deltas come
// out as one chunk.
TEST_F(StreamTest, EvidenceAnswerIsOneChunkAndIsRepairedOnce) {
  FixtureServer server(stream_script({text_delta("I DON'T have  access"), text_delta(" to it."), kStop}));
  server.push(stream_script({text_delta("Fixed "), text_delta("answer."), kStop}));
  run(server, "<tamsel_evidence>\nx\n</tamsel_evidence>\n\nq");
  EXPECT_EQ(events, (std::vector<std::string>{R"(ai-stream-chunk {"id":"chat-1","delta":"Fixed answer."})",
                                              R"(ai-stream-end {"id":"chat-1"})"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto body = json::parse(requests[1].body);
  // The repair instruction goes at the end of the conversation, in the last message of the second
  // request.
  const std::string last = json::write(body->find("messages")->as_array().back());
  EXPECT_NE(last.find("</tamsel_repair_instruction>"), std::string::npos) << last;
}

// The denial is matched with the straight apostrophe. The same words with U+2019 pass unchanged,
// so there is no second request.
TEST_F(StreamTest, CurlyApostropheIsNoDenial) {
  FixtureServer server(stream_script({text_delta("I don\u2019t have access"), kStop}));
  run(server, "<tamsel_evidence>\nx\n</tamsel_evidence>\n\nq");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"ai-stream-chunk {\"id\":\"chat-1\",\"delta\":\"I don\u2019t have access\"}",
                                              R"(ai-stream-end {"id":"chat-1"})"}));
}

TEST_F(StreamTest, ErrorsAreDisplayTexts) {
  FixtureServer server(stream_script({sse("error", R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})")}));
  run(server);
  // The error is the closing event; no end event follows it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with(R"(ai-stream-error {"id":"chat-1","message":"api error: )")) << events[0];
}

TEST_F(StreamTest, FastDeltasAreBatchedSlowOnesLeaveOneEach) {
  std::vector<std::string> pieces;
  // With the clock still, only size cuts the text. Of these 200 bytes, held text of 60 is kept and
  // of 70 is sent, which gives chunks of 70, 70 and 60, the last one sent when the stream ends.
  for (int i = 0; i < 20; ++i) pieces.push_back(text_delta("0123456789"));
  pieces.push_back(kStop);
  FixtureServer server(stream_script(pieces));
  step_ms = 0;
  run(server);
  auto c = chunks();
  EXPECT_EQ(c.size(), 3u);
  ASSERT_FALSE(c.empty());
  for (std::size_t i = 0; i + 1 < c.size(); ++i) EXPECT_EQ(c[i].size(), 70u);
  EXPECT_EQ(c.back().size(), 60u);

  events.clear();
  FixtureServer slow(stream_script({text_delta("a"), text_delta("b"), text_delta("c"), kStop}));
  // Now time alone decides: each reading moves the clock by 41 ms, so a single byte is already
  // sent on its own.
  step_ms = 41;
  run(slow);
  EXPECT_EQ(chunks(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(StreamTest, CharacterSplitAcrossWritesArrivesWhole) {
  std::string bytes = text_delta("caf\xc3\xa9");
  // The cut falls between the two bytes of "é". This relies on json::quote leaving non-ASCII bytes
  // as they are: without a match, cut would be npos and substr would throw.
  const std::size_t cut = bytes.find("\xa9");
  FixtureServer server(stream_script({bytes.substr(0, cut), bytes.substr(cut), kStop}, std::chrono::milliseconds(20)));
  step_ms = 0;
  run(server);
  EXPECT_EQ(chunks(), std::vector<std::string>{"caf\xc3\xa9"});
}

TEST_F(StreamTest, CancelWhileStreamingSendsPendingTextThenEnd) {
  // The pieces are 1.5 seconds apart and the clock stands still, so "partial" is held until the
  // stop and then sent before the end event. " more" must not appear.
  FixtureServer server(stream_script({text_delta("partial"), text_delta(" more"), kStop}, std::chrono::milliseconds(1500)));
  step_ms = 0;
  // Cancel once the first piece is on its way and well before the second, also on a loaded machine.
  std::thread stopper([this, &server] {
    server.wait_for_requests(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    cancel_chat(cancel, "chat-1");
  });
  run(server);
  // Joined before the checks; destroying a thread that is still joinable would end the program.
  stopper.join();
  EXPECT_EQ(events, (std::vector<std::string>{R"(ai-stream-chunk {"id":"chat-1","delta":"partial"})",
                                              R"(ai-stream-end {"id":"chat-1"})"}));
  EXPECT_FALSE(is_chat_cancelled(cancel, "chat-1"));
}

// A stop has to break off a read on which nothing arrives, both in the middle of the body and
// while the reply's head is still awaited.
TEST_F(StreamTest, StopWhileTheServerIsSilentEndsAtOnceAndKeepsThePartialText) {
  struct Case {
    std::string name;
    testing::Script script;
    std::vector<std::string> expected;
  };
  testing::Script after_text = stream_script({text_delta("partial")});
  after_text.silent_after_pieces = true;
  testing::Script before_head;
  before_head.silent_before_head = true;
  const std::vector<Case> cases{
      {"silent after some text", after_text,
       {R"(ai-stream-chunk {"id":"chat-1","delta":"partial"})", R"(ai-stream-end {"id":"chat-1"})"}},
      {"silent before the head", before_head, {R"(ai-stream-end {"id":"chat-1"})"}},
  };
  step_ms = 0;  // the clock stands still: the text stays held until the stop
  for (const Case& c : cases) {
    events.clear();
    FixtureServer server(c.script);
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
      server.wait_for_requests(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stopped_at = std::chrono::steady_clock::now();
      cancel_chat(cancel, "chat-1");
    });
    run(server);
    // Taken before the join, so the time counts the stream's return alone. stopped_at is written
    // by the other thread and may be read only after the join.
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_EQ(events, c.expected) << c.name;
    EXPECT_LT(ended - stopped_at, std::chrono::seconds(1)) << c.name;
    // Both cases share one cancel object and one chat id; a mark left by the first would end the
    // second before it sent its request.
    EXPECT_FALSE(is_chat_cancelled(cancel, "chat-1")) << c.name;
  }
}

// Each repeated piece is a complete event of about 16 kB, so it is the reply as a whole that grows
// too large: a little over a thousand pieces reach 16 MiB.
TEST_F(StreamTest, AnAnswerThatNeverEndsStopsAtTheCapUnderOneGiB) {
  testing::Script endless = stream_script({});
  endless.endless = text_delta(std::string(16000, 'a'));
  FixtureServer server(endless);
  // Run in a child so that the peak belongs to this stream and not to earlier tests. What the
  // child puts into events stays there, so the last event is handed back as text.
  auto outcome = testing::run_in_child([&] {
    run(server);
    return events.empty() ? std::string() : events.back();
  });
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.text, R"(ai-stream-error {"id":"chat-1","message":"http: reply larger than 16 MiB"})");
  // The peak is in KiB, and 2^20 KiB are 1 GiB.
  EXPECT_LT(outcome.peak_kib, uint64_t{1} << 20);
  std::printf("[ peak ] never-ending chat answer: %llu KiB\n", static_cast<unsigned long long>(outcome.peak_kib));
}

TEST(LocalToolStream, Lines) {
  using E = models::ChatStreamEvent;
  // The calls are told apart by index: both fragments have index 0 and so share the key
  // "local-tool-0". A late id makes a second start event with an empty name, which leaves the
  // reader to merge the two. Argument text is passed on piece by piece.
  auto a = parse_local_tool_stream_line(
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"list_chapters","arguments":"{"}},{"index":0,"id":"x","function":{"arguments":"}"}}]}}]})");
  EXPECT_EQ(a, (std::vector<E>{E::tool_call_start("local-tool-0", "", "list_chapters"), E::tool_call_args("local-tool-0", "{"),
                               E::tool_call_start("local-tool-0", "x", ""), E::tool_call_args("local-tool-0", "}")}));
  // The mere presence of "error" counts, even when it is null, and then a default text is used. A
  // message that is present but empty is kept as it is.
  EXPECT_EQ(parse_local_tool_stream_line(R"({"error": null})"), std::vector<E>{E::error("local Gemma stream error")});
  EXPECT_EQ(parse_local_tool_stream_line(R"({"error": {"message": ""}})"), std::vector<E>{E::error("")});
  EXPECT_EQ(parse_local_tool_stream_line("[DONE]"), std::vector<E>{E::done()});
  // A line that is no JSON, or one without choices, gives no events and is no error.
  EXPECT_TRUE(parse_local_tool_stream_line("nope").empty());
  EXPECT_TRUE(parse_local_tool_stream_line(R"({"choices":[]})").empty());
  // One line can give two events; the text must come before the end.
  EXPECT_EQ(parse_local_tool_stream_line(R"({"choices":[{"delta":{"content":"hi"},"finish_reason":"stop"}]})"),
            (std::vector<E>{E::text_delta("hi"), E::done()}));
}

}  // namespace
}  // namespace tamsel::assistant
