#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <future>
#include <algorithm>
#include <map>
#include <set>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "core/time_text.h"
#include "export/helpers.h"
#include "fake_shell.h"

namespace tamsel {
namespace {

struct Reply {
  bool ok;
  std::string value;  // JSON text
};

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    app.close_confirmed = &flag;
    // Commands that run must not reach this machine's own configuration or keyring.
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  ~DispatchTest() override {
    std::error_code ec;
    std::filesystem::remove_all(config, ec);
  }
  std::filesystem::path config = [] {
    char tmpl[] = "/tmp/tamsel-dispatch-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl));
  }();

  // Sends one bridge message as the page's script would and waits for its answer.
  Reply call(std::string_view name, std::string_view args_json, bool bytes = false,
             std::string_view token = "tok", std::chrono::seconds wait = std::chrono::seconds(5)) {
    std::string message = "{\"token\":" + json::quote(token) + ",\"cmd\":" + json::quote(name) +
                          ",\"args\":" + std::string(args_json) +
                          (bytes ? ",\"bytes\":true}" : "}");
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    app::handle_bridge_message(app, message, "tok", "main",
                               app::Responder([promise](bool ok, json::Value v) {
                                 promise->set_value({ok, json::write(v)});
                               }));
    if (future.wait_for(wait) != std::future_status::ready)
      return {false, "\"no answer\""};
    return future.get();
  }
  static std::string str(std::string_view s) { return json::quote(s); }

