// The extraction's model requests against the loopback server: the cloud and local routes,
// the local restart rule, the digest with its cache, the thread call, and the thread
// extraction command with its events and its cost estimate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json.h"
#include "core/unicode.h"
#include "extract_runs/thread_pass.h"
#include "support/file_bytes.h"
#include "loopback.h"
#include "support/temp_dir.h"
#include "support/book_folder.h"
#include "support/child_peak.h"
#include "support/fixture_server.h"

using namespace tamsel;
using namespace tamsel::extract_runs;
using namespace std::chrono_literals;
using tamsel::testing::FixtureServer;
using tamsel::testing::Script;
using tamsel::testing::stream_script;
using tamsel::testing::TempDir;

namespace {

// Prompt budgets of the local route are those of a machine below 16 GiB.
const bool kMemoryInstalled = [] {
  // The lambda runs while the globals of the test program are initialised, before main, so the
  // tests see half of 16 GiB whatever the host has. The bool exists to give that call a place to
  // run; without it the local prompt budget would vary from machine to machine.
  extract::set_total_memory_source([] { return extract::kSixteenGiB / 2; });
  return true;
}();

using test::body_of;
using test::cloud_route;
using test::FakeLocal;
using tamsel::testing::get;
using tamsel::testing::put;
using test::reply;
using test::status;
using test::user_prompt;

// The values are matched to the spec by position, so their order must follow the struct. The
// schema goes in by address, which relies on threads_reply_schema() handing out a reference that
// outlives the spec.
extract::ModelCallSpec threads_spec(std::string user = "Read this.") {
  return {std::string(extract::kThreadsSystemPrompt), std::move(user), &extract::threads_reply_schema(),
          extract::kThreadsTemperature, extract::kThreadsTopP, extract::kThreadsMaxTokens,
          extract::kThreadsTopK};
}

// --- Requests ------------------------------------------------------------------------------

TEST(ModelRequest, CloudCarriesThePromptsAloneAndReadsTheStream) {
  FixtureServer server(reply("{\"threads\": []}"));
  auto text = request_with_restart("threads-extract", cloud_route(server), threads_spec());
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "{\"threads\": []}");
  // at() throws when the server recorded no request, which gtest reports as a failed test instead
  // of reading past the end.
  auto req = server.requests().at(0);
  EXPECT_EQ(req.request_line, "POST /openai/v1/chat/completions HTTP/1.1");
  EXPECT_EQ(req.header("Authorization").value_or(""), "Bearer gsk-test");
  json::Value b = body_of(req);
  EXPECT_EQ(b.find("model")->as_string(), "llama-3.1-8b-instant");
  // The spec does carry a temperature and a schema, so their absence here shows that the cloud
  // route drops them. LocalRouteSendsTheSpecToTheServedModel checks the opposite for the same
  // spec.
  EXPECT_EQ(b.find("temperature"), nullptr);
  EXPECT_EQ(b.find("response_format"), nullptr);
  EXPECT_EQ(user_prompt(req), "Read this.");
}

// The label passed by the caller is placed between the provider and the status in the error text.
// Callers and users tell the calls apart by it, so each label is checked in full.
TEST(ModelRequest, RefusedRequestsNameTheCallKind) {
  struct Case {
    std::string label;
    std::string expected;
  } cases[] = {
      {"threads-extract", "api error: groq threads-extract 503 Service Unavailable: busy now"},
      {"unified extract", "api error: groq unified extract 503 Service Unavailable: busy now"},
      {"extract", "api error: groq extract 503 Service Unavailable: busy now"},
  };
  // A new server for each case starts the connection count at zero, so the count checked below
  // belongs to that case alone.
  for (const auto& c : cases) {
    FixtureServer server(status(503, "Service Unavailable", "busy now"));
    auto text = request_with_restart(c.label, cloud_route(server), threads_spec());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), c.expected);
    // A cloud 503 is returned at once: one request, no second attempt.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.connections(), 1u) << c.label;
  }
}

TEST(ModelRequest, StreamErrorsEmptyRepliesAndRefusedRoutes) {
  {
    // The error comes as an event inside the stream, not as a refused status. Its message
    // therefore stands alone after the prefix, with no provider, call label or status code.
    FixtureServer server(stream_script({"data: {\"error\":{\"message\":\"rate limited\"}}\n\n"}));
    auto text = request_with_restart("threads-extract", cloud_route(server), threads_spec());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), "api error: rate limited");
  }
  {
    FixtureServer server(reply(""));
    auto text = request_with_restart("threads-extract", cloud_route(server), threads_spec());
    // An empty reply counts as success at this level. Whether blank text deserves another attempt
    // is left to the caller, as the digest tests show.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
  }
  {
    // A key that would split a header is refused before anything is sent.
    FixtureServer server(reply("x"));
    auto text = request_with_restart("threads-extract", cloud_route(server, "groq", "gsk\r\nX: y"), threads_spec());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), "http: invalid header value: Authorization");
    // An unknown provider goes to no service.
    text = request_with_restart("threads-extract", cloud_route(server, "x"), threads_spec());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), "invalid argument: unknown provider: x");
    std::this_thread::sleep_for(50ms);
    // Both refused calls share this server, so zero connections covers the bad key and the unknown
    // provider together. The pause before it gives a stray connection time to show up.
    EXPECT_EQ(server.connections(), 0u);
  }
}

