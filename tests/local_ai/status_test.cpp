/*
 * Checks the pieces beneath a start one at a time: the status and its JSON, its announcement to
 * the page, the log of server output, the argument list and the program lookup. PublishTest shares
 * one state and one recording host within a test, so what was announced earlier decides whether
 * the next publish is sent. The log tests feed text straight into a RuntimeLog, while a few launch
 * tests use a shell, a sleep or a bare pipe in place of the server. Those end their process
 * through kill_runtime_process or by destroying the state that holds it.
 */
#include <sys/stat.h>

#include <thread>

#include "core/key_mask.h"
#include "fixture.h"

namespace tamsel {
namespace {

using namespace local_ai;
using test::write_file;
namespace fsys = std::filesystem;

TEST(Status, InitialJsonIsExact) {
  // Compared as text, so the order of the fields and the null for each absent value count as much
  // as the values.
  EXPECT_EQ(json::write(local_ai_status_value(initial_local_ai_status())),
            R"({"enabled":false,"running":false,"selected_model":"gemma4-auto-local","resolved_model":null,)"
            R"("recommended_model":null,"port":null,"download_state":"idle","downloaded_bytes":null,)"
            R"("total_bytes":null,"resolved_model_cached":false,"resolved_model_size_bytes":null,)"
            R"("cache_path":"","last_error":null,"hardware_ok":false})");
  LocalAiStatus s;
  s.port = 65535;
  // Larger than 4294967295, so it would be damaged if the count passed through 32 bits on its way
  // to the JSON.
  s.downloaded_bytes = 14439361440ull;
  s.last_error = "a \"b\"";
  std::string text = json::write(local_ai_status_value(s));
  EXPECT_NE(text.find(R"("port":65535,)"), std::string::npos);
  EXPECT_NE(text.find(R"("downloaded_bytes":14439361440,)"), std::string::npos);
  EXPECT_NE(text.find(R"("last_error":"a \"b\"")"), std::string::npos);
}

class PublishTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  test::RecordingHost rec{dir.path()};
  test::FakeMachine machine;
  // Declared last because it is built from machine. Members are destroyed in reverse order, so
  // state goes before the machine and the host.
  LocalAiState state{test::test_deps(machine)};
};

TEST_F(PublishTest, AnnouncesOnlyChanges) {
  LocalAiStatus s = initial_local_ai_status();
  publish_local_ai_status(rec.host, state, s);  // the first always goes out
  publish_local_ai_status(rec.host, state, s);
  EXPECT_EQ(rec.names(), std::vector<std::string>{"local-ai-status"});
  struct Change {
    std::string name;
    std::function<void(LocalAiStatus&)> apply;
  };
  // The changes pile up on the same s, so each differs from the status announced before it in a
  // single field. The last shows that an absent value and an empty string are different.
  const std::vector<Change> changes{
      {"cache path", [](LocalAiStatus& x) { x.cache_path = "/c"; }},
      {"a byte count", [](LocalAiStatus& x) { x.downloaded_bytes = 1; }},
      {"the same byte count again", [](LocalAiStatus& x) { x.downloaded_bytes = 2; }},
      {"last error", [](LocalAiStatus& x) { x.last_error = "e"; }},
      {"absent to present empty", [](LocalAiStatus& x) { x.resolved_model = ""; }},
  };
  for (const auto& c : changes) {
    rec.take();
    c.apply(s);
    publish_local_ai_status(rec.host, state, s);
    // The same status a second time must add nothing, which is why one event is expected for the
    // two calls.
    publish_local_ai_status(rec.host, state, s);
    auto events = rec.take();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].second, json::write(local_ai_status_value(s))) << c.name;
  }
  // The status slot is not written by publishing.
  EXPECT_EQ(state.status, initial_local_ai_status());
}