  test::FakeShell shell;
  app::App app{shell};
  std::atomic<bool> flag{false};
};

TEST_F(DispatchTest, TableNamesEachCommandOnceAndRunsTheSlowOnesAsTasks) {
  // Where each command runs is a choice made for it (a slow one on the main thread stalls
  // the window, a write off the queue races its saves), written once in the table: this
  // one list pins it, so that a command added, made a task or queued elsewhere shows.
  // Every command not named here runs on the main thread.
  using app::Kind;
  const std::map<std::string_view, Kind> off_the_main_thread = {
      // Tasks: they read whole books, call model services or the network, or wait for a store.
      {"read_chapter", Kind::Async}, {"count_chapter_words", Kind::Async}, {"search_project", Kind::Async},
      {"ai_chat", Kind::Async}, {"ai_command", Kind::Async}, {"check_news", Kind::Async},
      {"acknowledge_news", Kind::Async}, {"enable_local_gemma", Kind::Async}, {"list_keyed_providers", Kind::Async},
      {"extract_threads", Kind::Async}, {"extract_codex_candidates", Kind::Async},
      {"consolidate_codex_candidates", Kind::Async}, {"extract_chapter_unified", Kind::Async},
      {"preview_epub", Kind::Async}, {"import_epub_project", Kind::Async}, {"export_project", Kind::Async},
      {"compile_manuscript", Kind::Async}, {"spelling_check", Kind::Async},
      // Writes in turn on the writer's thread: the chapter writes (replacing among them, in
      // turn with the saves), the registry's count and the statistics.
      {"save_chapter", Kind::Queued}, {"replace_project", Kind::Queued}, {"replace_one_match", Kind::Queued},
      {"touch_project", Kind::Queued}, {"write_writing_stats", Kind::Queued}};
  std::set<std::string_view> names;
  std::map<std::string_view, Kind> found;
  for (const auto& c : app::command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << "named twice: " << c.name;
    if (c.kind != Kind::Sync) found.emplace(c.name, c.kind);
  }
  EXPECT_EQ(found, off_the_main_thread);
  // A write in turn goes on a lane its writer serves; the apart lane has none.
  for (const auto& c : app::command_table()) {
    if (c.kind == Kind::Queued) {
      EXPECT_NE(c.lane, app::Lane::Apart) << c.name;
    }
  }
}

// Both commands answer the written file's path and the characters its PDF could draw with
// no face, each as a string of its own.
TEST_F(DispatchTest, AnExportAnswersItsPathAndTheCharactersNoFaceHad) {
  testing::TempDir dir;
  project::Project p;
  p.title = "Signs";
  p.structure = {testing::chapter("One", "chapters/1.md")};
  ASSERT_TRUE(project::write_project(dir.path(), p));
  testing::put(dir.path() / "chapters/1.md", "A sign \u0378 at the gate.\n");
  const std::string book = json::quote(dir.path().string());
  const std::string exports = (dir.path() / ".tamsel/exports").string();
  struct Case {
    const char* command;
    const char* format;
    const char* file;
    const char* missing;
  } cases[] = {
      {"export_project", "pdf", "Signs.pdf", "[\"\u0378\"]"},
      {"compile_manuscript", "pdf", "Signs-manuscript.pdf", "[\"\u0378\"]"},
      {"export_project", "epub", "Signs.epub", "[]"},
      {"compile_manuscript", "md", "Signs-manuscript.md", "[]"},
  };
  for (const auto& c : cases) {
    // The first PDF of the process reads the system's font list: given time to.
    Reply r = call(c.command, "{\"projectPath\":" + book + ",\"format\":\"" + c.format + "\"}", false, "tok",
                   std::chrono::seconds(60));
    ASSERT_TRUE(r.ok) << c.command << " " << c.format << ": " << r.value;
    EXPECT_EQ(r.value, "{\"path\":" + json::quote(exports + "/" + c.file) + ",\"missing_characters\":" + c.missing + "}");
  }
}

// A long PDF export runs off the thread that answers the page: another call is answered
// at once while it is written, and the export reports its progress once it has run for a
// second (the process clock here runs fifty times as fast as the wall clock, since the
// chapters are set on several threads and the whole export takes well under a second).
TEST_F(DispatchTest, ALongExportLeavesTheWindowAnsweringAndReportsProgress) {
  testing::TempDir dir;
  project::Project p;
  p.title = "Long";
  std::string text;
  for (int i = 0; i < 1200; ++i) text += "The lantern burned low over the harbour, and nobody moved. ";
  for (int i = 0; i < 12; ++i) {
    std::string file = "chapters/" + std::to_string(i) + ".md";
    p.structure.push_back(testing::chapter("Chapter " + std::to_string(i), file));
    testing::put(dir.path() / file, text + "\n\n" + text);
  }
  ASSERT_TRUE(project::write_project(dir.path(), p));
  const auto t0 = std::chrono::system_clock::now();
  timetext::set_clock([t0] { return t0 + (std::chrono::system_clock::now() - t0) * 50; });

  auto promise = std::make_shared<std::promise<Reply>>();
  auto exported = promise->get_future();
  const std::string args = "{\"projectPath\":" + json::quote(dir.path().string()) + ",\"format\":\"pdf\"}";
  app::handle_bridge_message(app, "{\"token\":\"tok\",\"cmd\":\"export_project\",\"args\":" + args + "}",
                             "tok", "main", app::Responder([promise](bool ok, json::Value v) {
                               promise->set_value({ok, json::write(v)});
                             }));
  const auto asked = std::chrono::steady_clock::now();
  Reply other = call("read_app_settings", "{}");
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(other.ok) << other.value;
  EXPECT_LT(answered - asked, std::chrono::seconds(1));
  EXPECT_EQ(exported.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the export ended before the other call was answered";

  ASSERT_EQ(exported.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  timetext::set_clock(nullptr);
  Reply r = exported.get();
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".tamsel/exports/Long.pdf"));
  std::vector<std::string> progress;
  {
    std::lock_guard l(shell.m);
    for (const auto& [event, payload] : shell.events)
      if (event == "export-progress") progress.push_back(payload);
  }
  ASSERT_GE(progress.size(), 2u);
  const std::string where = "{\"projectPath\":" + json::quote(dir.path().string());
  for (const auto& e : progress) EXPECT_TRUE(e.starts_with(where)) << e;
  EXPECT_TRUE(progress.back().ends_with(",\"done\":13,\"total\":13}")) << progress.back();
}

TEST_F(DispatchTest, EveryNameIsAcceptedAndOneLetterVariantsAreNot) {
  for (const auto& c : app::command_table()) {
    std::string name(c.name);
    if (name == "confirm_close") continue;  // closes the window; tested below
    Reply r = call(name, "{}");
    // Either the arguments are read (and the first missing one rejects the call) or the
    // command takes none and runs; the name itself is never refused.
    EXPECT_NE(r.value, str("Command " + name + " not found")) << name;
    if (!r.ok && r.value.starts_with("\"invalid args `")) {
      EXPECT_NE(r.value.find("for command `" + name + "`: command " + name + " missing required key "),
                std::string::npos)
          << r.value;
    }

    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    std::string changed = name;
    changed.back() = changed.back() == 'x' ? 'y' : 'x';
    for (const std::string& variant :
         {upper, name + " ", name.substr(0, name.size() - 1), changed, " " + name}) {
      Reply v = call(variant, "{}");
      EXPECT_FALSE(v.ok);
      EXPECT_EQ(v.value, str("Command " + variant + " not found"));
    }
  }
}

struct DecodeCase {
  std::string name;
  std::string command;
  std::string args;
  bool bytes;
  std::string expected;  // the reply text
};

TEST_F(DispatchTest, ArgumentsAreReadInOrderWithTheFixedTexts) {
  const std::string nul = "invalid argument: path contains a NUL character";
  // A call whose arguments all read reaches its book next: where none is, the opening's
  // own error answers.
  const std::string not_a_book = "invalid argument: not a Tamsel project (missing project.json): /p";
  const std::vector<DecodeCase> cases{
      {"missing key", "open_project", "{}", false,
       "invalid args `path` for command `open_project`: command open_project missing required key path"},
      {"wrong type", "open_project", R"({"path":5})", false,
       "invalid args `path` for command `open_project`: invalid type: integer `5`, expected a string"},
      {"null text", "open_project", R"({"path":null})", false,
       "invalid args `path` for command `open_project`: invalid type: null, expected a string"},
      {"first failure wins", "save_chapter", R"({"projectPath":"/p","path":1})", false,
       "invalid args `path` for command `save_chapter`: invalid type: integer `1`, expected a string"},
      {"last key missing", "save_chapter", R"({"projectPath":"/p","path":"a"})", false,
       "invalid args `content` for command `save_chapter`: command save_chapter missing required key content"},
      {"not an object", "open_project", R"(["x"])", false,
       "invalid args `path` for command `open_project`: command open_project missing required key path"},
      {"bytes payload", "open_project", "null", true,
       "invalid args `path` for command `open_project`: command open_project expected a value for key path but the IPC call used a bytes payload"},
      {"bytes for an optional key", "enable_local_gemma", "null", true,
       "invalid args `model` for command `enable_local_gemma`: command enable_local_gemma expected a value for key model but the IPC call used a bytes payload"},
      {"extra keys ignored", "open_project", R"({"path":"/nonexistent/p","other":1})", false,
       "invalid argument: project path does not exist: /nonexistent/p"},
      {"optional null", "create_chapter", R"({"projectPath":"/p","title":"T","after":null})", false, not_a_book},
      {"optional absent", "create_chapter", R"({"projectPath":"/p","title":"T"})", false, not_a_book},
      {"required null", "create_chapter", R"({"projectPath":"/p","title":null})", false,
       "invalid args `title` for command `create_chapter`: invalid type: null, expected a string"},
      {"u32 null", "update_project_metadata", R"({"projectPath":"/p","targetWordCount":null})", false, not_a_book},
      {"u32 too large", "update_project_metadata", R"({"projectPath":"/p","targetWordCount":4294967296})", false,
       "invalid args `targetWordCount` for command `update_project_metadata`: invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", "update_project_metadata", R"({"projectPath":"/p","targetWordCount":-1})", false,
       "invalid args `targetWordCount` for command `update_project_metadata`: invalid value: integer `-1`, expected u32"},
      {"u64 as string", "replace_one_match", R"({"projectPath":"/p","file":"f","matchStart":"1"})", false,
       "invalid args `matchStart` for command `replace_one_match`: invalid type: string \"1\", expected u64"},
      {"JSON value null", "reorder_structure", R"({"projectPath":"/p","newStructure":null})", false, not_a_book},
      {"JSON value absent", "reorder_structure", R"({"projectPath":"/p"})", false,
       "invalid args `newStructure` for command `reorder_structure`: command reorder_structure missing required key newStructure"},
      {"enum of the wrong kind", "set_chapter_status", R"({"projectPath":"/p","file":"f","status":5})", false,
       "invalid args `status` for command `set_chapter_status`: invalid type: integer `5`, expected string or map"},
      {"record null", "write_settings", R"({"projectPath":"/p","settings":null})", false,
       "invalid args `settings` for command `write_settings`: invalid type: null, expected struct ProjectSettings"},
      {"list of the wrong kind", "update_project_collections", R"({"projectPath":"/p","collections":{}})", false,
       "invalid args `collections` for command `update_project_collections`: invalid type: map, expected a sequence"},
      {"optional record absent", "search_project", R"({"projectPath":"/p","query":"q"})", false, not_a_book},
      {"required model", "local_ai_model_status", "{}", false,
       "invalid args `model` for command `local_ai_model_status`: command local_ai_model_status missing required key model"},
      {"optional text absent", "export_project", R"({"projectPath":"/p","format":"md"})", false, not_a_book},
      {"async args missing", "extract_threads", "{}", false,
       "invalid args `args` for command `extract_threads`: command extract_threads missing required key args"},
      {"async args present", "extract_chapter_unified", R"({"args":{"project_path":"/p"}})", false,
       "invalid args `args` for command `extract_chapter_unified`: missing field `provider`"},
      {"lone surrogate read lossily", "open_project", R"({"path":"\ud800"})", false,
       "invalid argument: project path does not exist: \xEF\xBF\xBD"},
      // A NUL in an argument that names a file is refused before anything is looked at;
      // in text that is not a name it is kept.
      {"NUL in a path", "open_project", R"({"path":"/tmp\u0000x"})", false, nul},
      {"NUL in a project path", "save_chapter", R"({"projectPath":"/p\u0000","path":"/p/a.md","content":"x"})", false, nul},
      {"NUL in a file", "delete_chapter", R"({"projectPath":"/p","file":"a\u0000.md"})", false, nul},
      {"NUL in a stamp", "read_snapshot", R"({"projectPath":"/p","file":"a.md","stamp":"1\u0000"})", false, nul},
      {"NUL in an id", "read_codex_entry", R"({"projectPath":"/p","id":"x\u0000y"})", false, nul},
      {"NUL in content is text", "save_chapter", R"({"projectPath":"/p","path":"/p/a.md","content":"\u0000"})", false,
       not_a_book},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args, c.bytes);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value, str(c.expected)) << c.name;
  }
  EXPECT_TRUE(shell.events.empty());
}