TEST(ModelRequest, SilentServerFailsAtTheInjectedLimit) {
  // Silence is tried at two points: before the response head, and after the first piece of the
  // body has arrived. A limit that covered just the wait for the head would pass the first round
  // and hang in the second.
  for (bool after_pieces : {false, true}) {
    Script s = reply("partial");
    // Cutting the script to its first piece means the server stops before the reply is complete.
    s.pieces.resize(1);
    if (after_pieces)
      s.silent_after_pieces = true;
    else
      s.silent_before_head = true;
    FixtureServer server(s);
    ModelRoute route = cloud_route(server);
    // Short limits are set on the route so that the test ends in well under a second instead of
    // waiting for production values.
    route.limits = {1000ms, 300ms, 300ms};
    auto start = std::chrono::steady_clock::now();
    auto text = request_with_restart("threads-extract", route, threads_spec());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(text) << after_pieces;
    EXPECT_EQ(text.error().kind(), AppError::Kind::Http) << text.error().display();
    // The lower bound sits 50 ms below the 300 ms limit to allow for timer slack, and shows that
    // the call really waited. The upper bound is wide so that a busy machine still passes.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
  }
}

TEST(ModelRequest, LocalRouteSendsTheSpecToTheServedModel) {
  FixtureServer server(reply("{}"));
  FakeLocal local{server.base_url()};
  ModelRoute route = local.route("gemma4-auto-local");
  auto text = request_with_restart("threads-extract", route, threads_spec());
  ASSERT_TRUE(text) << text.error().display();
  // The name the caller asked for goes to the runtime, while the body sent below names the model
  // the runtime says it serves. The two differ on purpose here, so mixing them up would fail.
  EXPECT_EQ(local.asked, std::vector<std::string>{"gemma4-auto-local"});
  auto req = server.requests().at(0);
  EXPECT_EQ(req.request_line, "POST /v1/chat/completions HTTP/1.1");
  EXPECT_EQ(req.header("Authorization").value_or(""), "Bearer launch-key");
  json::Value b = body_of(req);
  EXPECT_EQ(b.find("model")->as_string(), "gemma-served");
  // The temperature is the float 0.2 widened to a double, and the writer prints every digit needed
  // to read that double back. A plain 0.2 here would mean the value had taken another path.
  EXPECT_EQ(json::write(*b.find("temperature")), "0.20000000298023224");
  EXPECT_EQ(b.find("max_tokens")->as_uint(), 2048u);
  EXPECT_EQ(b.find("top_k")->as_uint(), 40u);
  // Both schemas are compared as written text, so the order of their keys counts as well as their
  // content.
  EXPECT_EQ(json::write(*b.find("response_format")->find("schema")), models::request_body_text(extract::threads_reply_schema()));
}

// The restart rule of the local route, over scripted first and second replies.
TEST(ModelRequest, LocalRestartRule) {
  // When both attempts fail, the second error leads, followed by the advice text and then the
  // first error in brackets. The prefix appears twice because the display text of the second error
  // is wrapped in a new api error.
  const std::string twice =
      "api error: api error: gemma_local threads-extract 500 Internal Server Error: Compute error. \u2014 " +
      std::string(kLocalFailedTwiceText) +
      " (First attempt: api error: gemma_local threads-extract 503 Service Unavailable: loading)";
  // A retryable status such as 503 or 500 causes one restart and one more attempt, and the outcome
  // of that attempt is final. A 400 is returned at once. In each row the number of requests is
  // therefore the number of restarts plus one.
  struct Case {
    std::string name;
    std::vector<Script> scripts;
    std::string expected;  // the text, or the error's display text
    bool ok;
    int restarts;
    std::size_t requests;
  } cases[] = {
      {"503 then success", {status(503, "Service Unavailable", "loading"), reply("done")}, "done", true, 1, 2},
      {"two retryable failures",
       {status(503, "Service Unavailable", "loading"), status(500, "Internal Server Error", "Compute error.")},
       twice, false, 1, 2},
      {"retryable then other",
       {status(503, "Service Unavailable", "loading"), status(400, "Bad Request", "no")},
       "api error: gemma_local threads-extract 400 Bad Request: no", false, 1, 2},
      {"not retryable", {status(400, "Bad Request", "no")}, "api error: gemma_local threads-extract 400 Bad Request: no",
       false, 0, 1},
  };
  for (auto& c : cases) {
    FixtureServer server;
    // Scripts are answered in the order they are pushed, so the first one meets the first attempt
    // and the second one the attempt after the restart.
    for (auto& s : c.scripts) server.push(s);
    FakeLocal local{server.base_url()};
    ModelRoute route = local.route();
    auto text = request_with_restart("threads-extract", route, threads_spec());
    EXPECT_EQ(text.has_value(), c.ok) << c.name;
    EXPECT_EQ(text ? *text : text.error().display(), c.expected) << c.name;
    EXPECT_EQ(local.restarts, c.restarts) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    // A failed request must stay distinct from a reply that could not be read. The command skips a
    // chapter on the latter but ends the run on the former.
    if (!text) {
      EXPECT_FALSE(extract::is_threads_parse_failure(text.error())) << c.name;
    }
  }
}

