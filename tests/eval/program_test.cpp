// Runs the assayer program as a child process against a scripted loopback server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.h"
#include "eval/temp_dir.h"
#include "support/fixture_server.h"

namespace {

namespace fs = std::filesystem;
using tamsel::testing::FixtureServer;
using tamsel::testing::Piece;
using tamsel::testing::Script;

// The build passes both folders in as macros, so the tests do not depend on the working directory.
const fs::path kProgram = fs::path(TAMSEL_BINARY_DIR) / "assayer";
const fs::path kFixtures = fs::path(TAMSEL_SOURCE_DIR) / "tests/fixtures/eval";

// Binary mode keeps line ends as they were written. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wraps the text as the message content of a chat completion reply. Quoting it is essential: the
// model's own JSON travels as a string inside the outer JSON, so its quotes must be escaped.
Script reply_with(std::string content) {
  Script s;
  s.headers = {{"Content-Type", "application/json"}};
  s.chunked = false;
  s.pieces = {Piece{{}, R"({"choices":[{"message":{"content":)" + tamsel::json::quote(content) +
                            "}}]}"}};
  return s;
}

struct Outcome {
  // Exit codes run from 0 to 255, so -1 cannot be confused with one; it remains when the shell did
  // not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with only the given environment and arguments.
Outcome run_program(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  // The process id keeps test processes that run side by side from sharing output files. Within
  // one process the name is the same for each call, so calls must follow one another.
  std::string base = (fs::temp_directory_path() / ("tamsel-assayer-" + std::to_string(::getpid())))
                         .string();
  // Clearing the environment keeps settings on the developer's machine from changing a result.
  std::string cmd = "env -i";
  // The quotes stop the shell from splitting or expanding a value. A value must hold no single
  // quote itself, as that would end the quoting.
  for (const auto& e : env) cmd += " '" + e + "'";
  cmd += " '" + kProgram.string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + base + ".out' 2>'" + base + ".err'";
  // The call waits for the program to end, so both output files are complete when they are read
  // below.
  int rc = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  o.out = slurp(base + ".out");
  o.err = slurp(base + ".err");
  fs::remove(base + ".out");
  fs::remove(base + ".err");
  return o;
}

// The user message and the limit of every request, in order.
struct Sent {
  std::string system;
  std::string user;
  uint64_t max_tokens;
};
std::vector<Sent> sent(const FixtureServer& server) {
  std::vector<Sent> out;
  for (const auto& r : server.requests()) {
    auto v = tamsel::json::parse(r.body);
    EXPECT_TRUE(v);
    // The messages are taken by position, the first as system and the second as user; their roles
    // are not checked.
    const auto& messages = v->find("messages")->as_array();
    out.push_back({messages[0].find("content")->as_string(), messages[1].find("content")->as_string(),
                   v->find("max_tokens")->as_uint()});
  }
  return out;
}

// Lends the per-test folder to the program tests, which write a golden set there and pass the
// folder as the argument.
class TempGolden : public ::tamsel::eval::testing::TempDirTest {
};

TEST(AssayerProgram, ReportOverTheFixtureSet) {
  FixtureServer server;
  // Replies are consumed in the order they are pushed, so they must follow the program's order of
  // calls: two for ch01, two for ch02, then one threads call for each chapter.
  server.push(reply_with(
      R"({"synopsis": " Mara crosses the strait. ", "entities": ["Mara Quill", "Ferryman"], "places": ["Harbour Gate"], "candidate_threads": [{"name": "The missing ledger", "note": "lost"}], "setups": ["the ledger"]})"));
  server.push(reply_with(
      R"({"items": [{"kind": "character", "name": "Mara"}, {"kind": "Character", "name": "Tobin"}, {"kind": "place", "name": "Harbour Gate"}, {"kind": "place", "name": "Harbour Gate"}]})"));
  // From here on ch02 fails at each stage: an empty digest, prose in place of the codex JSON, and
  // at the end a 500 for its threads call. The run must still finish with status 0, and the empty
  // digest adds no line to the error stream.
  server.push(reply_with(""));
  server.push(reply_with("Sorry, I cannot help with that."));
  server.push(reply_with(
      R"({"threads": [{"name": "The missing ledger", "confidence": 0.9}, {"name": "Debt", "confidence": 0.1}]})"));
  Script busy;
  busy.status = 500;
  // This reason does not reach the output: the expected message has the standard phrase for 500.
  // The body is shown as compact JSON, without the space after the colon.
  busy.reason = "Busy";
  busy.headers = {{"Content-Type", "application/json"}};
  busy.chunked = false;
  busy.pieces = {Piece{{}, R"({"error": "busy"})"}};
  server.push(busy);

  // 17179869184 bytes is exactly 16 GiB, the smallest amount that these tests expect to give the
  // codex limit of 4096. Setting it keeps the result independent of the machine's own memory. The
  // slash added to the URL must show up in the report as given.
  Outcome o = run_program({"TAMSEL_EVAL_URL=" + server.base_url() + "/", "TAMSEL_EVAL_MODEL=tiny",
                           "TAMSEL_TEST_TOTAL_MEMORY_BYTES=17179869184"},
                          {(kFixtures / "basic").string()});
  EXPECT_EQ(o.status, 0);
  // The expected report names the endpoint "@URL@"; the port differs from run to run.
  std::string expected = slurp(kFixtures / "basic.report.md");
  // 5 is the length of the placeholder.
  expected.replace(expected.find("@URL@"), 5, server.base_url() + "/");
  EXPECT_EQ(o.out, expected);
  std::string dir = (kFixtures / "basic").string();
  EXPECT_EQ(o.err,
            "skipping " + dir + "/notes.md \u2014 no " + dir + "/notes.labels.json\n"
            "codex parse failed for ch02.md (degraded chapter): api error: codex extraction "
            "returned no JSON object\n"
            "threads call failed for ch02.md: 500 Internal Server Error: {\"error\":\"busy\"}\n");

  auto calls = sent(server);
  ASSERT_EQ(calls.size(), 6u);
  // Per chapter the digest call, then the codex call; the thread calls come last.
  const char* kinds[] = {"digest", "codex", "digest", "codex", "threads", "threads"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The limit of 768 marks a digest call. A limit of 2048 is not enough to mark a threads call,
    // because the codex uses it too when memory is below 16 GiB, so the prompt text decides.
    bool digest = calls[i].max_tokens == 768;
    bool threads = calls[i].max_tokens == 2048 && calls[i].user.find("first scan") != std::string::npos;
    std::string kind = digest ? "digest" : threads ? "threads" : "codex";
    EXPECT_EQ(kind, kinds[i]) << i;
  }
  EXPECT_EQ(calls[1].max_tokens, 4096u);  // local is on by default, with 16 GiB of memory
  // Calls 4 and 5 are the thread prompts of ch01 and ch02. The first carries the digest's
  // synopsis, now trimmed, and its candidate thread; the second has a placeholder because the
  // digest of ch02 was empty.
  const std::string& thread_prompt = calls[4].user;
  EXPECT_NE(thread_prompt.find("Ch 01 \"The Ferry\" \u2014 Mara crosses the strait. [arcs: The missing ledger]"),
            std::string::npos)
      << thread_prompt;
  EXPECT_NE(calls[5].user.find("Ch 02 \"Night Market\" \u2014 "), std::string::npos);
  EXPECT_NE(calls[5].user.find("(no pre-analysis available)"), std::string::npos);
}

TEST_F(TempGolden, SplitDigestPromptsAndMergedNames) {
  // Each paragraph is 450 characters with its full stop, so the chapter has 3 * 450 + 2 * 2 =
  // 1354. That is below the budget of 2000, yet two or more parts are expected, so chapter text
  // gets less than the whole budget.
  std::string para(449, 'a');
  write("ch01.md", para + ".\n\n" + para + ".\n\n" + para + ".");
  write("ch01.labels.json", R"({"title": "T", "characters": [["Sam"]]})");
  // One standing reply answers each request whatever its kind, so the test need not know how many
  // parts there will be.
  FixtureServer server(reply_with(R"({"entities": ["Sam", "Bob"]})"));
  Outcome o = run_program({"TAMSEL_EVAL_URL=" + server.base_url(), "TAMSEL_EVAL_BUDGET_CHARS=+2000"},
                          {dir_.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  auto calls = sent(server);
  std::size_t digests = 0;
  for (const auto& c : calls)
    if (c.max_tokens == 768) {
      ++digests;
      // Parts are numbered from 1 in the order they are sent, so the running count is also the
      // part number.
      EXPECT_NE(c.user.find("[Part " + std::to_string(digests) + " of "), std::string::npos);
    }
  EXPECT_GE(digests, 2u);
  // "Sam" and "Bob" from every part count once each.
  EXPECT_NE(o.out.find("| ch01.md | digest-characters | 0.50 | 1.00 | 0.67 | 1 | 1 | 0 |"),
            std::string::npos)
      << o.out;
  // The wrong name Bob makes this line appear. It also explains the row above: 1 right of 2
  // predicted is 0.50, and 2 * 0.50 * 1.00 / 1.50 is 0.67.
  EXPECT_NE(o.out.find("  digest entities: predicted = [Sam, Bob]\n"), std::string::npos);
}

TEST_F(TempGolden, ZeroBudgetSendsWholePromptsAndAnEmptyThreadPrompt) {
  std::string para(449, 'a');
  write("ch01.md", para + ".\n\n" + para + ".");
  write("ch01.labels.json", R"(["T"])");
  FixtureServer server(reply_with("{}"));
  // Zero is a setting of its own and not a request for the default: the digest is left unsplit,
  // while the thread prompt is cut to nothing.
  Outcome o = run_program({"TAMSEL_EVAL_URL=" + server.base_url(), "TAMSEL_EVAL_BUDGET_CHARS=0"},
                          {dir_.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  auto calls = sent(server);
  // One unsplit chapter makes one digest, one codex and one threads call, in that order.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].max_tokens, 768u);
  EXPECT_EQ(calls[0].user.find("[Part "), std::string::npos);
  EXPECT_NE(calls[0].user.find(para + ".\n\n" + para + "."), std::string::npos);
  EXPECT_EQ(calls[2].user, "");
}

TEST_F(TempGolden, CodexSplitFollowsTheLocalSwitchAndMemory) {
  // Each pass adds 102 bytes, so the loop ends after 589 passes with 60078 bytes.
  std::string text;
  while (text.size() < 60000) text += std::string(99, 'w') + ".\n\n";
  write("ch01.md", text);
  write("ch01.labels.json", R"(["T"])");
  FixtureServer server(reply_with("{}"));
  // The large budget keeps the digest in one piece, so a further call could only come from
  // splitting the codex. With the local switch off there is none, and the codex gets the limit of
  // 8192.
  Outcome off = run_program({"TAMSEL_EVAL_URL=" + server.base_url(), "TAMSEL_EVAL_LOCAL=0",
                             "TAMSEL_EVAL_BUDGET_CHARS=100000"},
                            {dir_.string()});
  ASSERT_EQ(off.status, 0) << off.err;
  auto calls = sent(server);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].max_tokens, 8192u);

  // A second server keeps the requests of this run apart from those of the first.
  FixtureServer small(reply_with("{}"));
  // One byte below 16 GiB is enough to get the codex limit of 2048 instead of 4096.
  Outcome on = run_program({"TAMSEL_EVAL_URL=" + small.base_url(), "TAMSEL_EVAL_BUDGET_CHARS=100000",
                            "TAMSEL_TEST_TOTAL_MEMORY_BYTES=17179869183"},
                           {dir_.string()});
  ASSERT_EQ(on.status, 0) << on.err;
  auto local_calls = sent(small);
  std::size_t codex = 0;
  // The first call is the digest and the last is the threads call, so those between are codex
  // parts. Adding 1 to i, not taking 1 from the unsigned size, keeps an empty list from wrapping
  // around.
  for (std::size_t i = 1; i + 1 < local_calls.size(); ++i) {
    ++codex;
    EXPECT_EQ(local_calls[i].max_tokens, 2048u);
    EXPECT_LE(local_calls[i].user.size(), 16896u + 2000u);
  }
  // The bound above is 18896 bytes a prompt, and 60078 / 18896 is about 3.2, so the whole chapter
  // needs at least four parts.
  EXPECT_GE(codex, 4u);
}

TEST_F(TempGolden, FatalErrorsLeaveNoReport) {
  write("a.md", "x");
  // No server is needed in this test, since loading the set fails before a request is due.
  Outcome none = run_program({}, {dir_.string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "skipping " + (dir_ / "a.md").string() + " \u2014 no " +
                          (dir_ / "a.labels.json").string() + "\nerror: no labeled chapters found in " +
                          dir_.string() + "\n");

  write("a.labels.json", R"({"title": "T", "places": [], "places": []})");
  Outcome bad = run_program({}, {dir_.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  // Just the start is compared, so what the message says after the field name is left open.
  EXPECT_TRUE(bad.err.starts_with("error: bad labels in " + (dir_ / "a.labels.json").string() +
                                  ": duplicate field `places`"))
      << bad.err;

  Outcome missing = run_program({}, {(dir_ / "gone").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "error: cannot read golden dir " + (dir_ / "gone").string() +
                             ": No such file or directory\n");
}

TEST_F(TempGolden, AFifoInTheGoldenSetIsRefusedAtOnce) {
  struct Case {
    std::string name;
    std::string fifo;  // the file made a FIFO; the other is a regular file
  };
  for (const Case& c : {Case{"a chapter", "f.md"}, Case{"a labels file", "f.labels.json"}}) {
    // Both names must be cleared before each round. A FIFO left by the first round would make
    // write wait for a reader, and mkfifo fails when the name exists.
    fs::remove(dir_ / "f.md");
    fs::remove(dir_ / "f.labels.json");
    if (c.fifo != "f.md") write("f.md", "text");
    if (c.fifo != "f.labels.json") write("f.labels.json", R"(["T"])");
    ASSERT_EQ(::mkfifo((dir_ / c.fifo).c_str(), 0600), 0) << c.name;
    // The steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    Outcome o = run_program({}, {dir_.string()});
    // Waiting on a FIFO without a writer would never end; the refusal comes at once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_EQ(o.err, "error: not a regular file: " + (dir_ / c.fifo).string() + "\n") << c.name;
  }
}

// A server that repeats the request, key and all, in its replies: neither the report nor
// the errors show the key.
TEST_F(TempGolden, TheKeyARepliesRepeatsIsNeverPrinted) {
  write("a.md", "Mara crossed.");
  write("a.labels.json", R"({"title": "T", "characters": [["Mara"]], "places": [], "threads": []})");
  const std::string key = "sk-eval-echo-4d1f9a27";
  FixtureServer server;
  // The digest reply puts the key among the entities, which leads to the report; the 401 below
  // puts it in an error body, which leads to the error stream. Both routes are needed to cover
  // both outputs.
  server.push(reply_with(R"({"synopsis": "s", "entities": ["Mara", "Bearer )" + key + R"("], "places": []})"));
  Script refused;
  refused.status = 401;
  refused.reason = "Unauthorized";
  refused.headers = {{"Content-Type", "application/json"}};
  refused.chunked = false;
  refused.pieces = {Piece{{}, R"({"error": "bad key", "request": {"authorization": "Bearer )" + key + R"("}})"}};
  server.push(refused);
  Outcome o = run_program({"TAMSEL_EVAL_URL=" + server.base_url(), "TAMSEL_EVAL_API_KEY=" + key}, {dir_.string()});
  // A refused codex call costs the chapter its codex result but does not fail the run.
  EXPECT_EQ(o.status, 0);
  ASSERT_GE(server.requests().size(), 2u);
  // Shows that the key was really sent, so its absence from the output is not due to a setting
  // that was never read.
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + key);
  EXPECT_EQ(o.out.find(key), std::string::npos) << o.out;
  EXPECT_EQ(o.err.find(key), std::string::npos) << o.err;
  // The masked text must be present as well; otherwise output that dropped the name or the error
  // altogether would pass the two checks above.
  EXPECT_NE(o.out.find("predicted = [Mara, Bearer [key]]"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("codex call failed for a.md: 401 Unauthorized: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("\"authorization\":\"Bearer [key]\""), std::string::npos) << o.err;
}

// The program stands on core, the extraction core and the HTTP client only.
TEST(AssayerProgram, LinksNothingOfTheDesktopModules) {
  // The -C option prints demangled names, so namespaces can be searched for as plain text.
  std::string cmd = "nm -C '" + kProgram.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string symbols;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) symbols.append(buf, n);
  ::pclose(p);
  // Keeps the test from passing on nothing: if nm failed or the program had no symbols, the
  // searches below would find nothing either.
  ASSERT_NE(symbols.find("tamsel::eval::"), std::string::npos);
  for (const char* ns : {"tamsel::platform::", "tamsel::app::", "tamsel::project::", "tamsel::sys::"})
    EXPECT_EQ(symbols.find(ns), std::string::npos) << ns;
}

}  // namespace
