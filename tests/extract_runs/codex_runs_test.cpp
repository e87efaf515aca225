// The codex runs against the loopback service: the codex call of one chapter, the unified
// run's passes and axes, applying a draft, clearing and reading drafts, consolidation and
// the two cost estimates.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <mutex>

#include "codex/codex.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "extract_runs/codex_runs.h"
#include "support/file_bytes.h"
#include "loopback.h"
#include "support/temp_dir.h"
#include "support/book_folder.h"

using namespace tamsel;
using namespace tamsel::extract_runs;
using namespace std::chrono_literals;
using tamsel::testing::FixtureServer;
using tamsel::testing::TempDir;
using test::body_of;
using test::FakeLocal;
using tamsel::testing::get;
using tamsel::testing::put;
using test::reply;
using test::status;
using test::user_prompt;
namespace stdfs = std::filesystem;

namespace {

// This initialiser runs while namespace-scope objects are built, before main starts a test, so the
// memory size and time zone are in place for the whole binary. The zone matters because later
// tests compare local times written as text; tzset makes the C library read the new TZ value.
const bool kSetup = [] {
  // Prompt budgets of the local route are those of a machine with 8 GiB.
  extract::set_total_memory_source([] { return extract::kSixteenGiB / 2; });
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The value itself carries nothing; it only gives the constant something to hold so that the
  // lambda runs.
  return true;
}();

// Collects what a run emits, in order of arrival. The mutex guards the list, so a run may emit
// from another thread while a test reads. The on_event hook is not guarded and has to be set
// before the run starts.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, json::Value>> list;
  std::function<void(const json::Value&)> on_event;
  // Returns copies of the payloads with this event name, so the caller can go through them after
  // the lock is released, even if more events arrive.
  std::vector<json::Value> of(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<json::Value> out;
    for (auto& [n, v] : list)
      if (n == name) out.push_back(v);
    return out;
  }
};

// Builds the host a run is given: events go to the recorder, any provider gets the same key, and
// groq calls go to the loopback server. The recorder is captured by reference, so it must outlive
// every use of the returned host.
ExtractHost host_for(const FixtureServer& server, Recorder& rec) {
  ExtractHost h;
  h.emit = [&rec](std::string_view name, const json::Value& payload) {
    {
      std::lock_guard lock(rec.mutex);
      rec.list.emplace_back(std::string(name), payload);
    }
    // The hook is called after the inner block has released the lock. Called under it, a hook that
    // reads the recorder through of() would deadlock, since std::mutex cannot be locked twice by
    // one thread.
    if (rec.on_event) rec.on_event(payload);
  };
  h.api_key = [](std::string_view) { return std::optional<std::string>("gsk-test"); };
  h.hosts.groq = server.base_url();
  return h;
}

// Both arguments are JSON array text and are pasted in unchanged, so callers add the square
// brackets themselves.
std::string codex_reply(const std::string& items, const std::string& enrichments = "[]") {
  return "{\"items\":" + items + ",\"enrichments\":" + enrichments + "}";
}
// The name is pasted in without escaping, so it must not hold quotes or backslashes. It is also
// part of the quote, which gives differently named items different evidence.
std::string item(const std::string& name, const std::string& kind = "character") {
  return "{\"kind\":\"" + kind + "\",\"name\":\"" + name + "\",\"summary\":\"s\",\"evidence\":[\"q " + name +
         "\"],\"confidence\":0.7}";
}
const char* kDigest = "{\"synopsis\":\"Anna sails.\",\"entities\":[\"Mara\"],\"places\":[],\"candidate_threads\":[],\"setups\":[]}";
const char* kThreads =
    "{\"threads\":[{\"name\":\"The Map\",\"evidence\":\"e\",\"description\":\"d\",\"confidence\":0.8}]}";

// A two-chapter project in its own temporary folder. The step and call counts in the tests rest on
// these two chapters: three passes over both make 6 steps, two passes make 4.
struct Book {
  TempDir dir;
  stdfs::path root() const { return dir.path(); }
  // The book, opened for each call as its command opens it.
  tamsel::fs::Folder book() const { return tamsel::testing::book_folder(root()); }
  // Uses EXPECT rather than ASSERT because a fatal assertion returns from its function, which
  // GoogleTest does not support in a constructor.
  Book() {
    project::Project p;
    p.title = "Book";
    for (const char* n : {"one", "two"}) {
      project::ChapterNode c;
      // Capitalises the first letter and appends the rest: "one" gives "O" plus "ne", so the title
      // is "One" while the file stays chapters/one.md.
      c.title = std::string(1, static_cast<char>(std::toupper(n[0]))) + (n + 1);
      c.file = std::string("chapters/") + n + ".md";
      p.structure.push_back(c);
      put(root() / c.file, std::string("Text of ") + n + ".\n");
    }
    EXPECT_TRUE(project::write_project(root(), p));
  }
  // The parameters come axis first because most callers set only that, but the record takes the
  // file before the axis. With both left out, the run covers the whole book and makes the digest,
  // codex and thread passes.
  ExtractUnifiedArgs unified(std::optional<std::string> axis = std::nullopt,
                             std::optional<std::string> file = std::nullopt) const {
    return {root().string(), "groq", "m", std::move(file), std::move(axis)};
  }
};

// Squeezes each progress event into one comparable line: state, stage if there is one, steps done
// and total, then chapter index, candidates and thread suggestions. For example "extracting/codex
// 1/4 i1 c0 t0" is chapter 1's codex call with one step finished. The stage key must be present in
// the event, if only as null, because the result of find is dereferenced unchecked.
std::vector<std::string> brief(const std::vector<json::Value>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string s = e.find("state")->as_string();
    if (const auto* st = e.find("stage"); st->is_string()) s += "/" + st->as_string();
    s += " " + std::to_string(e.find("completed_steps")->as_uint()) + "/" +
         std::to_string(e.find("total_steps")->as_uint()) + " i" + std::to_string(e.find("chapter_index")->as_uint()) +
         " c" + std::to_string(e.find("codex_candidates_found")->as_uint()) + " t" +
         std::to_string(e.find("thread_suggestions_found")->as_uint());
    out.push_back(s);
  }
  return out;
}

// --- The codex call of one chapter ----------------------------------------------------------