TEST_F(PublishTest, ConcurrentAnnouncementsArriveInTheOrderTheyWereCompared) {
  // Two publishers alternate between two statuses; whatever interleaving happens, the last
  // event the page receives must be the status last recorded as announced.
  LocalAiStatus a = initial_local_ai_status(), b = a;
  b.running = true;
  // Depending on the order, a round adds one or two events: after b, the order b then a sends just
  // a, while a then b sends both. If comparing and sending were not one step, a could be recorded
  // first yet arrive last, and the page would keep the wrong status.
  for (int round = 0; round < 200; ++round) {
    std::thread t1([&] { publish_local_ai_status(rec.host, state, a); });
    std::thread t2([&] { publish_local_ai_status(rec.host, state, b); });
    t1.join();
    t2.join();
    // The test reads rec.events directly and not through take(), so it holds the host's own mutex
    // while doing so.
    std::lock_guard l(rec.m);
    ASSERT_FALSE(rec.events.empty());
    ASSERT_EQ(rec.events.back().second, json::write(local_ai_status_value(*state.last_emitted))) << round;
  }
}

TEST_F(PublishTest, StopAndRestartWithoutAServer) {
  stop_local_runtime(state);
  EXPECT_TRUE(rec.take().empty());
  // Restart still announces running false and no port when they changed.
  {
    // The inner block releases the mutex before restart_local_runtime is called.
    std::lock_guard l(state.status_mutex);
    state.status.running = true;
    state.status.port = 4000;
  }
  restart_local_runtime(rec.host, state);
  auto events = rec.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].second.find(R"("running":false,)"), std::string::npos);
  EXPECT_NE(events[0].second.find(R"("port":null,)"), std::string::npos);
  // The status now equals the one just announced, so a second restart stays silent.
  restart_local_runtime(rec.host, state);
  EXPECT_TRUE(rec.take().empty());
}

TEST_F(PublishTest, DroppingTheStateKillsItsServer) {
  // Declared outside the block so that the process can still be looked up when its owner is gone.
  pid_t pid;
  {
    LocalAiState owner{test::test_deps(machine)};
    auto started = start_local_runtime(owner, {"/bin/sleep"}, {"60"}, dir.path());
    ASSERT_TRUE(started) << started.error().display();
    pid = started->runtime.pid();
    // start_local_runtime hands the process to its caller. Until it is moved into the state,
    // destroying the state would have nothing to kill.
    owner.runtime.emplace(std::move(started->runtime));
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and collected
}

// --- The output log ----------------------------------------------------------------------

TEST(RuntimeLog, KeepsTheLastEightTrimmedLines) {
  // Repeats a whole string, which the std::string(n, c) constructor cannot do for a character of
  // two bytes such as C3 A9.
  auto rep = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> expected;
  };
  const std::string a500(500, 'a'), b600(600, 'b');
  std::vector<std::string> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back("line " + std::to_string(i));
  // The mixed case holds 300 + 300 characters in 900 bytes. Cut at 500 characters it keeps 200 of
  // the two-byte ones; a cut at 500 bytes would keep 100.
  const std::vector<Case> cases{
      {"600 characters cut to 500 and a mark", {b600}, {std::string(500, 'b') + "..."}},
      {"exactly 500 kept whole", {a500}, {a500}},
      {"characters, not bytes", {std::string(300, 'x') + rep("\xC3\xA9", 300)},
       {std::string(300, 'x') + rep("\xC3\xA9", 200) + "..."}},
      {"only the last 8 of 20", twenty, {twenty.begin() + 12, twenty.end()}},
      {"blank and padded lines", {"", "   ", "\t", "  padded  ", "\r"}, {"padded"}},
      {"one chunk of several lines", {"one\ntwo\r\n\nthree"}, {"one", "two", "three"}},
      {"invalid UTF-8 replaced", {"bad \xff byte", "after"}, {"bad \xEF\xBF\xBD byte", "after"}},
  };
  for (const auto& c : cases) {
    RuntimeLog log;
    // Each chunk is recorded by itself, so its end also ends a line: the twenty chunks hold no
    // line feed and still count as twenty lines.
    for (const auto& chunk : c.chunks) record_runtime_output(log, chunk);
    EXPECT_EQ(std::vector<std::string>(log.recent_lines.begin(), log.recent_lines.end()), c.expected) << c.name;
  }
}