TEST(ModelRequest, LocalRuntimeThatCannotStartIsReturnedUnchanged) {
  FixtureServer server(reply("x"));
  FakeLocal local{server.base_url()};
  // The failure is placed in the step that brings the runtime up, before a request exists. The
  // error keeps its own kind and text, without the call label, and causes no restart.
  local.ensure_error = AppError::other("Local Gemma is disabled");
  ModelRoute route = local.route();
  auto text = request_with_restart("unified extract", route, threads_spec());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "other: Local Gemma is disabled");
  EXPECT_EQ(local.restarts, 0);
}

// --- Digest ----------------------------------------------------------------------------------

const char* kDigestReply =
    "{\"synopsis\":\"Anna meets Ben.\",\"entities\":[\"Anna\",\"Ben\"],\"places\":[],"
    "\"candidate_threads\":[{\"name\":\"The Heist\",\"note\":\"planned\"}],\"setups\":[]}";

TEST(Digest, FirstCallCachesSecondSendsNothing) {
  TempDir dir;
  // The words before the object check that the digest is found inside a reply that does not start
  // with JSON.
  FixtureServer server(reply(std::string("Here: ") + kDigestReply));
  extract::ChapterText ch{"chapters/001-chapter-one.md", "Chapter One", "Anna met Ben.\n"};
  auto d = digest_chapter(tamsel::testing::book_folder(dir.path()), ch, cloud_route(server));
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->synopsis, "Anna meets Ben.");
  // The hash ties the stored digest to the exact chapter text. It is what lets the last step of
  // this test notice that the text has changed.
  EXPECT_EQ(d->content_hash, extract::content_hash(ch.text));
  // The cache name is made from the chapter path, with the slash and the dot turned into hyphens
  // and .json added. For example chapters/001-chapter-one.md becomes
  // chapters-001-chapter-one-md.json.
  auto cached = dir.path() / ".tamsel/digests/chapters-001-chapter-one-md.json";
  ASSERT_TRUE(std::filesystem::exists(cached));
  EXPECT_EQ(get(cached), serialize_digest(*d));
  EXPECT_EQ(user_prompt(server.requests().at(0)), extract::digest_user_prompt(ch.title, ch.file, ch.text));

  // The server would still answer a second request, so the unchanged connection count below proves
  // that the result came from the cache and not from a failed call.
  auto again = digest_chapter(tamsel::testing::book_folder(dir.path()), ch, cloud_route(server));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *d);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.connections(), 1u);

  // A changed text is digested again.
  ch.text += "More.";
  ASSERT_TRUE(digest_chapter(tamsel::testing::book_folder(dir.path()), ch, cloud_route(server)));
  EXPECT_TRUE(server.wait_for_requests(2));
}

TEST(Digest, BlankPartIsAskedAgainColdOnTheLocalRoute) {
  TempDir dir;
  FixtureServer server;
  server.push(reply("  "));
  server.push(reply(kDigestReply));
  // The local route is used because its body carries the temperature, which is the one place where
  // the difference between the two attempts can be seen.
  FakeLocal local{server.base_url()};
  ModelRoute route = local.route("gemma-x");
  extract::ChapterText ch{"c.md", "C", "Text."};
  auto d = digest_chapter(tamsel::testing::book_folder(dir.path()), ch, route);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->entities, (std::vector<std::string>{"Anna", "Ben"}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The first attempt uses the float 0.3 widened to a double; the second drops to 0.0 while
  // keeping the spec's token limit.
  EXPECT_EQ(json::write(*body_of(reqs[0]).find("temperature")), "0.30000001192092896");
  EXPECT_EQ(json::write(*body_of(reqs[1]).find("temperature")), "0.0");
  EXPECT_EQ(body_of(reqs[1]).find("max_tokens")->as_uint(), 768u);
  EXPECT_TRUE(std::filesystem::exists(digest_path(dir.path(), "c.md")));
}

TEST(Digest, BlankAfterTheRetryIsReturnedButNotCached) {
  TempDir dir;
  // One script given to the constructor answers every request, so the first attempt and the retry
  // both get text without JSON.
  FixtureServer server(reply("no json here"));
  extract::ChapterText ch{"c.md", "C", "Text."};
  auto d = digest_chapter(tamsel::testing::book_folder(dir.path()), ch, cloud_route(server));
  ASSERT_TRUE(d);
  EXPECT_TRUE(extract::digest_is_empty(*d));
  EXPECT_EQ(server.requests().size(), 2u);
  // Leaving the empty digest out of the cache matters: a stored one would match the chapter's hash
  // and be served on later calls, and the model would not be asked again until the text changed.
  EXPECT_FALSE(std::filesystem::exists(digest_path(dir.path(), "c.md")));
}

TEST(Digest, LongChapterIsSentInPartsAndAFailedPartCachesNothing) {
  TempDir dir;
  FixtureServer server(reply(kDigestReply));
  // Three paragraphs of 20,000 characters with blank lines between them make 60,004 characters,
  // which the digest splits into three requests.
  std::string para(20000, 'a');
  extract::ChapterText ch{"long.md", "Long", para + "\n\n" + para + "\n\n" + para};
  auto d = digest_chapter(tamsel::testing::book_folder(dir.path()), ch, cloud_route(server));
  ASSERT_TRUE(d) << d.error().display();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Each prompt must state its own number and the total, counted from one, so the requests have
    // to arrive in the order of the text.
    std::string head = "[Part " + std::to_string(i + 1) + " of 3 of one chapter";
    EXPECT_NE(user_prompt(reqs[i]).find(head), std::string::npos) << i;
  }
  // The parts name the same thread and people; the merge keeps one of each.
  EXPECT_EQ(d->candidate_threads.size(), 1u);
  // Synopses are joined with a space and not compared with each other, so three equal replies give
  // the sentence three times, unlike the merged threads above.
  EXPECT_EQ(d->synopsis, "Anna meets Ben. Anna meets Ben. Anna meets Ben.");

  TempDir other;
  FixtureServer failing;
  // The first part succeeds and the second fails, so a good partial result exists at the moment of
  // the error.
  failing.push(reply(kDigestReply));
  failing.push(status(500, "Internal Server Error", "down"));
  auto e = digest_chapter(tamsel::testing::book_folder(other.path()), ch, cloud_route(failing));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "api error: groq unified extract 500 Internal Server Error: down");
  // Even the folder is absent, which shows that nothing is written before all parts have
  // succeeded. A partial digest on disk would later pass for the whole chapter.
  EXPECT_FALSE(std::filesystem::exists(digests_dir(other.path())));
}