// A chat stream's id is held as it is sent, whatever it holds: it names no file.
TEST_F(DispatchTest, CancelChatHoldsAnyIdText) {
  for (const std::string& id : {std::string("chat-1"), std::string("a\0b", 3), std::string("../x"), std::string()}) {
    Reply r = call("cancel_chat", "{\"id\":" + json::quote(id) + "}");
    EXPECT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, "null");
    EXPECT_TRUE(app.state.chat_cancel.ids.contains(id)) << json::quote(id);
  }
}

TEST_F(DispatchTest, CancelExtractionSetsTheSharedFlag) {
  // A command without arguments reads none, whatever payload the call carries.
  Reply r = call("cancel_extraction", R"("x")");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "null");
  EXPECT_TRUE(app.state.extraction_cancel.flag.load());
  app.state.extraction_cancel.flag = false;
  Reply b = call("cancel_extraction", "null", true);
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.value, "null");
  EXPECT_TRUE(app.state.extraction_cancel.flag.load());
}

TEST_F(DispatchTest, ThreadExtractionCommandsReadTheirArgumentRecord) {
  const std::filesystem::path book = config / "book";
  testing::put(book / "project.json", R"({"title":"B","structure":[]})");
  const std::vector<DecodeCase> cases{
      {"record of the wrong kind", "estimate_threads_extract_cost", R"({"args":5})", false,
       "invalid args `args` for command `estimate_threads_extract_cost`: invalid type: integer `5`, expected struct ExtractThreadsArgs"},
      {"missing field", "extract_threads", R"({"args":{"project_path":"/p","provider":"groq"}})", false,
       "invalid args `args` for command `extract_threads`: missing field `model`"},
      {"extra keys ignored", "estimate_threads_extract_cost",
       R"({"args":{"project_path":"/nonexistent/p","provider":"groq","model":"m","axis":1}})", false,
       "invalid argument: not a Tamsel project (missing project.json): /nonexistent/p"},
      {"unknown provider", "extract_threads",
       R"({"args":{"project_path":)" + str(book.string()) + R"(,"provider":"x","model":"m"}})", false,
       "invalid argument: unknown provider: x"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args, c.bytes);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value, str(c.expected)) << c.name;
  }
  EXPECT_TRUE(shell.events.empty());
}

