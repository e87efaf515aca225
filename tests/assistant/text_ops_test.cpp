/*
 * Checks the text operations on a passage, from the prompt and sampling values to the events that
 * carry the reply. A call to ai_command hands back an id, while its stream runs on in a task group
 * and reports through an emit function. The tests therefore wait on an event recorder before they
 * compare, and the recorder has to outlive the task group. A scripted server plays the service,
 * with a clock that the test can step to make batching predictable. Further tests cover the filter
 * that removes a local model's thought block, and a run through the local runtime.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <condition_variable>
#include <mutex>

#include "assistant/text_ops.h"
#include "core/task_group.h"
#include "core/json.h"
#include "local_ai/runtime_fixture.h"
#include "support/fixture_server.h"

namespace tamsel::assistant {
namespace {

using testing::FixtureServer;
using testing::Piece;
using testing::Script;
using testing::stream_script;
using namespace std::chrono_literals;

// Returns a complete event with its closing empty line, so several can be joined into one network
// write or cut in the middle at will.
std::string delta(std::string_view t) {
  return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
         "\"text_delta\",\"text\":" +
         json::quote(t) + "}}\n\n";
}
const std::string kStop = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
// The local server's form has no event line, only data.
std::string local_piece(std::string_view t) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + json::quote(t) + "}}]}\n\n";
}

// Records the events and waits for the stream's closing one.
class Events {
 public:
  // The function holds a plain pointer to this object and is called on the streams' threads, so
  // the object has to stay alive until they have been joined.
  EmitFn emit() {
    return [this](std::string_view event, json::Value payload) {
      std::lock_guard l(m_);
      list_.emplace_back(std::string(event), std::move(payload));
      cv_.notify_all();
    };
  }
  // The time limit turns a stream that never closes into a failed check and not a test that hangs.
  bool wait_closed(std::chrono::milliseconds timeout = 5000ms) { return wait_closed_count(1, timeout); }
  // Waits until `n` streams have sent their closing event.
  bool wait_closed_count(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] {
      // Counted anew at each wake-up from the whole list, so streams that closed before the wait
      // began count as well.
      std::size_t closed = 0;
      for (auto& [e, _] : list_)
        if (e == "ai-stream-end" || e == "ai-stream-error") ++closed;
      return closed >= n;
    });
  }
  // Waits until `n` events have come.
  bool wait_size(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] { return list_.size() >= n; });
  }
  std::vector<std::string> chunks() {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (auto& [e, p] : list_)
      if (e == "ai-stream-chunk") out.push_back(p.find("delta")->as_string());
    return out;
  }
  std::vector<std::string> names() {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (auto& [e, _] : list_) out.push_back(e);
    return out;
  }
  std::vector<std::pair<std::string, json::Value>> all() {
    std::lock_guard l(m_);
    // A copy made under the lock, so the caller can go through it while a stream is still adding
    // events.
    return list_;
  }
  std::size_t size() {
    std::lock_guard l(m_);
    return list_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // In order of arrival; the events of streams that run side by side may be mixed. Guarded by m_,
  // as are all reads above.
  std::vector<std::pair<std::string, json::Value>> list_;
};

// For checks on the text alone, where the places at which it was cut into chunks do not matter.
std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s;
  return out;
}

// Whether any string inside the value equals `text`.
bool holds_string(const json::Value& v, std::string_view text) {
  // Compares the whole string, not a part of it, so a prompt with anything added before or after
  // it is not found.
  if (v.is_string()) return v.as_string() == text;
  if (v.is_array()) {
    for (const json::Value& e : v.as_array())
      if (holds_string(e, text)) return true;
  }
  if (v.is_object()) {
    // Only the values are searched; a key that equals the text does not count.
    for (const auto& [k, e] : v.as_object())
      if (holds_string(e, text)) return true;
  }
  return false;
}

class TextOpsTest : public ::testing::Test {
 protected:
  CommandServices services(const FixtureServer& server, Events* sink = nullptr) {
    CommandServices s;
    // Reads key when it is called, not when the services are made, so a test may still change or
    // clear it in between. An empty key means none is stored, while one of blanks is handed on as
    // it is.
    s.api_key = [this](std::string_view provider) -> std::optional<std::string> {
      if (provider == "gemma_local" || key.empty()) return std::nullopt;
      return key;
    };
    // A test that passes its own sink keeps its events apart from the fixture's list, where
    // earlier closing events would satisfy the wait too soon.
    s.emit = (sink ? *sink : events).emit();
    s.tasks = &tasks;
    s.hosts.anthropic = server.base_url();
    return s;
  }
  // A returned id means only that the operation was started; the reply arrives later through
  // events, so callers wait there.
  AppResult<std::string> run(const FixtureServer& server, const std::string& command = "expand",
                             const std::optional<std::string>& context = std::nullopt,
                             const std::string& provider = "anthropic") {
    return ai_command(services(server), command, "The door.", context, provider, "claude-x");
  }
  std::string key = "sk-test";
  Events events;
  // The streams' owner, declared last: joined before the events they write into go.
  core::TaskGroup tasks;
};

TEST_F(TextOpsTest, PromptsAndTables) {
  const std::string longer =
      "Task:\n" + std::string(command_instruction("rephrase")) +
      "\n\nOnly transform the passage between <passage> tags. Use the context only for continuity, word sense, local "
      "voice, and placement.\n\n<passage>\nline one\nline two\n</passage>\n\n<context>\n   \n</context>";
  // A context of blanks is not an empty one: it selects the long form and is written out
  // unchanged. An empty string counts as no context, like nullopt, and gives the short form.
  EXPECT_EQ(build_command_prompt("rephrase", "line one\nline two", std::string("   ")), longer);
  const std::string shorter = "Task:\n" + std::string(FALLBACK_INSTRUCTION) + "\n\n<passage>\nx\n</passage>";
  // Names are matched with their case, so "Expand" is unknown and takes the fallback instruction.
  EXPECT_EQ(build_command_prompt("Expand", "x", std::nullopt), shorter);
  EXPECT_EQ(build_command_prompt("Expand", "x", std::string()), shorter);
  // Pins the length, so that an edit to the system prompt does not go unnoticed.
  EXPECT_EQ(COMMAND_SYSTEM_PROMPT.size(), 322u);
  EXPECT_TRUE(command_instruction("expand").starts_with("Expand the passage by about 40-70%"));
  EXPECT_TRUE(command_instruction("fix_dialogue").starts_with("Polish the dialogue"));

  struct Row {
    std::string command;
    float temperature, top_p;
    uint16_t max_tokens, top_k;
  };
  // The last row shows the values for an unknown name: 0.8, 0.92, 512 tokens and a top_k of 50.
  for (const Row& r : std::vector<Row>{{"expand", 0.9f, 0.95f, 900, 64},   {"continue", 0.9f, 0.95f, 900, 64},
                                       {"compress", 0.8f, 0.92f, 700, 50}, {"summarize", 0.7f, 0.9f, 280, 40},
                                       {"synonyms", 0.45f, 0.9f, 80, 40},  {"Expand", 0.8f, 0.92f, 512, 50}}) {
    const models::LocalSampling s = command_sampling(r.command);
    // Exact comparison is meant: both sides are floats set to the table's value and not
    // calculated.
    EXPECT_EQ(s.temperature, r.temperature) << r.command;
    EXPECT_EQ(s.top_p, r.top_p) << r.command;
    EXPECT_EQ(s.max_tokens, r.max_tokens) << r.command;
    EXPECT_EQ(s.top_k, r.top_k) << r.command;
    EXPECT_FALSE(s.schema) << r.command;
  }
}

TEST_F(TextOpsTest, IdsKeysAndBodies) {
  FixtureServer server(stream_script({delta("ok") + kStop}));
  // A key of blanks is found by the lookup but refused as missing, before any event or request.
  key = "   ";
  auto missing = run(server);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "invalid argument: missing api key");
  key = "sk-test";
  // The lookup does give a key for "foo", so the refusal is about the provider and not about the
  // key.
  auto unknown = ai_command(services(server), "expand", "x", std::nullopt, "foo", "m");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "invalid argument: unknown provider: foo");
  EXPECT_EQ(events.size(), 0u);
  EXPECT_EQ(server.requests().size(), 0u);

  // Read after the refused calls, so it makes no difference whether they used up numbers. The next
  // three ids must end in n, n + 1 and n + 2.
  const uint64_t n = COMMAND_ID_COUNTER.load();
  const std::vector<std::optional<std::string>> contexts = {std::string("Before."), std::nullopt, std::string("   ")};
  const std::vector<std::string> commands = {"rephrase", "Expand", "compress"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto id = run(server, commands[i], contexts[i]);
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_TRUE(id->starts_with("ai-")) << *id;
    EXPECT_TRUE(id->ends_with("-" + std::to_string(n + i))) << *id;
    // The id can be back before the server has listed the request, and the index below needs it to
    // be there. Waiting in each pass also keeps the requests in the order of the commands.
    ASSERT_TRUE(server.wait_for_requests(i + 1));
    auto body = json::parse(server.requests()[i].body);
    ASSERT_TRUE(body);
    // The prompt has to be one whole string in the body, equal to what the builder returns for the
    // same arguments.
    EXPECT_TRUE(holds_string(*body, build_command_prompt(commands[i], "The door.", contexts[i]))) << server.requests()[i].body;
    EXPECT_TRUE(holds_string(*body, COMMAND_SYSTEM_PROMPT));
  }
  // "Expand" is no operation name: the fallback instruction, the short form.
  EXPECT_NE(server.requests()[1].body.find(json::quote(std::string(FALLBACK_INSTRUCTION)).substr(1, 40)), std::string::npos);
  // The three streams run on threads of their own that write into this test's events:
  // they have ended before the test's objects go.
  EXPECT_TRUE(events.wait_closed_count(3));
}

std::function<std::chrono::steady_clock::time_point()> stepping_clock(std::chrono::milliseconds step);

// A stream whose service sends one piece and then nothing, ever: stopping its owner ends
// the read at once, the stream sends nothing more (no end, no error, also once the service
// has gone), and no thread of it is left.
TEST_F(TextOpsTest, AStoppedOwnerEndsAStreamThatWaitsOnTheNetworkAndLeavesNoWriter) {
  {
    Script script = stream_script({delta("first")});
    // Keeps the connection open without sending more, so neither an end of the reply nor a network
    // error can finish the stream before the stop does.
    script.silent_after_pieces = true;
    FixtureServer server(script);
    CommandServices s = services(server);
    s.now = stepping_clock(100ms);  // every piece is sent on as it comes
    ASSERT_TRUE(ai_command(s, "expand", "The door.", std::nullopt, "anthropic", "claude-x"));
    // Without this wait the stop could come before the first piece was passed on, and the chunk
    // expected below would be missing.
    ASSERT_TRUE(events.wait_size(1));
    EXPECT_EQ(tasks.running(), 1u);
    EXPECT_EQ(tasks.stop_and_join(5000ms), 0u);
    EXPECT_EQ(tasks.running(), 0u);
  }
  // The service is gone as well: a reader still alive would now see its connection close.
  EXPECT_EQ(events.names(), std::vector<std::string>{"ai-stream-chunk"});
  EXPECT_EQ(events.chunks(), std::vector<std::string>{"first"});
  // The owner serves again: the next stream runs to its end.
  FixtureServer server(stream_script({delta("again") + kStop}));
  ASSERT_TRUE(run(server));
  // The stopped stream sent no closing event, so the one waited for here can only be the new
  // stream's.
  ASSERT_TRUE(events.wait_closed());
  EXPECT_EQ(events.names().back(), "ai-stream-end");
}

// Without a task group nothing is sent and the operation says why.
TEST_F(TextOpsTest, WithoutATaskGroupNothingIsSent) {
  FixtureServer server(stream_script({delta("ok") + kStop}));
  CommandServices s = services(server);
  // The refusal has to come before the request goes out: a reply without an owner for its stream
  // could not be read to its end.
  s.tasks = nullptr;
  auto r = ai_command(s, "expand", "x", std::nullopt, "anthropic", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(events.size(), 0u);
}

// A clock that moves on by `step` at every reading, so batching never hangs on real gaps.
std::function<std::chrono::steady_clock::time_point()> stepping_clock(std::chrono::milliseconds step) {
  // Shared, because copying a std::function copies what it captures; with a plain counter each
  // copy would run its own clock. Atomic, because the stream reads it on another thread.
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  return [ticks, step] {
    // fetch_add gives the value before the step, so the readings are 0, step, 2 * step and so on.
    // A step of 0 stops the clock.
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ticks->fetch_add(step.count())));
  };
}

TEST_F(TextOpsTest, Batching) {
  {
    // Ten 10-byte deltas while the clock stands still: cut by size alone, at most three chunks.
    std::string write;
    // Nine letters and a digit make 10 bytes, so 100 in all, sent in a single write.
    for (int i = 0; i < 10; ++i) write += delta("abcdefghi" + std::to_string(i));
    FixtureServer server(stream_script({write + kStop}));
    CommandServices s = services(server);
    s.now = stepping_clock(0ms);
    ASSERT_TRUE(ai_command(s, "expand", "The door.", std::nullopt, "anthropic", "claude-x"));
    ASSERT_TRUE(events.wait_closed());
    EXPECT_LE(events.chunks().size(), 3u);
    // However the text was cut, nothing of it may be lost or sent twice.
    EXPECT_EQ(join(events.chunks()).size(), 100u);
    EXPECT_EQ(events.names().back(), "ai-stream-end");
  }
  {
    // Three deltas 150 ms apart by the clock: three chunks, even when they arrive in one write.
    Events spaced;
    FixtureServer server(stream_script({delta("one ") + delta("two ") + delta("three") + kStop}));
    CommandServices s = services(server, &spaced);
    // The step lies between two readings and not between two arrivals, so the single write does
    // not matter: each delta finds enough time gone and is sent alone.
    s.now = stepping_clock(150ms);
    ASSERT_TRUE(ai_command(s, "expand", "x", std::nullopt, "anthropic", "m"));
    ASSERT_TRUE(spaced.wait_closed());
    EXPECT_EQ(spaced.chunks(), (std::vector<std::string>{"one ", "two ", "three"}));
  }
  {
    // A character split across two writes arrives whole.
    Events split;
    const std::string d = delta("é!");
    // "é" takes two bytes in UTF-8, and one past its start lies between them. Decoding each write
    // for itself would damage the character.
    const std::size_t cut = d.find("é") + 1;
    FixtureServer server(stream_script({d.substr(0, cut), d.substr(cut) + kStop}, 20ms));
    ASSERT_TRUE(ai_command(services(server, &split), "expand", "x", std::nullopt, "anthropic", "m"));
    ASSERT_TRUE(split.wait_closed());
    EXPECT_EQ(join(split.chunks()), "é!");
  }
}

TEST_F(TextOpsTest, Failures) {
  {
    // An error event after 30 bytes: one chunk of them, then the parser's bare message.
    const std::string error_data = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    // A single delta, so it makes one chunk. It must come out before the error event, as the text
    // the service had already sent is kept.
    FixtureServer server(stream_script({delta(std::string(30, 'x')) + "event: error\ndata: " + error_data + "\n\n"}));
    ASSERT_TRUE(run(server));
    ASSERT_TRUE(events.wait_closed());
    // The expected text comes from the provider's own parser, so the check is that the stream
    // passes it on unchanged, whatever its wording. The ASSERT below rules out two empty texts
    // matching.
    const std::string expected = models::AnthropicProvider().parse_stream_line("error", error_data).text;
    ASSERT_FALSE(expected.empty());
    auto all = events.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, "ai-stream-chunk");
    EXPECT_EQ(all[0].second.find("delta")->as_string(), std::string(30, 'x'));
    EXPECT_EQ(all[1].first, "ai-stream-error");
    EXPECT_EQ(all[1].second.find("message")->as_string(), expected);
  }
  struct Case {
    int status;
    std::string reason, event;
  };
  // The reason is taken from the known status codes and not from the server's line: 599 gives
  // "<unknown status code>" although the server said "Whatever". The body follows after the colon.
  for (const Case& c : std::vector<Case>{{429, "Too Many Requests", "anthropic api 429 Too Many Requests: slow down"},
                                         {599, "Whatever", "anthropic api 599 <unknown status code>: slow down"}}) {
    Events fresh;
    CommandServices s;
    Script script;
    script.status = c.status;
    script.reason = c.reason;
    script.headers = {{"Content-Type", "text/plain"}};
    script.pieces = {Piece{0ms, "slow down"}};
    FixtureServer server(script);
    s.api_key = [](std::string_view) { return std::optional<std::string>("k"); };
    s.emit = fresh.emit();
    s.tasks = &tasks;
    s.hosts.anthropic = server.base_url();
    auto r = ai_command(s, "expand", "x", std::nullopt, "anthropic", "m");
    ASSERT_FALSE(r);
    // The failure is told twice: as the returned error with the prefix "api error: ", and as an
    // event with the bare text.
    EXPECT_EQ(r.error().display(), "api error: " + c.event);
    auto all = fresh.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "ai-stream-error");
    EXPECT_EQ(all[0].second.find("message")->as_string(), c.event);
    // The call returned no id, yet its event carries one.
    EXPECT_TRUE(all[0].second.find("id")->as_string().starts_with("ai-"));
  }
  {
    // A body that breaks off: the client's own text, without the error's prefix, and the
    // held text is lost.
    Events fresh;
    Script script = stream_script({delta("held")});
    // A chunked body has a closing chunk, so a connection that ends before it can be told from a
    // reply that is complete.
    script.chunked = true;
    script.close_early = true;
    FixtureServer server(script);
    CommandServices s = services(server, &fresh);
    ASSERT_TRUE(ai_command(s, "expand", "x", std::nullopt, "anthropic", "m"));
    ASSERT_TRUE(fresh.wait_closed());
    auto all = fresh.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "ai-stream-error");
    const std::string message = all[0].second.find("message")->as_string();
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(message.starts_with("http error")) << message;
  }
  {
    // Nothing listens: the send fails without an event.
    Events fresh;
    CommandServices s;
    s.api_key = [](std::string_view) { return std::optional<std::string>("k"); };
    s.emit = fresh.emit();
    s.tasks = &tasks;
    // The port has no listener, so there is no reply at all. Unlike the refused status above, this
    // is reported by the returned error alone, with no event.
    s.hosts.anthropic = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    auto r = ai_command(s, "expand", "x", std::nullopt, "anthropic", "m");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("http")) << r.error().display();
    EXPECT_EQ(fresh.size(), 0u);
  }
}

// The filter holds back text as long as it could still become the start marker, drops the block up
// to its end marker, and then lets everything through. Each push is checked by itself, so text
// that comes out too early or too late fails as well.
TEST(ThoughtFilter, Cases) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> out;  // per piece
    std::string end;
  };
  // "<|chann" is held as a possible marker; the X breaks it, and all of "<|channX rest" comes out
  // at once. A bare start marker is given back at the end, but one followed by more text is
  // dropped with its unclosed thought. <channel|> ends the block even when <|channel|> stands
  // before it in the same push, though the latter works alone. Only the first block is removed.
  const std::vector<Case> cases = {
      {"marker split, then the end marker and a word",
       {"<|chan", "nel>thought", " pondering", "<channel|>Hello"},
       {"", "", "", "Hello"},
       ""},
      {"a prefix broken at the eighth byte", {"<|chann", "X rest"}, {"", "<|channX rest"}, ""},
      {"exactly the start marker, then the end", {"<|channel>thought"}, {""}, "<|channel>thought"},
      {"a thought that never closes", {"<|channel>thought", " and on"}, {"", ""}, ""},
      {"the first end marker is <channel|>",
       {"<|channel>thought a <|channel|> b <channel|>after"},
       {"after"},
       ""},
      {"the other end marker alone", {"<|channel>thought x<|channel|>ok"}, {"ok"}, ""},
      {"a second thought block passes", {"<|channel>thought x<channel|>", "<|channel>thought y"}, {"", "<|channel>thought y"}, ""},
      {"plain text", {"Hi", " there"}, {"Hi", " there"}, ""},
  };
  for (const Case& c : cases) {
    ThoughtFilter f;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(f.push(c.pieces[i]), c.out[i]) << c.name << " #" << i;
    // Gives back what is still held once no more text can come.
    EXPECT_EQ(f.finish(), c.end) << c.name;
  }
}

TEST_F(TextOpsTest, LocalRequestBody) {
  // The start marker comes in one event, the end marker in the middle of the next, directly before
  // the answer.
  FixtureServer server(stream_script({local_piece("<|channel>thought"), local_piece(" hmm<channel|>quick, fast"),
                                      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"}));
  CommandServices s = services(server);
  std::string asked;
  s.ensure_local_runtime = [&](const std::string& model) -> AppResult<models::LocalEndpoint> {
    asked = model;
    // The endpoint supplies both the address for the request and the model name in its body.
    return models::LocalEndpoint{server.base_url(), "gemma4-e4b-it-local", ""};
  };
  // Takes effect although the services are already made, since the lookup reads the member. The
  // local provider has to work without a key.
  key.clear();
  auto id = ai_command(s, "synonyms", "swift", std::nullopt, "gemma_local", "ignored");
  ASSERT_TRUE(id) << id.error().display();
  // The model given by the caller is not used: the runtime is asked for the automatic choice, and
  // the body below names the model of the endpoint it returned.
  EXPECT_EQ(asked, "gemma4-auto-local");
  ASSERT_TRUE(events.wait_closed());
  EXPECT_EQ(join(events.chunks()), "quick, fast");
  auto body = json::parse(server.requests().at(0).body);
  ASSERT_TRUE(body);
  EXPECT_EQ(json::write(*body->find("max_tokens")), "80");
  // The sampling values are floats widened to double before they are written: 0.45f becomes
  // 0.44999998807907104, and 0.9f becomes 0.8999999761581421.
  EXPECT_EQ(json::write(*body->find("temperature")), "0.44999998807907104");
  EXPECT_EQ(json::write(*body->find("top_k")), "40");
  EXPECT_EQ(json::write(*body->find("top_p")), "0.8999999761581421");
  // This command has no schema, so the field is absent and not null.
  EXPECT_EQ(body->find("response_format"), nullptr);
  EXPECT_EQ(body->find("model")->as_string(), "gemma4-e4b-it-local");
}

// The real local runtime with the stand-in server: a reply that begins with a thought
// block arrives without it.
class LocalStandIn : public test::RuntimeTest {};

TEST_F(LocalStandIn, ThoughtBlockIsRemoved) {
  // The start marker is split over the first two pieces, and the end marker shares a piece with
  // the first word of the answer, so the filter has to work across pieces.
  script(R"({"chat": ["<|channel>", "thought planning", "<channel|>Brisk", ", fleet"]})");
  enable();
  put_weights("gemma4-e4b-it-local");
  // Declared before the task group, so it is destroyed after it: the group's streams write into
  // it.
  Events events;
  core::TaskGroup tasks;
  CommandServices s;
  s.emit = events.emit();
  s.tasks = &tasks;
  s.ensure_local_runtime = [this](const std::string& model) {
    return local_ai::ensure_local_runtime(rec.host, state, model);
  };
  auto id = ai_command(s, "synonyms", "quick", std::nullopt, "gemma_local", "");
  ASSERT_TRUE(id) << id.error().display();
  ASSERT_TRUE(events.wait_closed(20000ms));
  EXPECT_EQ(join(events.chunks()), "Brisk, fleet");
  EXPECT_EQ(events.names().back(), "ai-stream-end");
  // Comes after the closing event, since stopping the runtime earlier could break off the reply.
  local_ai::stop_local_runtime(state);
}

}  // namespace
}  // namespace tamsel::assistant