// --- Thread call -------------------------------------------------------------------------------

TEST(ThreadCall, PromptAndReplies) {
  extract::ChapterText ch{"a.md", "A", "Anna hid the map.\n"};
  extract::ThreadPromptContext ctx{"Ch 01 \"A\"", "Ch 01 \"A\"", "", 1};
  std::set<std::string> used{"The Map"};
  {
    // This reply bends the format in two ways: text stands before the object, and the confidence
    // is a string. Both are accepted, and "0.9" is read as the number 0.9.
    FixtureServer server(reply(
        "Sure:\n{\"threads\":[{\"name\":\"Map\",\"evidence\":\"hid\",\"description\":\"d\",\"confidence\":\"0.9\"}]}"));
    auto items = extract_threads_for_chapter(cloud_route(server), ch, 0, ctx, used, "");
    ASSERT_TRUE(items) << items.error().display();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].confidence, 0.9f);
    // The prompt is rebuilt with the same inputs and the 36000 budget of the cloud route. A change
    // of that budget, or of an argument passed on by the call, breaks the match.
    EXPECT_EQ(user_prompt(server.requests().at(0)), extract::build_threads_prompt(ch, 0, ctx, used, "", 36000));
    EXPECT_EQ(body_of(server.requests().at(0)).find("messages")->as_array()[0].find("content")->as_string(),
              extract::kThreadsSystemPrompt);
  }
  {
    // The object is cut off before its brackets close. Such a reply gives a parse failure, not an
    // empty list, so a broken answer cannot pass for a chapter without threads.
    FixtureServer server(reply("{\"threads\":[{\"name\":\"x\""));
    auto items = extract_threads_for_chapter(cloud_route(server), ch, 0, ctx, used, "");
    ASSERT_FALSE(items);
    EXPECT_TRUE(extract::is_threads_parse_failure(items.error())) << items.error().display();
  }
}

// --- The command -----------------------------------------------------------------------------------

struct Events {
  // Guards the list while events are added and while brief() reads it. Tests that index the list
  // directly do so after the run has returned.
  std::mutex mutex;
  std::vector<json::Value> list;
  // Optional hook that lets a test act in the middle of a run, such as setting the cancel flag
  // when a certain chapter starts.
  std::function<void(const json::Value&)> on_event;
  // Shortens each event to one line of state, chapter index, total, suggestions so far and chapter
  // title. "extracting 3/4 S1 Two" means chapter 3 of 4, with one suggestion added before it.
  std::vector<std::string> brief() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : list) {
      std::string s = e.find("state")->as_string() + " " + std::to_string(e.find("chapter_index")->as_uint()) +
                      "/" + std::to_string(e.find("total_chapters")->as_uint()) + " S" +
                      std::to_string(e.find("suggestions_added")->as_uint());
      // The current chapter is JSON null in events that concern the whole run, so the title is
      // left off for those.
      if (const auto* t = e.find("current_chapter"); t && t->is_string()) s += " " + t->as_string();
      out.push_back(s);
    }
    return out;
  }
};

struct Book {
  TempDir dir;
  std::filesystem::path root() const { return dir.path(); }
  // The book, opened for each call as its command opens it.
  tamsel::fs::Folder book() const { return tamsel::testing::book_folder(root()); }
  // The model name stays the same whatever provider is given, which is why the local estimate in
  // EmptyBook still names the llama model.
  ExtractThreadsArgs args(std::string provider = "groq") const {
    return {root().string(), std::move(provider), "llama-3.1-8b-instant"};
  }
};

project::ThreadSuggestion old_suggestion() { return {"Old lead", "e", "d", 0.8f}; }