TEST(CodexCall, LocalChapterInThreePartsEachWith2048Tokens) {
  // Three paragraphs of 14000 characters with two breaks make 42004 characters, more than one or
  // two local prompts hold under the memory size set above. The chapter is expected to go out as
  // three parts.
  std::string para(14000, 'a');
  extract::ChapterText ch{"c.md", "C", para + "\n\n" + para + "\n\n" + para};
  {
    FixtureServer server;
    // Replies are handed out in the order they were pushed, so P1 to P3 belong to parts 1 to 3.
    // The item order checked below then shows that the parts' results are joined in chapter order.
    for (const char* n : {"P1", "P2", "P3"}) server.push(reply(codex_reply("[" + item(n) + "]")));
    FakeLocal local{server.base_url()};
    auto r = extract_codex_for_chapter(local.route(), ch, {}, {});
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->items.size(), 3u);
    EXPECT_EQ(r->items[0].name, "P1");
    EXPECT_EQ(r->items[2].name, "P3");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // Parts are numbered from 1 in the prompt, hence i + 1. Each part carries the same system
    // prompt and its own full output limit; the 2048 tokens are not shared among the three.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(user_prompt(reqs[i]).find("<chapter>\n[Part " + std::to_string(i + 1) + " of 3 \u2014"),
                std::string::npos);
      EXPECT_EQ(body_of(reqs[i]).find("max_tokens")->as_uint(), 2048u);
      EXPECT_EQ(body_of(reqs[i]).find("messages")->as_array()[0].find("content")->as_string(),
                extract::kCodexSystemPrompt);
    }
  }
  {
    // Part 2 answers in prose: the chapter fails, part 3 is never sent.
    FixtureServer server;
    server.push(reply(codex_reply("[" + item("P1") + "]")));
    server.push(reply("I found nobody."));
    FakeLocal local{server.base_url()};
    auto r = extract_codex_for_chapter(local.route(), ch, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "api error: codex extraction returned no JSON object");
    EXPECT_TRUE(extract::is_codex_parse_failure(r.error()));
    // Gives a wrongly sent third request time to reach the server before the count is taken;
    // without the pause the check could pass too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

// --- Unified run ----------------------------------------------------------------------------

TEST(UnifiedRun, AxisCodexDegradedChaptersAndTheStoredDraft) {
  // With the codex axis each chapter takes a digest step and a codex step, so the total is 2 x 2 =
  // 4. An unusable codex reply marks its chapter as degraded but does not end the run.
  Book b;
  FixtureServer server;
  server.push(reply(kDigest));
  server.push(reply("no json"));  // chapter One's codex: degraded
  server.push(reply(kDigest));
  server.push(reply(codex_reply("[" + item("Anna") + "]")));
  Recorder rec;
  // The flag starts out set, as if left over from an earlier cancel. An accepted run has to reset
  // it, or it would stop before its first chapter.
  std::atomic<bool> cancel{true};
  auto r = run_unified_extraction(host_for(server, rec), cancel, b.unified("codex"), b.book());
  ASSERT_TRUE(r) << r.error().display();
  // An event is sent before its step is done, so the count lags by one: chapter 1's codex call
  // reports 1/4. The degraded call still counts as a step, taking the next event to 2/4, and Anna
  // shows up only in the closing event as c1.
  EXPECT_EQ(brief(rec.of(kUnifiedProgressEvent)),
            (std::vector<std::string>{"starting 0/4 i0 c0 t0", "extracting/digest 0/4 i1 c0 t0",
                                      "extracting/codex 1/4 i1 c0 t0", "extracting/digest 2/4 i2 c0 t0",
                                      "extracting/codex 3/4 i2 c0 t0", "done 4/4 i2 c1 t0"}));
  EXPECT_FALSE(cancel.load());
  ASSERT_EQ(r->degraded_chapters.size(), 1u);
  EXPECT_EQ(r->degraded_chapters[0], (DegradedChapter{"chapters/one.md", "One", {"codex"}}));
  EXPECT_TRUE(r->thread_chapters_updated.empty());
  auto stored = read_latest_codex_draft(b.book());
  // Two levels are checked: the outer value says the read succeeded, the inner one that a draft
  // was found.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, r->codex_draft);
  // The degraded chapter is counted too; the number is not that of the chapters which gave
  // candidates.
  EXPECT_EQ(r->codex_draft.chapter_count, 2u);

  // Threads only: the newest stored draft is the reply, and no codex call is made.
  server.push(reply(kThreads));
  Recorder rec2;
  auto t = run_unified_extraction(host_for(server, rec2), cancel, b.unified("threads"), b.book());
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->codex_draft, r->codex_draft);
  EXPECT_EQ(t->thread_chapters_updated, (std::vector<std::string>{"chapters/one.md", "chapters/two.md"}));
  auto evs = brief(rec2.of(kUnifiedProgressEvent));
  EXPECT_EQ(evs.front(), "starting 0/4 i0 c0 t0");
  // c1 is the single candidate of the stored draft, carried into this run, and t2 is one
  // suggestion for each of the two chapters. The total stays 4 because the digest steps are
  // counted even when they are answered from the cache.
  EXPECT_EQ(evs.back(), "done 4/4 i2 c1 t2");
  // The cached digests were used: only the two thread calls went out.
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST(UnifiedRun, ThreadsWithoutADraftGiveAnUnsavedEmptyOne) {
  Book b;
  FixtureServer server;
  server.push(reply(kDigest));
  server.push(reply("{\"threads\":[{\"name\":\"x\""));  // unusable: degraded, nothing stored
  Recorder rec;
  std::atomic<bool> cancel{false};
  // The file argument narrows the work to one chapter, so two replies are enough: its digest and
  // its thread call.
  auto r = run_unified_extraction(host_for(server, rec), cancel, b.unified("threads", "chapters/one.md"), b.book());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->codex_draft.candidates.empty());
  EXPECT_EQ(r->codex_draft.chapter_count, 2u);  // the whole book's
  EXPECT_TRUE(r->codex_draft.id.starts_with("codex-extract-"));
  // The empty draft exists only in the reply. Had it been stored, it would become the newest
  // draft, and a later threads run would pick it up.
  EXPECT_FALSE(stdfs::exists(codex_drafts_dir(b.root())));
  EXPECT_EQ(r->degraded_chapters, (std::vector<DegradedChapter>{{"chapters/one.md", "One", {"threads"}}}));
  auto events = rec.of(kUnifiedProgressEvent);
  // Progress counts only the chapters being worked on, here 1, unlike the draft's chapter_count
  // above, which is 2.
  EXPECT_EQ(events.front().find("total_chapters")->as_uint(), 1u);
  // The degraded section is reported in the final result only; the events keep an empty list even
  // though the thread reply could not be used.
  for (const auto& e : events) EXPECT_EQ(json::write(*e.find("degraded_sections")), "[]");
  // The thread prompt numbers the chapter within the book and counts the whole book.
  EXPECT_NE(user_prompt(server.requests().at(1)).find("of 2"), std::string::npos) << user_prompt(server.requests().at(1));
}

