// The chat and chat-thread commands through the bridge, as the page calls them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "bridge_call.h"
#include "fake_shell.h"
#include "local_ai/local_ai.h"
#include "support/fixture_server.h"

namespace tamsel {
namespace {

namespace stdfs = std::filesystem;

// One paragraph of exactly n words, "w w w" for 3, so the tests can state expected counts to the
// word.
std::string words(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? " w" : "w";
  return s;
}

// Gives each test its own temporary folder holding a three-chapter book, and points the XDG
// variables into it so that settings and data stay out of the user's real folders. The app runs on
// a FakeShell, whose `events` the tests read to see what was sent besides the reply.
class ChatBridgeTest : public ::testing::Test {
 protected:
  ChatBridgeTest() {
    app.close_confirmed = &flag;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // No keyring: no key is stored for any provider.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    stdfs::create_directories(book / "chapters");
    put("project.json", R"({"title":"Salt","structure":[
      {"type":"chapter","title":"Arrival","file":"chapters/001-arrival.md"},
      {"type":"chapter","title":"Crossing","file":"chapters/002-crossing.md"},
      {"type":"chapter","title":"Harbour","file":"chapters/003-harbour.md"}]})");
    // The sizes sit around the 2,000-word limit asked about below: 1,950 is under it, 2,000 is
    // not. The third file has 10 words on disk while chat_args sends 8,395 for it, so an answer
    // shows which of the two was counted.
    put("chapters/001-arrival.md", words(1950));
    put("chapters/002-crossing.md", words(2000));
    put("chapters/003-harbour.md", words(10));
  }
  ~ChatBridgeTest() override {
    // With an error_code a failed cleanup is reported instead of thrown; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  void put(const std::string& rel, const std::string& text) { std::ofstream(book / rel, std::ios::binary) << text; }

  using Reply = test::BridgeReply;
  Reply call(std::string_view name, const std::string& args_json) { return test::call_bridge(app, name, args_json); }
  // Builds ai_chat arguments with Harbour open in the editor. The question goes in twice, as the
  // message and as `userText`. `provider` is pasted in without json::quote, so it must need no
  // escaping.
  std::string chat_args(const std::string& question, const std::string& provider = "anthropic") {
    return "{\"projectPath\":" + json::quote(book.string()) + ",\"messages\":[{\"role\":\"user\",\"content\":" +
           json::quote(question) + "}],\"provider\":\"" + provider +
           "\",\"model\":\"m\",\"activeContext\":{\"userText\":" + json::quote(question) +
           ",\"activeFile\":\"chapters/003-harbour.md\",\"activeTitle\":\"Harbour\",\"activeText\":" +
           json::quote(words(8395)) + "}}";
  }
  // Replies are compared as text, so key order and spacing matter. `trace` is already a JSON array
  // and is pasted as it stands.
  static std::string direct(const std::string& content, const std::string& trace) {
    return R"({"kind":"direct","message":{"role":"assistant","content":)" + json::quote(content) +
           R"(,"trace":)" + trace + "}}";
  }

  // mkdtemp writes the chosen name over the X's, so it needs a writable array, not a literal.
  // `dir` must stay declared before `book`, because members are initialised in declaration order
  // and `book` is built from it.
  stdfs::path dir = [] {
    char tmpl[] = "/tmp/tamsel-chat-XXXXXX";
    return stdfs::path(::mkdtemp(tmpl));
  }();
  stdfs::path book = dir / "book";
  test::FakeShell shell;
  app::App app{shell};
  std::atomic<bool> flag{false};
};

TEST_F(ChatBridgeTest, CountingQuestionsAreAnsweredExactlyWithoutAKey) {
  // The service a counting question must never reach.
  testing::FixtureServer server;
  ::setenv("TAMSEL_API_BASE_ANTHROPIC", server.base_url().c_str(), 1);
  struct Case {
    std::string question, reply;
  };
  // The figures follow from the fixture: 1,950 + 2,000 + 8,395 = 12,345 words, with the unsaved
  // text in place of the third file. Crossing has exactly 2,000 and so is not below 2,000. The
  // book has no chapter 12, so that answer asks which chapter is meant.
  const Case cases[] = {
      {"how many words in the book",
       direct("The manuscript is 12,345 words across 3 chapters, about 50 minutes of reading time.",
              R"(["Checked 3 chapter metrics","Used unsaved editor text for the active chapter"])")},
      {"which chapters are under 2,000 words",
       direct("1 chapter is below 2,000 words: Arrival (1,950).",
              R"(["Checked 3 chapter metrics","Used unsaved editor text for the active chapter"])")},
      {"compare chapter 1 and chapter 2",
       direct("Arrival is 1,950 words and 1 paragraphs; Crossing is 2,000 words and 1 paragraphs. Arrival is 50 "
              "words shorter and 0 paragraphs more.",
              R"(["Compared Arrival and Crossing metrics"])")},
      {"Who wields the sword? How many times?",
       direct("Harbour is 8,395 words, about 34 minutes of reading time.",
              R"(["Checked Harbour metrics","Used unsaved editor text"])")},
      {"how many words in chapter 12",
       direct("I could not tell which chapter to measure. Open a chapter, or name one.", R"(["Checked project outline"])")},
  };
  for (const Case& c : cases) {
    // The same answer is expected under a provider without a stored key and under a made-up name,
    // so counting must not depend on the provider being usable.
    for (std::string provider : {"anthropic", "nobody"}) {
      Reply r = call("ai_chat", chat_args(c.question, provider));
      EXPECT_TRUE(r.ok) << c.question << " " << r.value;
      EXPECT_EQ(r.value, c.reply) << c.question;
    }
  }
  EXPECT_TRUE(shell.events.empty());
  // The Anthropic base address was pointed at this server above, so a request to that provider
  // would show up as a connection.
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ChatBridgeTest, RefusalsComeBeforeAnyEvent) {
  const std::string p = json::quote(book.string());
  struct Case {
    std::string args, error;
  };
  // The first two fail while the arguments are decoded: a message needs a `role`, and an explicit
  // null for `tool_calls` is refused, not taken as absent. The others decode and are stopped by
  // their provider: no key, local model switched off, unknown name.
  const Case cases[] = {
      {"{\"projectPath\":" + p + R"(,"messages":[{"content":"hi"}],"provider":"openai","model":"m"})",
       "invalid args `messages` for command `ai_chat`: missing field `role`"},
      {"{\"projectPath\":" + p + R"(,"messages":[{"role":"user","tool_calls":null}],"provider":"openai","model":"m"})",
       "invalid args `messages` for command `ai_chat`: invalid type: null, expected a sequence"},
      {chat_args("Is the pacing ok?", "openai"), "invalid argument: missing api key"},
      {chat_args("Is the pacing ok?", "gemma_local"),
       "invalid argument: Local Gemma is disabled. Open AI Settings to enable it."},
      {chat_args("Is the pacing ok?", "mystery"), "invalid argument: unknown provider: mystery"},
  };
  for (const Case& c : cases) {
    Reply r = call("ai_chat", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.value, json::quote(c.error));
  }
  // With project.json present these same arguments were refused because the local model is
  // disabled. Getting the project error instead shows that the project is checked first.
  stdfs::remove(book / "project.json");
  Reply r = call("ai_chat", chat_args("Is the pacing ok?", "gemma_local"));
  EXPECT_EQ(r.value, json::quote("invalid argument: not a Tamsel project (missing project.json): " + book.string()));
  EXPECT_TRUE(shell.events.empty());
}

TEST_F(ChatBridgeTest, ThreadCommandsAndCancel) {
  const std::string p = json::quote(book.string());
  Reply w = call("write_chat_thread", "{\"projectPath\":" + p +
                                          R"(,"thread":{"id":"t-1","title":"T","messages":[{"role":"user","content":"hi","streaming":true}]}})");
  ASSERT_TRUE(w.ok) << w.value;
  // The thread comes back changed: `streaming` is gone, and the missing `ts` is filled in with an
  // empty string.
  EXPECT_NE(w.value.find(R"("messages":[{"role":"user","content":"hi","ts":""}])"), std::string::npos) << w.value;
  Reply l = call("list_chat_threads", "{\"projectPath\":" + p + "}");
  ASSERT_TRUE(l.ok);
  EXPECT_NE(l.value.find(R"("id":"t-1","title":"T")"), std::string::npos);
  EXPECT_NE(l.value.find(R"("message_count":1})"), std::string::npos);
  Reply bad = call("write_chat_thread", "{\"projectPath\":" + p + R"(,"thread":{"id":"t-2","title":"T","messages":[{"content":"x"}]}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, json::quote("invalid args `thread` for command `write_chat_thread`: missing field `role`"));
  EXPECT_FALSE(stdfs::exists(book / ".tamsel" / "chats" / "t-2.json"));
  Reply rd = call("read_chat_thread", "{\"projectPath\":" + p + R"(,"id":"a.b"})");
  EXPECT_EQ(rd.value, json::quote("invalid argument: invalid chat thread id (forbidden char): a.b"));
  Reply del = call("delete_chat_thread", "{\"projectPath\":" + p + R"(,"id":"t-1"})");
  EXPECT_TRUE(del.ok);
  EXPECT_EQ(del.value, "null");
  Reply c1 = call("cancel_chat", R"({"id":"chat-1"})");
  EXPECT_TRUE(c1.ok);
  EXPECT_EQ(c1.value, "null");
  // This test starts no chat under that id, yet the cancel succeeds and the id is remembered in
  // the app state.
  EXPECT_TRUE(app.state.chat_cancel.ids.contains("chat-1"));
  Reply c2 = call("cancel_chat", R"({"id":5})");
  EXPECT_FALSE(c2.ok);
}


// The local route: the runtime starts the stand-in server, which streams the scripted items.
TEST_F(ChatBridgeTest, LocalModelToolCallsAndStreamErrorThroughTheStandIn) {
  // The support folder goes first on PATH, so a program there is found ahead of an installed one
  // with the same name.
  const std::string support = std::string(TAMSEL_SOURCE_DIR) + "/tests/support";
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (support + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  const stdfs::path script = dir / "script.json";
  const stdfs::path log = dir / "standin.log";
  ::setenv("STANDIN_SCRIPT", script.c_str(), 1);
  ::setenv("STANDIN_LOG", log.c_str(), 1);
  // Round 1: two items of index 0, the first without an id, that continue one call's
  // arguments; round 2: the answer; round 3 (the next request): an error item of null.
  std::ofstream(script) << R"({"chat_rounds": [
    [{"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"name":"list_chapters","arguments":"{"}}]}}]},
     {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"}"}}]}}]},
     {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]}],
    [{"choices":[{"index":0,"delta":{"content":"Three chapters."}}]}, "[DONE]"],
    [{"error": null}]]})";
  const std::string model = "gemma4-e2b-it-local";
  // Without these settings the local provider would be refused as disabled, as in
  // RefusalsComeBeforeAnyEvent.
  ASSERT_TRUE(local_ai::write_local_ai_settings(local_ai::make_host({}), {true, model}));
  // The path starts from dir/data, which the constructor set as XDG_DATA_HOME, followed by the
  // application identifier.
  const stdfs::path weights = dir / "data" / "com.tamsel.tamsel" / "local-ai" / "llama-cache" /
                              local_ai::repo_folder_name(local_ai::local_model_spec(model)->repo) / "snapshots" /
                              "main" / "model.gguf";
  stdfs::create_directories(weights.parent_path());
  std::ofstream(weights) << "GGUF";

  // Either ending stops the wait, so a failed chat does not run into the time limit. The id is
  // matched with its quotes, so "chat-1" is not found inside "chat-10".
  auto finished = [&](const std::string& id) {
    return shell.wait_for(
        [&] {
          for (auto& [name, payload] : shell.events)
            if ((name == "ai-stream-end" || name == "ai-stream-error") && payload.find(json::quote(id)) != std::string::npos)
              return true;
          return false;
        },
        20000);
  };
  // The stream events of one request, each as "name payload-without-id".
  auto stream_of = [&](const std::string& id) {
    std::lock_guard l(shell.m);
    std::vector<std::string> out;
    std::string text;
    for (auto& [name, payload] : shell.events) {
      if (!name.starts_with("ai-stream-")) continue;
      auto v = json::parse(payload);
      if (!v || v->find("id")->as_string() != id) continue;
      if (name == "ai-stream-chunk") {
        // How the answer is cut into chunks is not compared: the deltas are joined into one "text"
        // entry, which goes last wherever they arrived.
        text += v->find("delta")->as_string();
        continue;
      }
      json::Value rest = json::Value::object();
      // The id belongs to one request, so it is left out to let the rest be compared with fixed
      // text.
      for (auto& [k, val] : v->as_object())
        if (k != "id") rest.add(k, val);
      out.push_back(name + " " + json::write(rest));
    }
    if (!text.empty()) out.push_back("text " + text);
    return out;
  };
  auto stream_id = [](const Reply& r) { return json::parse(r.value)->find("id")->as_string(); };

  Reply first = call("ai_chat", chat_args("Is the pacing ok?", "gemma_local"));
  ASSERT_TRUE(first.ok) << first.value;
  const std::string id = stream_id(first);
  ASSERT_TRUE(finished(id));
  auto events = stream_of(id);
  ASSERT_EQ(events.size(), 4u);
  // The fragments "{" and "}" join into the arguments "{}". The scripted stream gave no call id,
  // so the expected one is generated by the app.
  EXPECT_EQ(events[0], R"(ai-stream-tool-call {"call_id":"local-tool-0","name":"list_chapters","arguments":"{}"})");
  EXPECT_TRUE(events[1].starts_with(R"(ai-stream-tool-result {"call_id":"local-tool-0","output":{"author":"","chapters":[)"))
      << events[1];
  EXPECT_EQ(events[2], "ai-stream-end {}");
  EXPECT_EQ(events[3], "text Three chapters.");

  // The second request carries the one call and its result under the key.
  std::vector<json::Value> bodies;
  {
    std::ifstream f(log);
    for (std::string line; std::getline(f, line);) {
      auto v = json::parse(line);
      // Each log line is a JSON record whose `body` is itself JSON text, hence the second parse.
      // Requests other than POST are passed over.
      if (v && v->find("method") && v->find("method")->as_string() == "POST") bodies.push_back(*json::parse(v->find("body")->as_string()));
    }
  }
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].find("model")->as_string(), model);
  const auto& sent = bodies[1].find("messages")->as_array();
  ASSERT_GE(sent.size(), 2u);
  // The tool result must be the last message and the assistant's call the one right before it; the
  // shared id ties them together. A single entry in `tool_calls` shows that the two fragments were
  // not taken as two calls.
  const json::Value& assistant = sent[sent.size() - 2];
  const json::Value& tool = sent.back();
  EXPECT_EQ(assistant.find("tool_calls")->as_array().size(), 1u) << json::write(assistant);
  EXPECT_EQ(assistant.find("tool_calls")->as_array()[0].find("id")->as_string(), "local-tool-0");
  EXPECT_EQ(tool.find("role")->as_string(), "tool");
  EXPECT_EQ(tool.find("tool_call_id")->as_string(), "local-tool-0");

  Reply second = call("ai_chat", chat_args("Is the pacing ok?", "gemma_local"));
  ASSERT_TRUE(second.ok) << second.value;
  const std::string id2 = stream_id(second);
  ASSERT_TRUE(finished(id2));
  // An error item of null still ends the stream, with a general message. The list holds that one
  // entry, so neither text nor an end event came with it.
  EXPECT_EQ(stream_of(id2), std::vector<std::string>{R"(ai-stream-error {"message":"api error: local Gemma stream error"})"});
}

}  // namespace
}  // namespace tamsel
