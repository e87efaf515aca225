// The chat and chat-thread commands through the bridge, as the page calls them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "fake_shell.h"

namespace tamsel {
namespace {

namespace stdfs = std::filesystem;

std::string words(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? " w" : "w";
  return s;
}

class ChatBridgeTest : public ::testing::Test {
 protected:
  ChatBridgeTest() {
    app.close_confirmed = &flag;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // No keyring: no key is stored for any provider.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    stdfs::create_directories(book / "chapters");
    put("project.json", R"({"title":"Salt","structure":[
      {"type":"chapter","title":"Arrival","file":"chapters/001-arrival.md"},
      {"type":"chapter","title":"Crossing","file":"chapters/002-crossing.md"},
      {"type":"chapter","title":"Harbour","file":"chapters/003-harbour.md"}]})");
    put("chapters/001-arrival.md", words(1950));
    put("chapters/002-crossing.md", words(2000));
    put("chapters/003-harbour.md", words(10));
  }
  ~ChatBridgeTest() override {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  void put(const std::string& rel, const std::string& text) { std::ofstream(book / rel, std::ios::binary) << text; }

  struct Reply {
    bool ok;
    std::string value;
  };
  Reply call(std::string_view name, const std::string& args_json) {
    std::string message = "{\"token\":\"tok\",\"cmd\":" + json::quote(name) + ",\"args\":" + args_json + "}";
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    app::handle_bridge_message(app, message, "tok", "main", app::Responder([promise](bool ok, json::Value v) {
                                 promise->set_value({ok, json::write(v)});
                               }));
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "\"no answer\""};
    return future.get();
  }
  std::string chat_args(const std::string& question, const std::string& provider = "anthropic") {
    return "{\"projectPath\":" + json::quote(book.string()) + ",\"messages\":[{\"role\":\"user\",\"content\":" +
           json::quote(question) + "}],\"provider\":\"" + provider +
           "\",\"model\":\"m\",\"activeContext\":{\"userText\":" + json::quote(question) +
           ",\"activeFile\":\"chapters/003-harbour.md\",\"activeTitle\":\"Harbour\",\"activeText\":" +
           json::quote(words(8395)) + "}}";
  }
  static std::string direct(const std::string& content, const std::string& trace) {
    return R"({"kind":"direct","message":{"role":"assistant","content":)" + json::quote(content) +
           R"(,"trace":)" + trace + "}}";
  }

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
  struct Case {
    std::string question, reply;
  };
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
    for (std::string provider : {"anthropic", "nobody"}) {
      Reply r = call("ai_chat", chat_args(c.question, provider));
      EXPECT_TRUE(r.ok) << c.question << " " << r.value;
      EXPECT_EQ(r.value, c.reply) << c.question;
    }
  }
  EXPECT_TRUE(shell.events.empty());
}

TEST_F(ChatBridgeTest, RefusalsComeBeforeAnyEvent) {
  const std::string p = json::quote(book.string());
  struct Case {
    std::string args, error;
  };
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
  EXPECT_TRUE(app.state.chat_cancel.ids.contains("chat-1"));
  Reply c2 = call("cancel_chat", R"({"id":5})");
  EXPECT_FALSE(c2.ok);
}

}  // namespace
}  // namespace tamsel