TEST(UnifiedRun, CancelAndFailuresOfAPass) {
  {
    Book b;
    FixtureServer server;
    for (const char* s : {kDigest, "{\"items\":[]}", kThreads}) server.push(reply(s));
    Recorder rec;
    std::atomic<bool> cancel{false};
    rec.on_event = [&](const json::Value& e) {
      // The stage is null in some events, so its type is tested before it is read as text. The
      // flag is set from inside the emit call that announces the thread step, which is before that
      // request reaches the server.
      if (e.find("stage")->is_string() && e.find("stage")->as_string() == "threads") cancel.store(true);
    };
    auto r = run_unified_extraction(host_for(server, rec), cancel, b.unified(), b.book());
    ASSERT_TRUE(r) << r.error().display();
    auto evs = brief(rec.of(kUnifiedProgressEvent));
    // The cancel ends the thread request of the first chapter: that chapter is not
    // processed further and the run ends as cancelled there.
    EXPECT_EQ(evs[evs.size() - 2], "cancelled 2/6 i0 c0 t0");
    // A cancelled run still succeeds and closes with a done event. Its step count stays at 2 of 6,
    // the digest and codex calls of chapter 1; i2 is the closing event's chapter index, not a sign
    // that chapter 2 was worked on.
    EXPECT_EQ(evs.back(), "done 2/6 i2 c0 t0");
    EXPECT_EQ(server.requests().size(), 2u);
    // The codex pass had finished its first chapter before the cancel, and the draft is stored all
    // the same.
    EXPECT_TRUE(stdfs::exists(codex_draft_path(b.root(), r->codex_draft.id)));
    // The run leaves the flag set at its end; only the start of an accepted run clears it.
    EXPECT_TRUE(cancel.load());
  }
  {
    Book b;
    FixtureServer server;
    server.push(reply(kDigest));
    // An HTTP failure is handled differently from a reply that cannot be read: it ends the whole
    // run with an error instead of degrading the chapter.
    server.push(status(500, "Internal Server Error", "down"));
    Recorder rec;
    std::atomic<bool> cancel{false};
    auto r = run_unified_extraction(host_for(server, rec), cancel, b.unified(), b.book());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "api error: groq extract 500 Internal Server Error: down");
    auto evs = rec.of(kUnifiedProgressEvent);
    // One step is complete, the digest, and the error event names the stage and the chapter that
    // failed. Its message is the same text the caller gets.
    EXPECT_EQ(brief(evs).back(), "error/codex 1/6 i1 c0 t0");
    EXPECT_EQ(evs.back().find("error")->as_string(), r.error().display());
    EXPECT_EQ(evs.back().find("current_chapter")->as_string(), "chapters/one.md");
    EXPECT_EQ(evs.back().find("current_chapter_title")->as_string(), "One");
  }
  {
    Book b;
    // The response passed to the constructor answers without a push, so the very first call,
    // chapter 1's digest, fails and the step count is still 0.
    FixtureServer server(status(503, "Service Unavailable", "busy"));
    Recorder rec;
    std::atomic<bool> cancel{false};
    auto r = run_unified_extraction(host_for(server, rec), cancel, b.unified(), b.book());
    ASSERT_FALSE(r);
    // The digest call words its error as "groq unified extract", while the codex call above says
    // "groq extract".
    EXPECT_EQ(r.error().display(), "api error: groq unified extract 503 Service Unavailable: busy");
    EXPECT_EQ(brief(rec.of(kUnifiedProgressEvent)).back(), "error/digest 0/6 i1 c0 t0");
  }
}