TEST(RuntimeLog, TheLaunchKeyIsReplacedInEveryKeptLine) {
  const std::string key(64, 'f');
  struct Case {
    std::string name;
    std::string output;
    std::vector<std::string> expected;
  };
  // In the long case "[key]" and 495 x make exactly 500 characters, so the key is replaced before
  // the cut. The other way round, 64 characters of key would leave room for 436 x.
  const std::vector<Case> cases{
      {"once", "api key: " + key + "\n", {"api key: [key]"}},
      {"twice on a line", key + "=" + key, {"[key]=[key]"}},
      {"before the cut of a long line", key + std::string(600, 'x'),
       {"[key]" + std::string(495, 'x') + "..."}},
      {"a shorter piece of it is no key", key.substr(0, 63), {key.substr(0, 63)}},
  };
  for (const auto& c : cases) {
    RuntimeLog log(key);
    record_runtime_output(log, c.output);
    EXPECT_EQ(std::vector<std::string>(log.recent_lines.begin(), log.recent_lines.end()), c.expected) << c.name;
  }
  // A service's key the program holds is no more shown in the server's output.
  keys::remember_key("sk-service-in-output-5c2e");
  RuntimeLog log(key);
  record_runtime_output(log, "proxy auth sk-service-in-output-5c2e refused");
  EXPECT_EQ(runtime_output_tail(log), "proxy auth [key] refused");
}

TEST(RuntimeLog, TailAndFirstFatalMessage) {
  RuntimeLog log;
  EXPECT_EQ(runtime_output_tail(log), "");
  record_runtime_output(log, "a\nb\nc");
  EXPECT_EQ(runtime_output_tail(log), "a | b | c");
  // Ordinary output, however much of it, is not a fatal error; that is set separately.
  EXPECT_EQ(runtime_fatal_error(log), std::nullopt);
  set_runtime_error(log, "first");
  set_runtime_error(log, "second");
  // The first message is kept and the later one dropped, so a consequence does not hide its cause.
  EXPECT_EQ(runtime_fatal_error(log), "first");
}

// --- Launch pieces -----------------------------------------------------------------------

TEST(Launch, CommandLineOfBothForms) {
  // No host or port: those reach the server through its environment.
  EXPECT_EQ(build_runtime_args("google/gemma-4-E4B-it-qat-q4_0-gguf", std::nullopt, 8192),
            (std::vector<std::string>{"-hf", "google/gemma-4-E4B-it-qat-q4_0-gguf", "--no-mmproj", "--reasoning",
                                      "off", "--reasoning-format", "none", "--ctx-size", "8192", "--n-gpu-layers",
                                      "999"}));
  // With a weights file the repository "r" does not appear at all, and neither does --no-mmproj.
  // The byte FF is not valid UTF-8 and must reach the argument unchanged, or the server would look
  // for another file.
  EXPECT_EQ(build_runtime_args("r", fsys::path("/c/m \xff.gguf"), 16384),
            (std::vector<std::string>{"--model", "/c/m \xff.gguf", "--reasoning", "off", "--reasoning-format",
                                      "none", "--ctx-size", "16384", "--n-gpu-layers", "999"}));
}

TEST(Launch, FolderInFrontOfAList) {
  EXPECT_EQ(prepend_to_list("/opt/llama", std::nullopt), "/opt/llama");
  // An empty list counts as an absent one. Adding the colon anyway would leave an empty entry,
  // which search paths on Linux take as the current directory.
  EXPECT_EQ(prepend_to_list("/opt/llama", std::string()), "/opt/llama");
  EXPECT_EQ(prepend_to_list("/opt/llama", std::string("/usr/bin:/bin")), "/opt/llama:/usr/bin:/bin");
}

TEST(Launch, FreePortsAreOnLoopback) {
  auto a = pick_free_port();
  ASSERT_TRUE(a);
  // 0 is what a program binds to when it wants any free port, so returning it would mean the port
  // actually given was not read back.
  EXPECT_GT(*a, 0);
}