TEST_F(DispatchTest, BridgeChecksTheCallerAndThePermissionSet) {
  Reply refused = call("list_projects", "{}", false, "wrong");
  EXPECT_EQ(refused.value, str("invoke refused: the caller is not the program's own page"));

  test::RecordingOperations operations;
  shell.shell_operations = &operations;
  Reply granted = call("plugin:window|set_title", R"({"title":"x"})");
  EXPECT_TRUE(granted.ok);
  Reply denied = call("plugin:process|exit", R"({"code":3})");
  EXPECT_EQ(denied.value, str("Command plugin:process|exit not allowed by ACL"));
  Reply unknown = call("plugin:nothing|x", "{}");
  EXPECT_EQ(unknown.value, str("Command plugin:nothing|x not found"));
  EXPECT_EQ(operations.calls(), std::vector<std::string>{"set_title x"});
  EXPECT_TRUE(shell.exits.empty());
}

TEST(Responder, AnswersOnlyOnce) {
  int calls = 0;
  app::Responder r([&](bool, json::Value) { ++calls; });
  app::Responder copy = r;
  r.resolve(json::Value(1));
  copy.reject(json::Value("late"));
  r.resolve(json::Value(2));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(copy.answered());
}

}  // namespace
}  // namespace tamsel

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "support/child_peak.h"