// A part with two chapters (one of them blank, one holding only no-break spaces), then two
// chapters with text at the top level.
void write_book(const Book& b) {
  project::Project p;
  p.title = "Book";
  project::ChapterNode one;
  one.title = "One";
  one.file = "chapters/one.md";
  // One already has this thread, so the suggestion of the same name in kThreadsReply has to be
  // filtered out.
  one.threads = {"Known"};
  project::ChapterNode blank;
  blank.title = "Blank";
  blank.file = "chapters/blank.md";
  project::ChapterNode nbsp;
  nbsp.title = "Nbsp";
  nbsp.file = "chapters/nbsp.md";
  project::ChapterNode two;
  two.title = "Two";
  two.file = "chapters/two.md";
  // This earlier suggestion makes it visible whether a run replaced the chapter's list or left it
  // alone.
  two.thread_suggestions = {old_suggestion()};
  project::ChapterNode three;
  three.title = "Three";
  three.file = "chapters/three.md";
  project::PartNode part;
  part.title = "Part I";
  part.children = {one, blank, nbsp};
  // Five chapters are written, but the blank one is not counted, so runs report a total of 4. The
  // no-break-space chapter keeps its place as number 2 without a request, which makes One 1, Two 3
  // and Three 4, with three model calls.
  p.structure = {part, two, three};
  // A failed ASSERT leaves this helper but not the test that called it. It also needs a function
  // returning void, so the helper cannot be changed to return a value without changing this check.
  ASSERT_TRUE(project::write_project(b.root(), p));
  put(b.root() / "chapters/one.md", "Anna hid the map.\n");
  put(b.root() / "chapters/blank.md", "   \n  ");
  put(b.root() / "chapters/nbsp.md", "\u00a0\u00a0");
  put(b.root() / "chapters/two.md", "Ben found a letter.\n");
  put(b.root() / "chapters/three.md", "The storm came.\n");
}

// Of the three suggestions, one survives for chapter One. "Known" is already a thread of that
// chapter, "Weak" has too low a confidence at 0.5, and "  The   Map " is kept at 0.7 with its
// spaces trimmed and collapsed.
const char* kThreadsReply =
    "{\"threads\":[{\"name\":\"Known\",\"evidence\":\"e\",\"description\":\"d\",\"confidence\":0.9},"
    "{\"name\":\"  The   Map \",\"evidence\":\"hid the map\",\"description\":\"A hidden map.\",\"confidence\":0.7},"
    "{\"name\":\"Weak\",\"evidence\":\"e\",\"description\":\"d\",\"confidence\":0.5}]}";

// The emit callback holds a reference to the events, so they must outlive the host. The key is
// copied into its callback, and an empty optional stands for a user without a stored key.
ExtractHost host_for(const FixtureServer& server, Events& events, std::optional<std::string> key = "gsk-test") {
  ExtractHost h;
  h.emit = [&events](std::string_view name, const json::Value& payload) {
    EXPECT_EQ(name, "threads-extract-progress");
    {
      std::lock_guard lock(events.mutex);
      events.list.push_back(payload);
    }
    // The hook runs after the lock is released, so it may call brief() or read the list without
    // blocking on itself.
    if (events.on_event) events.on_event(payload);
  };
  h.api_key = [key](std::string_view) { return key; };
  // Points the cloud provider at the loopback server, so the command runs its normal route without
  // leaving the machine.
  h.hosts.groq = server.base_url();
  return h;
}

// Reads the project from disk again, so it shows what was saved and not what the run held in
// memory. A chapter that is not found also gives an empty list.
std::vector<project::ThreadSuggestion> stored(const Book& b, const std::string& file) {
  auto p = project::read_project(b.root());
  EXPECT_TRUE(p);
  for (const auto& n : p->structure) {
    // The optional separates "another chapter" from "this chapter, with no suggestions"; with a
    // plain list the search would run past a match that is empty.
    const auto check = [&](const project::ChapterNode& c) -> std::optional<std::vector<project::ThreadSuggestion>> {
      if (c.file == file) return c.thread_suggestions;
      return std::nullopt;
    };
    if (n.is_chapter()) {
      if (auto s = check(n.chapter())) return *s;
    } else {
      for (const auto& k : n.part().children)
        if (auto s = check(k.chapter())) return *s;
    }
  }
  return {};
}