// The checks on path, provider, project and key come before a run takes hold. A refusal must
// therefore emit nothing, leave the cancel flag as it was and open no connection.
TEST(UnifiedRun, RefusalsComeBeforeAnyEventAndLeaveTheFlag) {
  Book b;
  TempDir plain;
  FixtureServer server(reply("{}"));
  struct Case {
    ExtractUnifiedArgs args;
    std::string expected;
  } cases[] = {
      {{(b.root() / "nope").string(), "groq", "m", {}, {}},
       "invalid argument: project path does not exist: " + (b.root() / "nope").string()},
      {{b.root().string(), "nobody", "m", {}, {}}, "invalid argument: unknown provider: nobody"},
      {{plain.path().string(), "groq", "m", {}, {}},
       "invalid argument: not a Tamsel project (missing project.json): " + plain.path().string()},
  };
  for (const auto& c : cases) {
    Recorder rec;
    // Set on purpose: an accepted run would clear it, so finding it still set shows that the
    // refusal came before the reset.
    std::atomic<bool> cancel{true};
    auto r = tamsel::testing::in_book(c.args.project_path, [&](const tamsel::fs::Folder& book) {
      return run_unified_extraction(host_for(server, rec), cancel, c.args, book);
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.expected);
    EXPECT_TRUE(rec.list.empty());
    EXPECT_TRUE(cancel.load());
  }
  Recorder rec;
  ExtractHost h = host_for(server, rec);
  // A key made only of spaces counts as missing, although the lookup itself returned a value.
  h.api_key = [](std::string_view) { return std::optional<std::string>("  "); };
  std::atomic<bool> cancel{false};
  auto r = run_unified_extraction(h, cancel, b.unified(), b.book());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: missing api key");
  // Covers the refused cases above as well, since they share this server.
  EXPECT_EQ(server.connections(), 0u);
}

// --- Apply, clear, read ---------------------------------------------------------------------

class Review : public ::testing::Test {
 protected:
  // Holds the clock at 1714557600 seconds, which is 2024-05-01T10:00:00 in UTC. Creation times and
  // the time part of new entry ids can then be compared exactly.
  void SetUp() override { timetext::set_clock([] { return timetext::SystemTime(std::chrono::seconds(1714557600)); }); }
  // The clock is global to the process, so it must be released here or tests that run later would
  // see the frozen time.
  void TearDown() override { timetext::set_clock(nullptr); }
  // Builds a draft with one case for each rule of applying: two candidates of the same name, a
  // chapter the book does not have, a ready-made body, and an enrichment for an entry that does
  // not exist. The id has to match the one in args().
  CodexExtractDraft draft() const {
    CodexExtractDraft d;
    d.id = "codex-extract-5";
    d.project_path = b.root().string();
    d.provider = "groq";
    d.model = "m";
    d.created = d.updated = "2024-05-01T10:00:00";
    d.chapter_count = 2;
    CodexExtractCandidate a;
    a.id = "cand-character-anna";
    a.name = "Anna";
    a.aliases = {"Annie"};
    // The outer spaces are there to be trimmed: the entry's body starts with "A sailor."
    a.summary = "  A sailor.  ";
    a.evidence = {{"chapters/one.md", "One", "Anna waved."}, {"chapters/one.md", "One", "Anna ran."}};
    // chapters/gone.md is not in the project and has to be passed over without an error; only the
    // other two chapters get a link.
    a.chapter_files = {"chapters/one.md", "chapters/gone.md", "chapters/two.md"};
    a.confidence = 0.6f;
    CodexExtractCandidate a2 = a;
    a2.id = "cand-character-anna-2";
    // A candidate with its own body keeps it as it is; the summary and evidence copied from the
    // first candidate are then not written into the entry.
    a2.body = "# Anna\n";
    a2.chapter_files = {"chapters/one.md"};
    CodexEnrichment e;
    e.id = "enrich-char-mara";
    e.entry_id = "char-mara";
    e.name = "Mara";
    // Must not turn up in the entry: an update is written from the new facts and the evidence
    // only.
    e.summary = "unused";
    e.new_facts = {"She sails.", "She lies."};
    e.evidence = {{"chapters/two.md", "Two", "Mara lied."}};
    e.confidence = 0.9f;
    CodexEnrichment gone = e;
    gone.id = "enrich-char-gone";
    gone.entry_id = "char-gone";
    d.candidates = {a, a2};
    d.enrichments = {e, gone};
    return d;
  }
  ApplyCodexExtractArgs args(std::vector<std::string> cands, std::vector<std::string> enrich) const {
    return {b.root().string(), "codex-extract-5", cands, enrich};
  }
  // GoogleTest builds a new fixture object for each test, so drafts and entries written by one
  // test are not seen by the next.
  Book b;
};

TEST_F(Review, ApplyCreatesEntriesLinksChaptersAndAppendsUpdates) {
  codex::CodexEntry mara{"char-mara", codex::CodexKind::Character, "Mara", {}, {}, "t", "t"};
  // The body ends in two line feeds, yet the expected text has just one blank line before the
  // added heading. Appending must not pile up empty lines.
  put(codex::codex_entry_path(b.root(), "char-mara"), codex::render_codex_entry(mara, "Mara is a pilot.\n\n"));
  ASSERT_TRUE(write_codex_draft(b.book(), draft()));
  {
    auto p = project::read_project(b.root());
    // Chapter 1 already has a link, which shows that new ones are added after the existing ones
    // and do not replace them.
    p->structure[0].chapter().codex_refs = {"place-veyl"};
    ASSERT_TRUE(project::write_project(b.root(), *p));
  }
  // Four candidate ids lead to two entries: the repeated id is applied once and the unknown one is
  // skipped. The enrichment for the missing entry is skipped likewise, so enriched is 1.
  auto r = apply_codex_extract_decisions(
      args({"cand-character-anna", "cand-character-anna-2", "cand-character-anna", "nope"},
           {"enrich-char-mara", "enrich-char-gone"}),
      b.book());
  ASSERT_TRUE(r) << r.error().display();
  // The id is made of the kind, the name and the clock's 10:00:00. The second Anna would get the
  // same one, so it takes the suffix -2 and does not overwrite the first entry.
  const std::string base = "char-anna-100000";
  std::string text = json::write(*r);
  // linked_chapters counts chapters, not links: three links are added below, two in chapter 1 and
  // one in chapter 2, and the figure is 2.
  EXPECT_EQ(text,
            "{\"created\":[{\"id\":\"" + base +
                "\",\"kind\":\"character\",\"name\":\"Anna\",\"aliases\":[\"Annie\"],\"tags\":[],\"created\":"
                "\"2024-05-01T10:00:00\",\"updated\":\"2024-05-01T10:00:00\"},{\"id\":\"" + base +
                "-2\",\"kind\":\"character\",\"name\":\"Anna\",\"aliases\":[\"Annie\"],\"tags\":[],\"created\":"
                "\"2024-05-01T10:00:00\",\"updated\":\"2024-05-01T10:00:00\"}],\"linked_chapters\":2,\"enriched\":1}");
  auto first = codex::read_codex_entry(b.book(), base);
  ASSERT_TRUE(first);
  // The file ends its body with a line feed.
  EXPECT_EQ(first->body, "A sailor.\n\n## Evidence\n- One: \"Anna waved.\"\n- One: \"Anna ran.\"\n");
  EXPECT_EQ(codex::read_codex_entry(b.book(), base + "-2")->body, "# Anna\n");
  auto p = project::read_project(b.root());
  // Links follow the order in which the entries were created. The second candidate lists only
  // chapter 1, so chapter 2 gets just the first id.
  EXPECT_EQ(p->structure[0].chapter().codex_refs, (std::vector<std::string>{"place-veyl", base, base + "-2"}));
  EXPECT_EQ(p->structure[1].chapter().codex_refs, (std::vector<std::string>{base}));
  EXPECT_EQ(codex::read_codex_entry(b.book(), "char-mara")->body,
            "Mara is a pilot.\n\n## Update\n- She sails.\n- She lies.\n  - _\"Mara lied.\"_ \u2014 Two\n");
  // The draft stays.
  EXPECT_TRUE(stdfs::exists(codex_draft_path(b.root(), "codex-extract-5")));
}

TEST_F(Review, ApplyNothingLeavesTheProjectFileAloneAndErrorsAreNamed) {
  ASSERT_TRUE(write_codex_draft(b.book(), draft()));
  // The raw bytes are compared, so even rewriting the project file with equal content in another
  // layout would be noticed.
  const std::string before = get(b.root() / "project.json");
  auto r = apply_codex_extract_decisions({b.root().string(), "codex-extract-5", std::nullopt, std::nullopt}, b.book());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(json::write(*r), "{\"created\":[],\"linked_chapters\":0,\"enriched\":0}");
  EXPECT_EQ(get(b.root() / "project.json"), before);

  // The first three ids cannot be a single file name and are refused as such, which keeps an id
  // from leading out of the drafts folder. The last is well formed but has no draft.
  struct Case {
    std::string id, expected;
  } cases[] = {
      {"..", "invalid argument: invalid name component: \"..\""},
      {"a/b", "invalid argument: invalid name component: \"a/b\""},
      {"", "invalid argument: invalid name component: \"\""},
      {"codex-extract-9", "invalid argument: codex extract draft not found: codex-extract-9"},
  };
  for (const auto& c : cases) {
    auto a = apply_codex_extract_decisions({b.root().string(), c.id, std::nullopt, std::nullopt}, b.book());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().display(), c.expected);
    // Skips the well-formed id, because clearing a draft that does not exist is no error, unlike
    // applying one.
    if (c.expected.find("name component") == std::string::npos) continue;
    auto cl = clear_codex_extract_draft(b.book(), c.id);
    ASSERT_FALSE(cl);
    EXPECT_EQ(cl.error().display(), c.expected);
  }
  // None of the refused calls above may have removed the draft that is there.
  EXPECT_TRUE(stdfs::exists(codex_draft_path(b.root(), "codex-extract-5")));
}