namespace tamsel {
namespace {

// A command whose memory runs out (here a chapter within its size cap read under a small
// address-space limit) is answered with an error; the program goes on.
TEST_F(DispatchTest, AFailedAllocationIsAnsweredAsTheCallsError) {
  const std::filesystem::path book = config / "book";
  std::filesystem::create_directories(book / "chapters");
  std::ofstream(book / "project.json") << R"({"title":"B","structure":[]})";
  int fd = ::open((book / "chapters/big.md").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{200} << 20), 0);  // sparse: takes no room
  ::close(fd);
  uint64_t vm_kib = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stoull(line.substr(7));
  ASSERT_GT(vm_kib, 0u);
  const std::string args = "{\"projectPath\":" + json::quote(book.string()) + ",\"path\":" +
                           json::quote((book / "chapters/big.md").string()) + "}";
  auto outcome = tamsel::testing::run_in_child(
      [&] {
        Reply r = call("read_chapter", args);
        Reply after = call("get_word_count", R"({"content":"one two"})");
        return std::string(r.ok ? "ok" : "error") + "|" + r.value + "|" + (after.ok ? "answers" : after.value);
      },
      (vm_kib << 10) + (uint64_t{96} << 20));
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.text, "error|" + str("other: read_chapter failed: out of memory") + "|answers");
}

}  // namespace
}  // namespace tamsel