TEST(ExtractThreads, EventsStoresAndReply) {
  Book b;
  write_book(b);
  // The three replies are used up in chapter order: One, Two, Three. If the blank or the
  // no-break-space chapter sent a request, the later replies would shift and the events below
  // would not match.
  FixtureServer server;
  server.push(reply(kThreadsReply));
  server.push(reply("I could not find any threads."));  // chapter Two: skipped
  server.push(reply("{\"threads\":[]}"));
  Events events;
  std::atomic<bool> cancel{true};  // a cancel from before the run is forgotten
  auto r = extract_threads(host_for(server, events), cancel, b.args(), b.book());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(events.brief(), (std::vector<std::string>{
                                "starting 0/4 S0", "extracting 1/4 S0 One", "extracting 3/4 S1 Two",
                                "skipped 3/4 S1 Two", "extracting 4/4 S1 Three", "saved 4/4 S1"}));
  // Index 3 is the skipped event. A missing error field is written as null, so the check fails
  // with readable text instead of following a null pointer.
  EXPECT_EQ(json::write(events.list[3].find("error") ? *events.list[3].find("error") : json::Value()),
            "\"Skipped Two because the model returned incomplete JSON.\"");
  EXPECT_EQ(json::write(events.list[0]),
            "{\"project_path\":" + json::write(json::Value(b.root().string())) +
                ",\"state\":\"starting\",\"chapter_index\":0,\"total_chapters\":4,\"current_chapter\":null,"
                "\"suggestions_added\":0,\"provider\":\"groq\",\"model\":\"llama-3.1-8b-instant\",\"error\":null}");
  // The filtered suggestions are stored; the skipped chapter keeps its old ones.
  EXPECT_EQ(stored(b, "chapters/one.md"),
            (std::vector<project::ThreadSuggestion>{{"The Map", "hid the map", "A hidden map.", 0.7f}}));
  EXPECT_EQ(stored(b, "chapters/two.md"), std::vector<project::ThreadSuggestion>{old_suggestion()});
  EXPECT_TRUE(stored(b, "chapters/three.md").empty());
  // The project file holds the float 0.7 widened to a double, while the command's reply below
  // writes the same value as 0.7.
  EXPECT_NE(get(b.root() / "project.json").find("0.699999988079071"), std::string::npos);
  std::string reply_text = json::write(json::encode(*r));
  // The skipped chapter is listed with no suggestions although its old one stays in the project:
  // the reply tells what this run found. The no-break-space chapter counts towards the 4 but has
  // no entry.
  EXPECT_EQ(reply_text,
            "{\"project_path\":" + json::write(json::Value(b.root().string())) +
                ",\"provider\":\"groq\",\"model\":\"llama-3.1-8b-instant\",\"chapter_count\":4,\"per_chapter\":["
                "{\"file\":\"chapters/one.md\",\"title\":\"One\",\"suggestions\":[{\"name\":\"The Map\","
                "\"evidence\":\"hid the map\",\"description\":\"A hidden map.\",\"confidence\":0.7}]},"
                "{\"file\":\"chapters/two.md\",\"title\":\"Two\",\"suggestions\":[]},"
                "{\"file\":\"chapters/three.md\",\"title\":\"Three\",\"suggestions\":[]}]}");
  EXPECT_FALSE(cancel.load());

  // The estimate counts the prompts the run sent.
  auto est = estimate_threads_extract_cost(b.args(), b.book());
  ASSERT_TRUE(est) << est.error().display();
  uint64_t low = 0, high = 0;
  // Characters become tokens at four per token for the low figure and three for the high one,
  // rounded up for each call before adding. Three calls of 10 characters give 3 + 3 + 3 = 9 at the
  // low end, not the 8 that rounding the sum would give. The 267 matches the length of the first
  // text in the TallyCall test.
  for (const auto& req : server.requests()) {
    uint64_t c = unicode::char_count(user_prompt(req)) + 267;
    low += (c + 3) / 4;
    high += (c + 2) / 3;
  }
  EXPECT_EQ(est->find("call_count")->as_uint(), 3u);
  EXPECT_EQ(est->find("input_tokens_low")->as_uint(), low);
  EXPECT_EQ(est->find("input_tokens_high")->as_uint(), high);
  // The low output figure is a quarter of the call's token limit, 2048 / 4 = 512, and the high
  // figure is the full limit.
  EXPECT_EQ(est->find("output_tokens_low")->as_uint(), 3u * 512);
  EXPECT_EQ(est->find("output_tokens_high")->as_uint(), 3u * 2048);
  EXPECT_EQ(est->find("operation")->as_string(), "Thread extraction");
  EXPECT_EQ(est->find("pricing_note")->as_string(), "Approximate Groq hosted 8B model pricing.");
}

TEST(ExtractThreads, ModelFailureEndsWithAnErrorEvent) {
  Book b;
  write_book(b);
  FixtureServer server(status(503, "Service Unavailable", "{\"error\":\"over capacity\"}"));
  Events events;
  std::atomic<bool> cancel{false};
  auto r = extract_threads(host_for(server, events), cancel, b.args(), b.book());
  ASSERT_FALSE(r);
  const std::string text = "api error: groq threads-extract 503 Service Unavailable: {\"error\":\"over capacity\"}";
  EXPECT_EQ(r.error().display(), text);
  // The error event is the last one: no saved event follows, and the chapters after One are not
  // tried, as the single request below confirms.
  EXPECT_EQ(events.brief(), (std::vector<std::string>{"starting 0/4 S0", "extracting 1/4 S0 One", "error 1/4 S0 One"}));
  EXPECT_EQ(events.list.back().find("error")->as_string(), text);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ExtractThreads, CancelDuringTheSecondChapter) {
  Book b;
  write_book(b);
  FixtureServer server(reply(kThreadsReply));
  Events events;
  std::atomic<bool> cancel{false};
  events.on_event = [&](const json::Value& e) {
    // The state is tested first because the starting event has a null chapter, which must not be
    // read as a string.
    if (e.find("state")->as_string() == "extracting" && e.find("current_chapter")->as_string() == "Two")
      cancel.store(true);
  };
  auto r = extract_threads(host_for(server, events), cancel, b.args(), b.book());
  ASSERT_TRUE(r) << r.error().display();
  // The cancel ends the chapter's request before anything is sent: Two is not processed.
  EXPECT_EQ(events.brief(), (std::vector<std::string>{"starting 0/4 S0", "extracting 1/4 S0 One",
                                                      "extracting 3/4 S1 Two", "cancelled 2/4 S1", "saved 4/4 S1"}));
  // The one request belongs to chapter One. Its suggestion is kept, so the cancelled run still
  // ends with a saved event and S1, and the cancelled event counts the 2 chapters passed before
  // Two.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(r->chapter_count, 4u);
  EXPECT_EQ(r->per_chapter.size(), 1u);
  EXPECT_TRUE(cancel.load());  // never cleared at the end
}