TEST_F(Review, ReadAndClear) {
  // Having no draft is a normal state: the read succeeds and gives JSON null.
  auto none = read_codex_extract_draft(b.book());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  ASSERT_TRUE(write_codex_draft(b.book(), draft()));
  auto one = read_codex_extract_draft(b.book());
  ASSERT_TRUE(one);
  EXPECT_EQ(json::write(*one), json::write(serialize_draft(draft())));
  // Clearing is repeatable: an id without a draft succeeds with null, and the stored draft with
  // the other id is left in place.
  auto missing = clear_codex_extract_draft(b.book(), "codex-extract-77");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());
  ASSERT_TRUE(clear_codex_extract_draft(b.book(), "codex-extract-5"));
  EXPECT_FALSE(stdfs::exists(codex_draft_path(b.root(), "codex-extract-5")));
  TempDir plain;
  // An existing folder without project.json is refused, so "no draft yet" and "not a project" stay
  // distinguishable.
  auto refused = tamsel::testing::in_book(plain.path(), [](const tamsel::fs::Folder& book) {
    return read_codex_extract_draft(book);
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid argument: not a Tamsel project (missing project.json): " + plain.path().string());
}

// --- Consolidation ----------------------------------------------------------------------------

TEST(Consolidation, WholeWords) {
  // A hit counts only with no letter, digit or underscore touching it; hyphens, apostrophes and
  // full stops are boundaries. In "samsam sam" the hits at 0 and 3 fail and the one at 7 counts,
  // so the search must go on after a failed hit. Accented letters are letters too, which rules out
  // testing single bytes. The two-letter needle and the text equal to its needle are both expected
  // to give false.
  struct Case {
    std::string text, needle;
    bool expected;
  } cases[] = {
      {"sam cooper", "sam", true},     {"sammy", "sam", false},         {"mary-ann", "ann", true},
      {"al b", "al", false},           {"sam", "sam", false},           {"o'sam.", "sam", true},
      {"samsam sam", "sam", true},     {"xsam_", "sam", false},         {"zoë sam", "zoë", true},
      {"zoëx", "zoë", false},          {"sam2", "sam", false},          {"ann\u00e9", "ann", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_whole_word(c.text, c.needle), c.expected) << c.text << "/" << c.needle;
}

// The defaults describe a plain character with middling confidence, so a test spells out only what
// its case depends on.
CodexExtractCandidate cand(std::string id, std::string name, std::vector<std::string> aliases = {},
                           codex::CodexKind kind = codex::CodexKind::Character, float confidence = 0.5f) {
  CodexExtractCandidate c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.aliases = std::move(aliases);
  c.kind = kind;
  c.confidence = confidence;
  return c;
}

TEST(Consolidation, Pairing) {
  using K = codex::CodexKind;
  // Candidates pair up only within one kind, which keeps the place Sam apart. Names are trimmed
  // and compared without case, and pair when equal, when one holds the other as a whole word, or
  // when they share an alias, as 9 and 10 do. Number 6 has a blank name and stays alone although
  // its alias is Ann. The Greek pair needs case rules beyond ASCII, including the final sigma.
  std::vector<CodexExtractCandidate> c{
      cand("0", "Sam"),         cand("1", "Sam", {}, K::Place),  cand("2", "  SAM COOPER "),
      cand("3", "Sammy"),       cand("4", "Al"),                 cand("5", "al"),
      cand("6", " ", {"Ann"}),  cand("7", "Mary-Ann"),           cand("8", "Ann"),
      cand("9", "Bo", {"Ox"}),  cand("10", "Ed", {"ox"}),        cand("11", "Ρόδος"),
      cand("12", "ΡΌΔΟΣ")};
  // Each index lands in exactly one group, single ones included, and groups are ordered by their
  // first member.
  auto groups = group_candidates(c);
  std::vector<std::vector<std::size_t>> expected{{0, 2}, {1}, {3}, {4, 5}, {6}, {7, 8}, {9, 10}, {11, 12}};
  EXPECT_EQ(groups, expected);
  // A chain 3 to 2 to 1 to 0. Looking up the root of 3 also rewrites the entries passed on the
  // way, so that they point straight at 0 afterwards.
  std::vector<std::size_t> parent{0, 0, 1, 2};
  EXPECT_EQ(cluster_root(parent, 3), 0u);
  EXPECT_EQ(parent, (std::vector<std::size_t>{0, 0, 0, 0}));
}

TEST(Consolidation, PromptReplyAndConfidenceRuling) {
  // The kind Note is written as "entity" in the prompt. The lengths are chosen to pass the limits:
  // the summary of 300 is cut to 280, the quote of 200 to 180, and of four quotes the first three
  // are kept.
  auto sam = cand("a", "Sam", {"S"}, codex::CodexKind::Note);
  sam.summary = std::string(300, 'x');
  sam.evidence = {{"c1.md", "One", std::string(200, 'q')}, {"c1.md", "One", "b"}, {"c2.md", "Two", "c"}, {"c2.md", "Two", "d"}};
  sam.chapter_files = {"c1.md", "c2.md"};
  auto sc = cand("b", "Sam Cooper", {}, codex::CodexKind::Note);
  std::string prompt = consolidation_prompt({sam, sc});
  // Compares only the part in front of the fixed instructions; the end of those is checked
  // separately below.
  EXPECT_EQ(prompt.substr(0, prompt.find("\n\nReturn JSON ONLY:")),
            "Cluster (kind: entity):\n1. name: \"Sam\"\n   aliases: [S]\n   tags: []\n   summary: \"" +
                std::string(280, 'x') + "\"\n   evidence: [\"" + std::string(180, 'q') +
                "\", \"b\", \"c\"]\n   chapters: [c1.md, c2.md]\n\n2. name: \"Sam Cooper\"\n   aliases: []\n   tags: []\n"
                "   summary: \"\"\n   evidence: []\n   chapters: []");
  EXPECT_TRUE(prompt.ends_with("return an empty merged_from_indices and the cluster will be left unmerged."));
  // Characters and bytes are both checked because the prompt is not pure ASCII: 915 bytes hold 911
  // characters. A change to the prompt has to update both numbers.
  EXPECT_EQ(unicode::char_count(kConsolidationSystemPrompt), 911u);
  EXPECT_EQ(kConsolidationSystemPrompt.size(), 915u);

  // Indices must be whole and not negative, and the name must be text; otherwise the reply fails
  // to parse. Confidence is treated more leniently: the text " 0.8 " is read as 0.8, and "high"
  // leaves it unset while the rest of the reply is kept.
  struct Case {
    std::string reply, expected;
  } cases[] = {
      {"sure", "api error: consolidation returned no JSON object"},
      {"{\"name\":\"x\",\"merged_from_indices\":[\"1\"]}", "consolidation JSON parse failed"},
      {"{\"name\":\"x\",\"merged_from_indices\":[1.5]}", "consolidation JSON parse failed"},
      {"{\"name\":\"x\",\"merged_from_indices\":[-1]}", "consolidation JSON parse failed"},
      {"{\"name\":null,\"merged_from_indices\":[]}", "consolidation JSON parse failed"},
      {"{\"name\":\"a\",\"name\":\"b\"}", "consolidation JSON parse failed"},
      {"{\"name\":\"x\",\"merged_from_indices\":[1,2],\"confidence\":\" 0.8 \"}", "ok 0.8"},
      {"{\"name\":\"x\",\"merged_from_indices\":[1,2],\"confidence\":\"high\"}", "ok none"},
  };
  for (const auto& c : cases) {
    auto r = parse_consolidation_reply(c.reply);
    // Success and failure are turned into one string so that a single search for the expected part
    // serves both kinds of case.
    std::string got = r ? "ok " + (r->confidence ? json::format_f32(*r->confidence) : std::string("none"))
                        : r.error().display();
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.reply << " -> " << got;
  }
}

TEST(Consolidation, RunMergesOnlyWhatTheModelConfirms) {
  Book b;
  CodexExtractDraft d;
  d.id = "codex-extract-3";
  d.project_path = b.root().string();
  d.provider = "groq";
  d.model = "m";
  d.created = d.updated = "2024-05-01T10:00:00";
  // Two clusters form here: Sam with sam cooper, and Xen with Xen Prime. Lone and Nan match
  // nothing, so they cost no model call and are not counted in total_clusters.
  d.candidates = {cand("c-sam", "Sam", {}, codex::CodexKind::Character, 0.4f),
                  cand("c-lone", "Lone"),
                  cand("c-cooper", "sam cooper", {}, codex::CodexKind::Character, 0.7f),
                  cand("c-x", "Xen"),
                  cand("c-xen", "Xen Prime"),
                  cand("c-nan", "Nan")};
  d.candidates[0].chapter_files = {"a.md", "b.md"};
  d.candidates[2].chapter_files = {"b.md"};
  d.candidates[0].evidence = {{"a.md", "A", "q"}};
  d.candidates[2].evidence = {{"a.md", "A", "q"}, {"b.md", "B", "q"}};
  ASSERT_TRUE(write_codex_draft(b.book(), d));
  // Indices in a reply are the prompt's numbers, starting at 1. In [2,1,2,9] the repeated 2 and
  // the 9, which is out of range, drop out, leaving both members. 1e39 is beyond the largest
  // float, about 3.4e38. The second reply confirms only one member, which is too few for a merge.
  FixtureServer server;
  // First cluster: merged with a confidence that is not finite (the members' best counts).
  server.push(reply("{\"name\":\"Sam Cooper\",\"aliases\":[\"Sammy\"],\"confidence\":1e39,\"merged_from_indices\":[2,1,2,9]}"));
  // Second cluster: the model keeps them apart.
  server.push(reply("{\"name\":\"Xen\",\"merged_from_indices\":[1]}"));
  Recorder rec;
  auto r = consolidate_codex_candidates(host_for(server, rec), {b.root().string(), "groq", "m", "codex-extract-3"}, b.book());
  ASSERT_TRUE(r) << r.error().display();
  std::vector<std::string> states;
  for (const auto& e : rec.of(kConsolidateProgressEvent))
    states.push_back(e.find("state")->as_string() + " " + std::to_string(e.find("cluster_index")->as_uint()) + "/" +
                     std::to_string(e.find("total_clusters")->as_uint()));
  EXPECT_EQ(states, (std::vector<std::string>{"starting 0/2", "consolidating 1/2", "consolidating 2/2", "done 2/2"}));
  // Six candidates lose the two merged ones and gain one: 6 - 2 + 1 = 5. The merged candidate goes
  // to the end, so c-lone moves up to the front.
  ASSERT_EQ(r->candidates.size(), 5u);
  const auto& m = r->candidates.back();
  EXPECT_TRUE(m.id.starts_with("merged-character-sam-cooper-")) << m.id;
  // The reply's alias comes first, then the member name Sam. The other member's name, "sam
  // cooper", equals the merged name apart from case and is not repeated as an alias.
  EXPECT_EQ(m.aliases, (std::vector<std::string>{"Sammy", "Sam"}));
  EXPECT_EQ(m.chapter_files, (std::vector<std::string>{"a.md", "b.md"}));
  // The members have three quotes between them, but one is the same in both and is kept once.
  EXPECT_EQ(m.evidence.size(), 2u);
  // The better of the members' 0.4 and 0.7, used in place of the value that is not finite.
  EXPECT_EQ(m.confidence, 0.7f);
  EXPECT_EQ(r->candidates[0].id, "c-lone");
  // The result replaces the stored draft under the same id, so a later apply by that id works on
  // the merged candidates.
  auto back = read_codex_draft(b.book(), "codex-extract-3");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, *r);
  EXPECT_NE(user_prompt(server.requests()[0]).find("1. name: \"Sam\"\n"), std::string::npos);
}

// --- Estimates --------------------------------------------------------------------------------

TEST(Estimates, UnifiedCountsEveryPassAndCodexItsOwn) {
  Book b;
  auto est = estimate_unified_extract_cost({b.root().string(), "groq", "llama-3.1-8b-instant"}, b.book());
  ASSERT_TRUE(est) << est.error().display();
  EXPECT_EQ(est->find("call_count")->as_uint(), 6u);
  // The low figure is a quarter of the high one. Per chapter the high one is 768 for the digest,
  // 8192 for codex and 2048 for threads, together 11008; two chapters make 22016, and a quarter of
  // that is 5504.
  EXPECT_EQ(est->find("output_tokens_low")->as_uint(), 5504u);
  EXPECT_EQ(est->find("output_tokens_high")->as_uint(), 22016u);
  EXPECT_EQ(est->find("operation")->as_string(), "Digest-first extraction (digest + codex + threads)");
  auto chapters = list_chapter_texts(b.book());
  ASSERT_TRUE(chapters);
  uint64_t low = 0;
  for (const auto& ch : *chapters) {
    // Only the first prompt is taken because these short chapters fit into one part.
    uint64_t c = unicode::char_count(extract::kCodexSystemPrompt) +
                 unicode::char_count(extract::build_codex_prompt(ch, {}, false, {})[0]);
    // Four characters count as one token, rounded up: 10 characters give (10 + 3) / 4 = 3.
    // Rounding happens for each call, so rounding the sum of both chapters instead could give a
    // lower figure.
    low += (c + 3) / 4;
  }
  auto codex = estimate_codex_extract_cost({b.root().string(), "groq", "llama-3.1-8b-instant"}, b.book());
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->find("call_count")->as_uint(), 2u);
  EXPECT_EQ(codex->find("input_tokens_low")->as_uint(), low);
  EXPECT_EQ(codex->find("output_tokens_high")->as_uint(), 2u * 8192);
  auto local = estimate_codex_extract_cost({b.root().string(), "gemma_local", "g"}, b.book());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->find("output_tokens_high")->as_uint(), 2u * 2048);
  EXPECT_EQ(local->find("pricing_note")->as_string(), "Local model: no API token cost.");

  // A long chapter on the local runtime of an 8 GiB machine: several digest and codex
  // calls, each codex call with 2048 output tokens.
  std::string para(14000, 'a');
  // Replaces chapter 2 with the text that splits into three codex parts; chapter 1 stays short and
  // needs one call in each pass.
  put(b.root() / "chapters/two.md", para + "\n\n" + para + "\n\n" + para);
  auto long_local = estimate_unified_extract_cost({b.root().string(), "gemma_local", "g"}, b.book());
  ASSERT_TRUE(long_local) << long_local.error().display();
  auto texts = list_chapter_texts(b.book());
  ASSERT_TRUE(texts && texts->size() == 2u);
  const auto& long_chapter = (*texts)[1];
  std::size_t digests = extract::split_digest_prompts(long_chapter, extract::kSmallLocalBudget).size();
  std::size_t codex_parts = extract::build_codex_prompt(long_chapter, {}, true, {}).size();
  EXPECT_GT(digests, 1u);
  EXPECT_EQ(codex_parts, 3u);
  // The ones stand for chapter 1. Codex takes 1 + 3 = 4 calls, and the final 2 is one thread call
  // for each chapter, since that pass does not grow with the chapter's length.
  EXPECT_EQ(long_local->find("call_count")->as_uint(), (1 + digests) + (1 + codex_parts) + 2);
  EXPECT_EQ(long_local->find("output_tokens_high")->as_uint(),
            (1 + digests) * 768 + (1 + codex_parts) * 2048 + 2 * 2048);

  auto bad = estimate_unified_extract_cost({b.root().string(), "mystery", "m"}, b.book());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid argument: unknown provider: mystery");
  // The folder x was never created, so the estimate has to fail with the path named in the
  // message.
  auto gone = tamsel::testing::in_book(b.root() / "x", [&](const tamsel::fs::Folder& book) {
    return estimate_codex_extract_cost({(b.root() / "x").string(), "groq", "m"}, book);
  });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "invalid argument: project path does not exist: " + (b.root() / "x").string());
}

}  // namespace