namespace tamsel {
namespace {

// What is held of a book (the line ends and texts its chapters had when read) belongs to
// the session of the book the page opened: it goes when another book opens or the book
// closes, and a save afterwards writes the text as the page sent it.
TEST_F(DispatchTest, TheOpenBooksMemoryGoesWhenAnotherBookOpensOrItCloses) {
  auto make_book = [&](const std::string& name) {
    const std::filesystem::path book = config / name;
    testing::put(book / "project.json",
                 R"({"title":"B","structure":[{"type":"chapter","title":"One","file":"chapters/1.md"}]})");
    testing::put(book / "chapters/1.md", "one\r\ntwo\r\n");
    return book;
  };
  const auto a = make_book("a"), b = make_book("b");
  const std::string chapter = (a / "chapters/1.md").string();
  auto args = [&](const std::string& more) {
    return "{\"projectPath\":" + str(a.string()) + ",\"path\":" + str(chapter) + more + "}";
  };
  auto watch = [&](const std::filesystem::path& book) {
    return call("watch_project", "{\"path\":" + str(book.string()) + "}").ok;
  };
  auto save = [&](const std::string& text) { return call("save_chapter", args(",\"content\":" + str(text))).ok; };

  ASSERT_TRUE(watch(a));
  ASSERT_TRUE(call("read_chapter", args("")).ok);
  ASSERT_TRUE(save("x\ny\n"));
  EXPECT_EQ(testing::slurp(chapter), "x\r\ny\r\n");
  // Opening the same book again keeps what is held.
  ASSERT_TRUE(watch(a));
  ASSERT_TRUE(save("x\ny\n"));
  EXPECT_EQ(testing::slurp(chapter), "x\r\ny\r\n");
  // Another book opens: nothing of the first is held any more.
  ASSERT_TRUE(watch(b));
  ASSERT_TRUE(save("p\nq\n"));
  EXPECT_EQ(testing::slurp(chapter), "p\nq\n");

  // The book closes: the same.
  testing::put(chapter, "one\r\ntwo\r\n");
  ASSERT_TRUE(watch(a));
  ASSERT_TRUE(call("read_chapter", args("")).ok);
  ASSERT_TRUE(call("stop_watching", "{}").ok);
  ASSERT_TRUE(save("r\ns\n"));
  EXPECT_EQ(testing::slurp(chapter), "r\ns\n");
}

// A save that finds the chapter changed by another program since it was read keeps that
// text in the book's history and tells the page.
TEST_F(DispatchTest, AnOutsideEditIsKeptAndThePageIsTold) {
  const std::filesystem::path book = config / "book";
  testing::put(book / "project.json",
               R"({"title":"B","structure":[{"type":"chapter","title":"One","file":"chapters/1.md"}]})");
  testing::put(book / "chapters/1.md", "mine\n");
  const std::string chapter = (book / "chapters/1.md").string();
  const std::string where = "{\"projectPath\":" + str(book.string()) + ",\"path\":" + str(chapter);
  ASSERT_TRUE(call("watch_project", "{\"path\":" + str(book.string()) + "}").ok);
  ASSERT_TRUE(call("read_chapter", where + "}").ok);
  testing::put(book / "chapters/1.md", "theirs\n");
  ASSERT_TRUE(call("save_chapter", where + ",\"content\":\"mine again\\n\"}").ok);
  EXPECT_EQ(testing::slurp(chapter), "mine again\n");
  std::vector<std::string> kept;
  std::string stamp;
  for (const auto& e : std::filesystem::directory_iterator(book / ".tamsel/snapshots"))
    if (e.path().extension() == ".md") {
      kept.push_back(testing::slurp(e.path()));
      stamp = e.path().stem().string().substr(2);  // "1.{stamp}"
    }
  // The save's own snapshot comes within the throttle of that one and is skipped.
  EXPECT_EQ(kept, std::vector<std::string>{"theirs\n"});
  // The notice names the snapshot that holds the other text.
  std::lock_guard l(shell.m);
  EXPECT_NE(std::find(shell.events.begin(), shell.events.end(),
                      std::make_pair(std::string("chapter-changed-elsewhere"),
                                     where + ",\"outcome\":\"kept\",\"stamp\":" + str(stamp) + "}")),
            shell.events.end());
  ASSERT_TRUE(call("stop_watching", "{}").ok);
}

}  // namespace
}  // namespace tamsel