TEST(ExtractThreads, CancelEndsARequestThatTricklesForever) {
  Book b;
  write_book(b);
  // Headers, then one byte after another without end.
  Script trickle = stream_script({"data: {\"choices\":[{\"delta\":{\"content\":\""});
  // A byte every 5 ms keeps the connection busy, so a limit on silence would not end this request.
  // The cancel flag has to be looked at while the reply is being read.
  trickle.endless = "x";
  trickle.endless_delay = 5ms;
  FixtureServer server(trickle);
  Events events;
  std::atomic<bool> cancel{false};
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread stopper([&] {
    // Waiting for the request and then another 300 ms places the cancel in the middle of the
    // stream, not before the request is sent.
    server.wait_for_requests(1);
    std::this_thread::sleep_for(300ms);
    cancelled_at = std::chrono::steady_clock::now();
    cancel.store(true);
  });
  auto r = extract_threads(host_for(server, events), cancel, b.args(), b.book());
  const auto ended = std::chrono::steady_clock::now();
  // The join comes before the first ASSERT because a failed one returns from the test, and
  // destroying a thread that is not joined ends the program. It also makes the time written by the
  // other thread readable here without a race.
  stopper.join();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(events.brief(), (std::vector<std::string>{"starting 0/4 S0", "extracting 1/4 S0 One",
                                                      "cancelled 0/4 S0", "saved 4/4 S0"}));
  EXPECT_TRUE(r->per_chapter.empty());
  // Measured from the cancel and not from the start, so the bound covers just the time the request
  // took to notice the flag.
  EXPECT_LT(ended - cancelled_at, 5s);
}

TEST(ModelRequest, AReplyThatNeverEndsStopsAtTheCapUnderOneGiB) {
  // Well-formed text events, one after another, for ever.
  Script endless = stream_script({});
  // Each event carries 16,000 characters of text, so about 1,049 of them pass 16 MiB and the cap
  // is reached quickly.
  endless.endless = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(16000, 'z') + "\"}}]}\n\n";
  FixtureServer server(endless);
  // The request runs in a child process so that the measured peak is its own and not that of
  // earlier tests. The result comes back as text, which is why success and failure are both turned
  // into a string.
  auto outcome = tamsel::testing::run_in_child([&] {
    auto text = request_model_text("threads-extract", cloud_route(server), threads_spec());
    return text ? "ok " + std::to_string(text->size()) : text.error().display();
  });
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.text, "http: reply larger than 16 MiB");
  // The peak is counted in KiB, so 1 << 20 stands for 1 GiB.
  EXPECT_LT(outcome.peak_kib, uint64_t{1} << 20);
  std::printf("[ peak ] never-ending extraction reply: %llu KiB\n", static_cast<unsigned long long>(outcome.peak_kib));
}

TEST(ExtractThreads, RefusalsBeforeAnyEvent) {
  Book b;
  write_book(b);
  TempDir not_a_book;
  FixtureServer server(reply(kThreadsReply));
  // The unknown provider has no key either, yet the provider is what gets reported, so that check
  // comes before the one for the key.
  struct Case {
    std::string name;
    ExtractThreadsArgs args;
    std::optional<std::string> key;
    std::string expected;
  } cases[] = {
      {"missing key", b.args(), std::nullopt, "invalid argument: missing api key"},
      {"blank key", b.args(), std::string("   "), "invalid argument: missing api key"},
      {"no folder", {(b.root() / "nope").string(), "groq", "m"}, "k",
       "invalid argument: project path does not exist: " + (b.root() / "nope").string()},
      {"unknown provider", b.args("x"), std::nullopt, "invalid argument: unknown provider: x"},
      {"no project.json", {not_a_book.path().string(), "groq", "m"}, "k",
       "invalid argument: not a Tamsel project (missing project.json): " + not_a_book.path().string()},
  };
  for (auto& c : cases) {
    Events events;
    // The flag starts out set and must still be set afterwards. A refused run returns before the
    // point where an accepted run clears an old cancel.
    std::atomic<bool> cancel{true};
    auto r = tamsel::testing::in_book(c.args.project_path, [&](const tamsel::fs::Folder& book) {
      return extract_threads(host_for(server, events, c.key), cancel, c.args, book);
    });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.expected) << c.name;
    EXPECT_TRUE(events.list.empty()) << c.name;
    EXPECT_TRUE(cancel.load()) << c.name;
    // An estimate needs no key, so the two key cases would succeed there. The other cases must be
    // refused with the same text as the run.
    if (c.name != "missing key" && c.name != "blank key") {
      auto e = tamsel::testing::in_book(c.args.project_path, [&](const tamsel::fs::Folder& book) {
        return estimate_threads_extract_cost(c.args, book);
      });
      ASSERT_FALSE(e) << c.name;
      EXPECT_EQ(e.error().display(), c.expected) << c.name;
    }
  }
  EXPECT_EQ(server.connections(), 0u);
  // The local runtime needs no key.
  Events events;
  std::atomic<bool> cancel{false};
  ExtractHost h = host_for(server, events, std::nullopt);
  // A runtime that fails to start proves that the run got past the key check without a key: the
  // error comes from this callback, and it is reported at chapter One after the events have begun.
  h.local.ensure = [](std::string_view) -> AppResult<models::LocalEndpoint> {
    return fail(AppError::other("runtime off"));
  };
  auto r = extract_threads(h, cancel, b.args("gemma_local"), b.book());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "other: runtime off");
  EXPECT_EQ(events.brief().back(), "error 1/4 S0 One");
}