// An argument array of the wrong length names the record and its number of fields, too
// long as too short.
TEST(ArgumentArrays, WrongLengthNamesTheRecord) {
  // Takes the decoded result as auto because each record type has its own result type; success
  // becomes "ok" so that it can stand in the same table as the errors.
  auto error_of = [](auto decoded) { return decoded ? std::string("ok") : decoded.error().to_string(); };
  // Dereferences the parse result unchecked, so the texts in the table must be valid JSON; only
  // decoding them into a record may fail.
  auto parse = [](const char* text) { return *json::parse(text); };
  struct Case {
    std::string got;
    std::string expected;
  };
  // Arguments are read by position, so optional fields still need their place: five elements with
  // two nulls decode, while leaving fields out is a wrong length. The number in each message is
  // the record's full field count.
  const std::vector<Case> cases{
      {error_of(json::from_value<ExtractCodexArgs>(parse(R"(["p", "groq", "m", "x"])"))),
       "invalid length 4, expected struct ExtractCodexArgs with 3 elements"},
      {error_of(json::from_value<ApplyCodexExtractArgs>(parse(R"(["p", "d", [], [], 1])"))),
       "invalid length 5, expected struct ApplyCodexExtractArgs with 4 elements"},
      {error_of(json::from_value<ConsolidateCodexArgs>(parse(R"(["p", "groq", "m", "d", "x", "y"])"))),
       "invalid length 6, expected struct ConsolidateCodexArgs with 4 elements"},
      {error_of(json::from_value<EstimateUnifiedArgs>(parse(R"(["p", "groq", "m", null])"))),
       "invalid length 4, expected struct EstimateUnifiedArgs with 3 elements"},
      {error_of(json::from_value<ExtractUnifiedArgs>(parse(R"(["p", "groq", "m", null, null, 0])"))),
       "invalid length 6, expected struct ExtractUnifiedArgs with 5 elements"},
      {error_of(json::from_value<ExtractUnifiedArgs>(parse(R"(["p", "groq"])"))),
       "invalid length 2, expected struct ExtractUnifiedArgs with 5 elements"},
      {error_of(json::from_value<ExtractUnifiedArgs>(parse(R"(["p", "groq", "m", null, null])"))), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Every run and estimate given the book's opened folder works in that book, even once its
// path leads to another book (the folder moved, a link to the other put in its place): the
// other book keeps every byte, and the opened one gets the digests, drafts and suggestions.
TEST(OpenedBook, RunsAndEstimatesReachOnlyTheOpenedFolder) {
  Book mine;
  Book theirs;
  // Makes the other book's first chapter longer, so an estimate that read the wrong folder would
  // come out with different numbers.
  put(theirs.root() / "chapters/one.md", "A much longer text of their own first chapter, to count apart.\n");
  const std::string path = mine.root().string();
  // Taken while the path still leads to the right book; these are the reference values for the
  // estimates made after the swap.
  const auto unified_by_path = estimate_unified_extract_cost({path, "groq", "m"}, mine.book());
  const auto codex_by_path = estimate_codex_extract_cost({path, "groq", "m"}, mine.book());
  const auto threads_by_path = estimate_threads_extract_cost({path, "groq", "m"}, mine.book());
  ASSERT_TRUE(unified_by_path && codex_by_path && threads_by_path);
  // Has to be opened before the rename. The open folder stays tied to the directory itself,
  // whatever its path leads to later.
  auto opened = tamsel::fs::Folder::open(mine.root());
  ASSERT_TRUE(opened) << opened.error().display();
  const project::BookAt at(*opened);
  const stdfs::path moved = path + ".moved";
  stdfs::rename(mine.root(), moved);
  // From here on the path in the arguments resolves to the other book, so code that followed it
  // would read or write there without any error to show for it.
  stdfs::create_directory_symlink(theirs.root(), mine.root());
  // The state of the other book before the runs, compared again at the end.
  const auto others = tamsel::testing::tree_of(theirs.root());

  EXPECT_EQ(json::write(*estimate_unified_extract_cost({path, "groq", "m"}, at)), json::write(*unified_by_path));
  EXPECT_EQ(json::write(*estimate_codex_extract_cost({path, "groq", "m"}, at)), json::write(*codex_by_path));
  EXPECT_EQ(json::write(*estimate_threads_extract_cost({path, "groq", "m"}, at)), json::write(*threads_by_path));

  FixtureServer server;
  // Digest, codex and threads for each chapter, in the order in which the run asks for them.
  for (int i = 0; i < 2; ++i) {
    server.push(reply(kDigest));
    server.push(reply(codex_reply("[" + item("Anna") + "]")));
    server.push(reply(kThreads));
  }
  Recorder rec;
  std::atomic<bool> cancel{false};
  auto unified = run_unified_extraction(host_for(server, rec), cancel, {path, "groq", "m", std::nullopt, std::nullopt}, at);
  ASSERT_TRUE(unified) << unified.error().display();
  server.push(reply(kThreads));
  auto threads = extract_threads(host_for(server, rec), cancel, {path, "groq", "m"}, at);
  ASSERT_TRUE(threads) << threads.error().display();
  // Anna Vell contains Anna as a whole word, so the two form a cluster and the consolidation below
  // really has a call to make.
  server.push(reply(codex_reply("[" + item("Anna") + "," + item("Anna Vell") + "]")));
  auto codex = extract_codex_candidates(host_for(server, rec), cancel, {path, "groq", "m"}, at);
  ASSERT_TRUE(codex) << codex.error().display();
  server.push(reply("{\"name\":\"Anna\",\"merged_from_indices\":[1]}"));
  auto merged = consolidate_codex_candidates(host_for(server, rec), {path, "groq", "m", codex->id}, at);
  ASSERT_TRUE(merged) << merged.error().display();

  // A comparison of the whole tree also catches files that were added, which checking the known
  // files would miss.
  EXPECT_EQ(tamsel::testing::tree_of(theirs.root()), others);
  EXPECT_FALSE(stdfs::exists(theirs.root() / ".tamsel/digests"));
  EXPECT_FALSE(stdfs::is_empty(moved / ".tamsel/digests"));
  EXPECT_TRUE(stdfs::exists(moved / ".tamsel/codex-extract-drafts" / (codex->id + ".json")));
  // Thread suggestions are kept in the project file, so finding the reply's thread there shows
  // where that pass wrote.
  EXPECT_NE(get(moved / "project.json").find("The Map"), std::string::npos);
  // Put back for the folder's removal.
  stdfs::remove(mine.root());
  // The remove above takes away only the link, not the book it leads to. It has to come first,
  // because a directory cannot be renamed onto a link.
  stdfs::rename(moved, mine.root());
}

// A run or estimate given the book's opened folder never looks at the path again: with the
// folder moved away and nothing left at its path, each still works in the opened book.
TEST(OpenedBook, RunsAndEstimatesNeedNothingAtThePath) {
  Book mine;
  const std::string path = mine.root().string();
  const auto before = estimate_codex_extract_cost({path, "groq", "m"}, mine.book());
  ASSERT_TRUE(before) << before.error().display();
  const tamsel::fs::Folder opened = mine.book();
  const stdfs::path moved = path + ".moved";
  // Nothing takes the folder's place this time, so any use of the path fails outright instead of
  // finding another book.
  stdfs::rename(mine.root(), moved);

  auto codex_estimate = estimate_codex_extract_cost({path, "groq", "m"}, opened);
  auto unified_estimate = estimate_unified_extract_cost({path, "groq", "m"}, opened);
  auto threads_estimate = estimate_threads_extract_cost({path, "groq", "m"}, opened);
  FixtureServer server;
  server.push(reply(kThreads));
  server.push(reply(kThreads));
  Recorder rec;
  std::atomic<bool> cancel{false};
  auto threads = extract_threads(host_for(server, rec), cancel, {path, "groq", "m"}, opened);
  // The folder goes back before the first assertion: a failed ASSERT leaves the test at once and
  // would otherwise strand the book under its other name, out of reach of the temporary folder's
  // clean-up. The results are already held in variables.
  stdfs::rename(moved, mine.root());

  ASSERT_TRUE(codex_estimate) << codex_estimate.error().display();
  EXPECT_EQ(json::write(*codex_estimate), json::write(*before));
  EXPECT_TRUE(unified_estimate) << unified_estimate.error().display();
  EXPECT_TRUE(threads_estimate) << threads_estimate.error().display();
  ASSERT_TRUE(threads) << threads.error().display();
  EXPECT_NE(get(mine.root() / "project.json").find("The Map"), std::string::npos);
}