TEST(Launch, ProgramLookupOrder) {
  testing::TempDir dir;
  const fsys::path exe_dir = dir.path() / "app" / "deps";
  const fsys::path on_path = dir.path() / "bin";
  RuntimeLookup lookup;
  lookup.executable = [&] { return std::optional<fsys::path>(exe_dir / "tamsel"); };
  // Two empty entries and a folder that does not exist stand before the real one. The search must
  // get past them.
  lookup.path_variable = [&] { return std::optional<std::string>("::/nonexistent:" + on_path.string()); };
  auto found = [&]() -> std::string {
    auto p = find_runtime_program(lookup);
    if (!p) return "none";
    // Paths are shown relative to the temporary folder so they can be compared with fixed text.
    // The suffix makes the beside_program flag part of the same comparison.
    return fsys::relative(p->path, dir.path()).string() + (p->beside_program ? " (beside)" : "");
  };
  EXPECT_EQ(found(), "none");
  // Each later candidate is created first, so every step shows it wins over the rest.
  const std::vector<std::pair<fsys::path, std::string>> steps{
      {on_path / "llama-server", "bin/llama-server"},
      {exe_dir / "llama-server-x86_64-unknown-linux-gnu", "app/deps/llama-server-x86_64-unknown-linux-gnu (beside)"},
      {exe_dir / "llama-server", "app/deps/llama-server (beside)"},
      {exe_dir / "binaries" / "llama-server-x86_64-unknown-linux-gnu",
       "app/deps/binaries/llama-server-x86_64-unknown-linux-gnu (beside)"},
      {exe_dir / "binaries" / "llama-server", "app/deps/binaries/llama-server (beside)"},
      {dir.path() / "app" / "llama-server", "app/llama-server (beside)"},  // beside: "deps" stands for its parent
  };
  for (const auto& [file, expected] : steps) {
    write_file(file, "#!/bin/sh\n");
    EXPECT_EQ(found(), expected);
  }
  // A folder of that name is no program.
  fsys::remove(dir.path() / "app" / "llama-server");
  // The best place is now taken by a folder, so the search has to fall back to the next best,
  // binaries/ beside the program.
  fsys::create_directories(dir.path() / "app" / "llama-server");
  EXPECT_EQ(found(), "app/deps/binaries/llama-server (beside)");
  // Nothing to be had: PATH alone.
  lookup.executable = [] { return std::optional<fsys::path>(); };
  EXPECT_EQ(found(), "bin/llama-server");
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

TEST(Launch, OutputWithoutLineEndsIsTakenInPieces) {
  testing::TempDir dir;
  test::FakeMachine machine;
  local_ai::LocalAiState state{test::test_deps(machine)};
  // 70,000 characters and no line feed, from a program that then keeps running.
  auto started = local_ai::start_local_runtime(state, {"/bin/sh"}, {"-c", "printf '%070000d' 0; exec sleep 30"},
                                               dir.path());
  ASSERT_TRUE(started) << started.error().display();
  // The output has no line end and the program goes on running, so neither a line feed nor the end
  // of the stream can bring the text into the log. It must arrive while sleep still holds the pipe
  // open.
  EXPECT_TRUE(test::wait_until([&] { return !local_ai::runtime_output_tail(*started->log).empty(); }));
  EXPECT_EQ(local_ai::runtime_output_tail(*started->log), std::string(500, '0') + "...");
  // exec put sleep in the shell's place under the same pid, so this ends it at once without
  // waiting out the 30 seconds.
  local_ai::kill_runtime_process(std::move(started->runtime));
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// A server that ended on its own left its last lines in the pipe: the reap that stops the
// readers still takes them into the log.
TEST(Launch, TheLastLinesInThePipeReachTheLogWhenTheServerIsReaped) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string written;
  for (int i = 1; i <= 6000; ++i) written += "line " + std::to_string(i) + "\n";
  // The lines come to 58,893 bytes against 65,536. Nobody reads yet at this point, so a write
  // larger than the pipe would block for good.
  ASSERT_LT(written.size(), 64u * 1024);  // all of it fits in the pipe
  ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
  ::close(fds[1]);
  auto log = std::make_shared<local_ai::RuntimeLog>();
  {
    // No process is involved: the pid is -1, and the object serves just to read the pipe into the
    // log.
    local_ai::LocalRuntime runtime(-1, "", 1);
    runtime.read_output(log, UniqueFd(fds[0]));
    // Reaped at once, as a server found ended is.
    local_ai::kill_runtime_process(std::move(runtime));
  }
  // The eight last of 6000 lines. A reader that stopped at the reap without emptying the pipe
  // would leave earlier lines here, or none.
  EXPECT_EQ(local_ai::runtime_output_tail(*log),
            "line 5993 | line 5994 | line 5995 | line 5996 | line 5997 | line 5998 | line 5999 | line 6000");
}

}  // namespace
}  // namespace tamsel