TEST(ExtractThreads, EmptyBook) {
  Book b;
  project::Project p;
  p.title = "Empty";
  ASSERT_TRUE(project::write_project(b.root(), p));
  FixtureServer server(reply(kThreadsReply));
  Events events;
  std::atomic<bool> cancel{false};
  auto r = extract_threads(host_for(server, events), cancel, b.args(), b.book());
  ASSERT_TRUE(r);
  // A book without chapters still gives a starting and a saved event, so a listener that waits for
  // the end of a run is not left waiting.
  EXPECT_EQ(events.brief(), (std::vector<std::string>{"starting 0/0 S0", "saved 0/0 S0"}));
  EXPECT_NE(json::write(json::encode(*r)).find("\"chapter_count\":0,\"per_chapter\":[]}"), std::string::npos);
  auto est = estimate_threads_extract_cost(b.args("gemma_local"), b.book());
  ASSERT_TRUE(est);
  EXPECT_EQ(json::write(*est),
            "{\"provider\":\"gemma_local\",\"model\":\"llama-3.1-8b-instant\",\"operation\":\"Thread extraction\","
            "\"call_count\":0,\"input_tokens_low\":0,\"input_tokens_high\":0,\"output_tokens_low\":0,"
            "\"output_tokens_high\":0,\"cached_input_tokens_low\":0,\"cached_input_tokens_high\":0,"
            "\"total_usd_low\":0.0,\"total_usd_high\":0.0,\"pricing_note\":\"Local model: no API token cost.\"}");
}

// --- Estimate --------------------------------------------------------------------------------------

TEST(Estimate, TallyCall) {
  models::TokenTally t;
  // With 267 + 734 = 1001 characters, the low figure is (1001 + 3) / 4 = 251 and the high one
  // (1001 + 2) / 3 = 334, both rounded up.
  tally_call(t, std::string(267, 's'), std::string(734, 'u'), 2048);  // 1001 characters
  EXPECT_EQ(t.call_count, 1u);
  EXPECT_EQ(t.input_tokens_low, 251u);
  EXPECT_EQ(t.input_tokens_high, 334u);
  EXPECT_EQ(t.output_tokens_low, 512u);
  EXPECT_EQ(t.output_tokens_high, 2048u);
  // Empty prompts add no input tokens but still count as a call, and the output grows by 768 / 4 =
  // 192 at the low end.
  tally_call(t, "", "", 768);
  EXPECT_EQ(t.call_count, 2u);
  EXPECT_EQ(t.input_tokens_low, 251u);
  EXPECT_EQ(t.output_tokens_low, 512u + 192u);
  // Two characters add one token to each figure. Counted as five UTF-8 bytes they would add two,
  // and the low total would be 253 instead of 252.
  tally_call(t, "\u00e9", "\u2014", 0);  // characters, not bytes
  EXPECT_EQ(t.input_tokens_low, 252u);
  EXPECT_EQ(t.input_tokens_high, 335u);
  EXPECT_EQ(t.cached_input_tokens_low + t.cached_input_tokens_high, 0u);
}

TEST(Estimate, LocalBudgetCountsShorterPromptsAndKeptChaptersOnly) {
  Book b;
  write_book(b);
  // At 50,000 characters this chapter is longer than either route's budget, so both prompts are
  // cut and the difference between the budgets shows in the totals.
  put(b.root() / "chapters/three.md", std::string(50000, 'w') + "\n");
  models::TokenTally cloud, local;
  ASSERT_TRUE(estimate_thread_calls(b.book(), false, cloud));
  ASSERT_TRUE(estimate_thread_calls(b.book(), true, local));
  EXPECT_EQ(cloud.call_count, 3u);  // the no-break-space chapter is listed but not kept
  EXPECT_EQ(local.call_count, 3u);
  EXPECT_LT(local.input_tokens_high, cloud.input_tokens_high);
  // Each local prompt is held to 16896 characters plus 267, which rounds up to 4291 tokens, so
  // three calls may reach 12873 at most. The bound depends on the memory source set at the top,
  // which selects the small budget.
  EXPECT_LE(local.input_tokens_low, 3u * ((16896 + 267 + 3) / 4));
}

}  // namespace
