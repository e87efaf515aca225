// The codex commands as the page calls them: through the bridge and the real command table,
// with the key in a real gnome-keyring (run_with_keyring.sh) and the Groq service on a
// loopback server (TAMSEL_API_BASE_GROQ).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "app/fake_shell.h"
#include "codex/codex.h"
#include "core/json.h"
#include "extract_runs/codex_runs.h"
#include "support/book_folder.h"
#include "support/file_bytes.h"
#include "extract_runs/loopback.h"
#include "project/project.h"

namespace tamsel {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using tamsel::testing::get;
using tamsel::testing::put;
using test::reply;
using test::status;
using test::user_prompt;
using tamsel::testing::FixtureServer;
using tamsel::testing::Script;

// The value is JSON text, so a string arrives with its quotes and an empty answer as "null". That
// is why error texts are compared through json::quote.
struct Reply {
  bool ok;
  std::string value;
};

// The confidence goes in as raw JSON, so a test can pass a string such as "\"NaN\"" in place of a
// number.
std::string item(const std::string& name, const std::string& confidence = "0.8") {
  return "{\"kind\":\"character\",\"name\":\"" + name + "\",\"summary\":\"" + name + " appears.\",\"evidence\":[\"" +
         name + " spoke.\"],\"confidence\":" + confidence + "}";
}
// Without enrichments the key is left out altogether, so most replies here also test that it may
// be missing.
std::string items(const std::string& list, const std::string& enrichments = "") {
  return "{\"items\":[" + list + "]" + (enrichments.empty() ? "" : ",\"enrichments\":[" + enrichments + "]") + "}";
}

// The process reads the service addresses once, so every test shares one loopback server;
// each test queues exactly the replies its requests take.
FixtureServer& shared_server() {
  static FixtureServer server;
  return server;
}

// Each test gets its own folder, shell and app but shares the server. A test queues replies, sends
// a command with call(), then checks the answer, the events kept by the shell, the requests the
// server recorded and the files on disk. Replies are used up in the order they are queued, so they
// must match the order in which the run asks.
class CodexBridge : public ::testing::Test {
 protected:
  CodexBridge() {
    app.close_confirmed = &flag;
    ::setenv("TZ", "UTC", 1);
    ::setenv("TAMSEL_API_BASE_GROQ", server.base_url().c_str(), 1);
    // Comes after the environment is set, so that no command runs before the service address is in
    // place. EXPECT is used because gtest's ASSERT macros cannot be used in a constructor.
    Reply k = call("set_api_key", R"({"provider":"groq","key":"gsk-test"})");
    EXPECT_TRUE(k.ok) << k.value;
  }
  ~CodexBridge() override {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }

  // A project of `n` chapters, "One" to "Four", each with a line of text.
  stdfs::path book(const std::string& name, int n) {
    // Four titles, so n may be at most 4.
    static const char* titles[] = {"One", "Two", "Three", "Four"};
    stdfs::path root = dir / name;
    project::Project p;
    p.title = name;
    for (int i = 0; i < n; ++i) {
      project::ChapterNode c;
      // Title and file number go together: index 0 is "One" in chapters/1.md. The tests rely on
      // both forms.
      c.title = titles[i];
      c.file = "chapters/" + std::to_string(i + 1) + ".md";
      p.structure.push_back(c);
      put(root / c.file, std::string("The text of chapter ") + titles[i] + ".\n");
    }
    // With n = 0 no chapter has been written, so the folder is made here before the project goes
    // into it.
    stdfs::create_directories(root);
    EXPECT_TRUE(project::write_project(root, p));
    return root;
  }
  // The extra text is placed inside the record right after the model, so it must begin with a
  // comma, as in ",\"axis\":\"codex\"".
  static std::string args(const stdfs::path& root, const std::string& extra = "") {
    return "{\"args\":{\"project_path\":" + json::quote(root.string()) + ",\"provider\":\"groq\",\"model\":\"m\"" +
           extra + "}}";
  }

  // Sends a message as the page would and blocks until the answer comes. The token in the message
  // equals the one passed as expected.
  Reply call(std::string_view name, const std::string& args_json) {
    std::string message = "{\"token\":\"tok\",\"cmd\":" + json::quote(name) + ",\"args\":" + args_json + "}";
    // Shared with the responder, so an answer that comes after the wait below has run out still
    // finds a live promise.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    app::handle_bridge_message(app, message, "tok", "main", app::Responder([promise](bool ok, json::Value v) {
                                 promise->set_value({ok, json::write(v)});
                               }));
    // A command without an answer becomes a failed reply after 20 seconds, so the test fails with
    // a message instead of hanging.
    if (future.wait_for(20s) != std::future_status::ready) return {false, "\"no answer\""};
    return future.get();
  }
  // The events of one name, as "state index/total" lines, and their payloads.
  std::vector<json::Value> events(std::string_view name) {
    // A run may still be adding events from another thread, so the list is read under the shell's
    // lock.
    std::lock_guard l(shell.m);
    std::vector<json::Value> out;
    for (const auto& [n, payload] : shell.events)
      if (n == name) out.push_back(*json::parse(payload));
    return out;
  }
  void clear_events() {
    std::lock_guard l(shell.m);
    shell.events.clear();
  }
  std::vector<std::string> codex_events() {
    std::vector<std::string> out;
    for (const auto& e : events("codex-extract-progress")) {
      // Gives lines such as "extracting 2/4 c1": state, chapter index, total, and the candidates
      // found so far.
      std::string s = e.find("state")->as_string() + " " + std::to_string(e.find("chapter_index")->as_uint()) + "/" +
                      std::to_string(e.find("total_chapters")->as_uint()) + " c" +
                      std::to_string(e.find("candidates_found")->as_uint());
      out.push_back(s);
    }
    return out;
  }
  // The requests of this test.
  std::vector<tamsel::testing::RecordedRequest> requests() {
    // The server keeps the requests of earlier tests too, so those before first_request are left
    // out.
    auto all = server.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(first_request), all.end()};
  }
  std::vector<stdfs::path> draft_files(const stdfs::path& root) {
    std::vector<stdfs::path> out;
    std::error_code ec;
    // The error code makes a missing drafts folder an empty list instead of an exception.
    for (const auto& e : stdfs::directory_iterator(extract_runs::codex_drafts_dir(root), ec)) out.push_back(e.path());
    return out;
  }

  stdfs::path dir = [] {
    // mkdtemp writes the final name into its argument, so this must be a writable array.
    char tmpl[] = "/tmp/tamsel-codex-bridge-XXXXXX";
    return stdfs::path(::mkdtemp(tmpl));
  }();
  FixtureServer& server = shared_server();
  // Members are initialised in the order they are declared, so this must stay below server. It is
  // taken before the constructor's body runs.
  const std::size_t first_request = server.requests().size();
  test::FakeShell shell;
  app::App app{shell};
  std::atomic<bool> flag{false};
};

// Four chapters with one good reply, one odd confidence, one reply without JSON and one repeated
// name. The third chapter is skipped and the run goes on. Anna in chapter four joins the Anna of
// chapter one, so the count ends at 3, not 4.
TEST_F(CodexBridge, ExtractionEventsAndTheReplyIsTheOnlyDraft) {
  auto root = book("Four", 4);
  server.push(reply(items(item("Anna"))));
  server.push(reply(items(item("Ben", "\"NaN\""))));  // a confidence that is no number
  server.push(reply("I could not find any names in this chapter."));
  server.push(reply(items(item("Anna") + "," + item("Cleo"))));
  Reply r = call("extract_codex_candidates", args(root));
  ASSERT_TRUE(r.ok) << r.value;
  // An "extracting" event carries the count from before its chapter: chapter two starts at c1, and
  // Ben shows up as c2 at chapter three.
  EXPECT_EQ(codex_events(), (std::vector<std::string>{"starting 0/4 c0", "extracting 1/4 c0", "extracting 2/4 c1",
                                                      "extracting 3/4 c2", "skipped 3/4 c2", "extracting 4/4 c2",
                                                      "saved 4/4 c3"}));
  auto evs = events("codex-extract-progress");
  EXPECT_EQ(evs[4].find("error")->as_string(), "Skipped Three because the model returned incomplete JSON.");
  EXPECT_EQ(evs[4].find("current_chapter")->as_string(), "Three");
  auto files = draft_files(root);
  // The run leaves one file, and its content, once parsed and written again, equals the reply.
  // Page and disk thus hold the same draft.
  ASSERT_EQ(files.size(), 1u);
  auto on_disk = extract_runs::parse_codex_draft(get(files[0]));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(json::write(extract_runs::serialize_draft(std::move(*on_disk))), r.value);
  // The first event already names the draft, with the same id that later forms the file name.
  EXPECT_EQ(files[0].stem().string(), evs[0].find("draft_id")->as_string());
  // The NaN confidence counts as none: Ben is in the draft with 0.6, and it reads back.
  Reply latest = call("read_codex_extract_draft", "{\"projectPath\":" + json::quote(root.string()) + "}");
  ASSERT_TRUE(latest.ok) << latest.value;
  EXPECT_EQ(latest.value, r.value);
  EXPECT_NE(r.value.find("\"name\":\"Ben\",\"aliases\":[],\"tags\":[],\"summary\":\"Ben appears.\""), std::string::npos);
  EXPECT_NE(r.value.find("\"chapter_files\":[\"chapters/2.md\"],\"confidence\":0.6}"), std::string::npos) << r.value;
  // The skipped chapter is still part of this count.
  EXPECT_NE(r.value.find("\"chapter_count\":4"), std::string::npos);
}

TEST_F(CodexBridge, AProviderFailureEndsTheRunWithChapterOneSaved) {
  auto root = book("Four", 4);
  server.push(reply(items(item("Anna"))));
  // Just two replies are queued, because the failure stops the run and chapters three and four are
  // not asked for. A bad reply skips a chapter, but a failed request ends the run.
  server.push(status(500, "Internal Server Error", "{\"error\":\"boom\"}"));
  Reply r = call("extract_codex_candidates", args(root));
  const std::string text = "api error: groq extract 500 Internal Server Error: {\"error\":\"boom\"}";
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, json::quote(text));
  EXPECT_EQ(codex_events(), (std::vector<std::string>{"starting 0/4 c0", "extracting 1/4 c0", "extracting 2/4 c1",
                                                      "error 2/4 c1"}));
  // The last event and the command's answer carry the same error text, so the page can show
  // either.
  EXPECT_EQ(events("codex-extract-progress").back().find("error")->as_string(), text);
  auto latest = extract_runs::read_latest_codex_draft(tamsel::testing::book_folder(root));
  // The outer check is for a successful read, the inner one for a draft being there at all. It
  // holds Anna from chapter one although the command failed.
  ASSERT_TRUE(latest && *latest);
  ASSERT_EQ((*latest)->candidates.size(), 1u);
  EXPECT_EQ((*latest)->candidates[0].name, "Anna");
  EXPECT_EQ((*latest)->candidates[0].chapter_files, std::vector<std::string>{"chapters/1.md"});
}

TEST_F(CodexBridge, CancelDuringChapterTwo) {
  auto root = book("Four", 4);
  server.push(reply(items(item("Anna"))));
  Script slow = reply(items(item("Ben")));
  slow.pieces.front().delay = 600ms;  // chapter 2's reply waits, so the cancel lands during it
  server.push(slow);
  // call() blocks until the run is over, so it runs on another thread while this one sends the
  // cancel.
  auto pending = std::async(std::launch::async, [&] { return call("extract_codex_candidates", args(root)); });
  // The text searched for depends on "state" and "chapter_index" standing next to each other in
  // the payload.
  ASSERT_TRUE(shell.wait_for([&] {
    for (const auto& [n, p] : shell.events)
      if (p.find("\"state\":\"extracting\",\"chapter_index\":2") != std::string::npos) return true;
    return false;
  }));
  // The cancel lands while chapter two's request waits for its reply: that request ends at
  // once and the chapter counts as not processed.
  ASSERT_TRUE(server.wait_for_requests(first_request + 2));
  Reply c = call("cancel_extraction", "{}");
  EXPECT_TRUE(c.ok);
  Reply r = pending.get();
  // A cancelled run still answers with success and its draft.
  ASSERT_TRUE(r.ok) << r.value;
  // The index goes back from 2 to 1 on cancel, since one chapter was finished. Ben's late reply is
  // not counted, so c1 stays up to the save.
  EXPECT_EQ(codex_events(), (std::vector<std::string>{"starting 0/4 c0", "extracting 1/4 c0", "extracting 2/4 c1",
                                                      "cancelled 1/4 c1", "saved 4/4 c1"}));
  // Counts the chapters of the whole run, not the one that was finished.
  EXPECT_NE(r.value.find("\"chapter_count\":4"), std::string::npos);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(CodexBridge, UnifiedRunOnTwoChapters) {
  auto root = book("Two", 2);
  // An existing entry with an alias. Its names feed the list of names to skip, and its text
  // describes Mara as a known entity in the codex prompt.
  codex::CodexEntry mara{"char-mara", codex::CodexKind::Character, "Mara", {"Captain"}, {}, "t", "t"};
  put(codex::codex_entry_path(root, "char-mara"), codex::render_codex_entry(mara, "Mara flies the ferry.\n"));
  const std::string digest =
      "{\"synopsis\":\"Anna meets Mara.\",\"entities\":[\"Anna\",\"Mara\"],\"places\":[],\"candidate_threads\":[],"
      "\"setups\":[]}";
  const std::string threads =
      "{\"threads\":[{\"name\":\"The Ferry\",\"evidence\":\"e\",\"description\":\"d\",\"confidence\":0.9}]}";
  // One round per chapter in the order the run asks: digest, codex, threads. The codex reply
  // brings a new name for each chapter, but the same new fact about Mara both times.
  for (int ch = 0; ch < 2; ++ch) {
    server.push(reply(digest));
    server.push(reply(items(item(ch ? "Cleo" : "Anna"),
                            "{\"name\":\"Mara\",\"new_facts\":[\"She owns the ferry.\"],\"evidence\":[\"Mara said so.\"],"
                            "\"confidence\":0.9}")));
    server.push(reply(threads));
  }
  Reply r = call("extract_chapter_unified", args(root));
  ASSERT_TRUE(r.ok) << r.value;
  std::vector<uint64_t> steps;
  std::vector<std::string> stages;
  for (const auto& e : events("unified-extract-progress")) {
    steps.push_back(e.find("completed_steps")->as_uint());
    // The stage is not a string in the "starting" and "done" events, so it is added just where
    // there is one.
    stages.push_back(e.find("state")->as_string() +
                     (e.find("stage")->is_string() ? "/" + e.find("stage")->as_string() : std::string()));
  }
  // The number counts finished steps, so "starting" and the first digest both show 0. Two chapters
  // of three steps end at 6.
  EXPECT_EQ(steps, (std::vector<uint64_t>{0, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(stages, (std::vector<std::string>{"starting", "extracting/digest", "extracting/codex", "extracting/threads",
                                              "extracting/digest", "extracting/codex", "extracting/threads", "done"}));
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 6u);
  // The digest of chapter one names Mara, and she has an entry, so the codex prompt that follows
  // describes her with the entry's text.
  EXPECT_NE(user_prompt(reqs[1]).find("Known entities appearing in this chapter:\n- Mara: Mara flies the ferry."),
            std::string::npos);
  // The names to skip are in lower case and sorted, with aliases beside names.
  EXPECT_NE(user_prompt(reqs[1]).find("Existing Codex names/aliases to skip:\ncaptain, mara\n"), std::string::npos);
  auto result = json::parse(r.value);
  ASSERT_TRUE(result);
  const auto& draft = *result->find("codex_draft");
  // Both chapters reported the same fact about Mara, and the draft holds one enrichment with the
  // fact once and both chapter files. Its id is "enrich-" plus the id of the entry.
  ASSERT_EQ(draft.find("enrichments")->as_array().size(), 1u);
  const auto& enrichment = draft.find("enrichments")->as_array()[0];
  EXPECT_EQ(enrichment.find("id")->as_string(), "enrich-char-mara");
  EXPECT_EQ(json::write(*enrichment.find("new_facts")), "[\"She owns the ferry.\"]");
  EXPECT_EQ(json::write(*enrichment.find("chapter_files")), "[\"chapters/1.md\",\"chapters/2.md\"]");
  EXPECT_EQ(draft.find("candidates")->as_array().size(), 2u);
  EXPECT_EQ(json::write(*result->find("thread_chapters_updated")), "[\"chapters/1.md\",\"chapters/2.md\"]");
  EXPECT_EQ(json::write(*result->find("degraded_chapters")), "[]");
  // The cache file is named after the chapter file, with slash and dot turned into hyphens:
  // chapters/1.md becomes chapters-1-md.json.
  EXPECT_TRUE(stdfs::exists(root / ".tamsel/digests/chapters-1-md.json"));
  EXPECT_TRUE(stdfs::exists(root / ".tamsel/digests/chapters-2-md.json"));

  // Second run after chapter two changed: chapter one's digest comes from its cache.
  put(root / "chapters/2.md", "A new text of chapter Two.\n");
  // The order of these three replies depends on the cache: if chapter one needed a new digest, its
  // request would take the codex reply and the rest would shift. The codex axis leaves out the
  // threads step.
  server.push(reply(items(item("Anna"))));
  server.push(reply(digest));
  server.push(reply(items(item("Cleo"))));
  clear_events();
  Reply again = call("extract_chapter_unified", args(root, ",\"axis\":\"codex\""));
  ASSERT_TRUE(again.ok) << again.value;
  reqs = requests();
  ASSERT_EQ(reqs.size(), 6u + 3u);  // codex one, digest two, codex two
  // The first request of this run is already a codex prompt, so no digest was asked for chapter
  // one. The next has no list of names to skip, which makes it the digest of chapter two, with the
  // changed text.
  EXPECT_NE(user_prompt(reqs[6]).find("Existing Codex names/aliases"), std::string::npos);
  EXPECT_EQ(user_prompt(reqs[7]).find("Existing Codex names/aliases"), std::string::npos);
  EXPECT_NE(user_prompt(reqs[7]).find("A new text of chapter Two."), std::string::npos);
}

TEST_F(CodexBridge, ApplyClearConsolidateAndEstimate) {
  auto root = book("Two", 2);
  // Sam (chapter one), Sam Cooper and Sammy (chapter two; Sammy names Sam as an alias).
  server.push(reply(items(item("Sam"))));
  // Sammy shares no evidence or summary, but the alias "Sam" ties this candidate to the one from
  // chapter one.
  server.push(reply(items(item("Sam Cooper") + ",{\"kind\":\"character\",\"name\":\"Sammy\",\"aliases\":[\"Sam\"]," +
                          "\"summary\":\"\",\"evidence\":[],\"confidence\":0.5}")));
  Reply x = call("extract_codex_candidates", args(root));
  ASSERT_TRUE(x.ok) << x.value;
  const std::string draft_id = json::parse(x.value)->find("id")->as_string();
  // Kept to show at the end of the consolidation checks that the file really changed.
  const std::string draft_file = get(extract_runs::codex_draft_path(root, draft_id));

  // Consolidation: one cluster of three, merged as the model says.
  server.push(reply("{\"name\":\"Sam Cooper\",\"aliases\":[\"Sammy\"],\"tags\":[\"crew\"],\"summary\":\"A sailor.\","
                    "\"body\":\"\",\"merged_from_indices\":[1,2,3]}"));
  Reply m = call("consolidate_codex_candidates", args(root, ",\"draft_id\":" + json::quote(draft_id)));
  ASSERT_TRUE(m.ok) << m.value;
  auto merged = json::parse(m.value);
  const auto& cands = merged->find("candidates")->as_array();
  ASSERT_EQ(cands.size(), 1u);
  // The model listed "Sammy" alone, and the merge adds "Sam", the name of a merged candidate that
  // would otherwise be lost. "Sam Cooper" is not added, being the name itself.
  EXPECT_EQ(json::write(*cands[0].find("aliases")), "[\"Sammy\",\"Sam\"]");
  EXPECT_EQ(cands[0].find("name")->as_string(), "Sam Cooper");
  std::vector<std::string> states;
  for (const auto& e : events("codex-consolidate-progress")) states.push_back(e.find("state")->as_string());
  EXPECT_EQ(states, (std::vector<std::string>{"starting", "consolidating", "done"}));
  // The result replaces the draft under the same id, and the file reads back as what the page
  // received.
  EXPECT_EQ(json::write(extract_runs::serialize_draft(
                *extract_runs::parse_codex_draft(get(extract_runs::codex_draft_path(root, draft_id))))),
            m.value);

  // A draft without groups: one "noop" and the file unchanged.
  clear_events();
  const std::string consolidated = get(extract_runs::codex_draft_path(root, draft_id));
  // One candidate is left, so there is nothing to group. No reply is queued for this call, as no
  // request is expected.
  Reply noop = call("consolidate_codex_candidates", args(root, ",\"draft_id\":" + json::quote(draft_id)));
  ASSERT_TRUE(noop.ok) << noop.value;
  EXPECT_EQ(noop.value, m.value);
  auto evs = events("codex-consolidate-progress");
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(json::write(evs[0]), "{\"project_path\":" + json::quote(root.string()) + ",\"draft_id\":" +
                                     json::quote(draft_id) +
                                     ",\"state\":\"noop\",\"cluster_index\":0,\"total_clusters\":0,"
                                     "\"provider\":\"groq\",\"model\":\"m\",\"error\":null}");
  EXPECT_EQ(get(extract_runs::codex_draft_path(root, draft_id)), consolidated);
  EXPECT_NE(consolidated, draft_file);

  // Apply the merged candidate: an entry with the fallback body, linked to both chapters.
  const std::string cand_id = cands[0].find("id")->as_string();
  Reply a = call("apply_codex_extract_decisions",
                 "{\"args\":{\"project_path\":" + json::quote(root.string()) + ",\"draft_id\":" + json::quote(draft_id) +
                     ",\"accepted_candidate_ids\":[" + json::quote(cand_id) + "],\"accepted_enrichment_ids\":null}}");
  ASSERT_TRUE(a.ok) << a.value;
  auto applied = json::parse(a.value);
  // The merged candidate carries the chapters of its sources, one from each chapter, so applying
  // it links both.
  EXPECT_EQ(applied->find("linked_chapters")->as_uint(), 2u);
  EXPECT_EQ(applied->find("enriched")->as_uint(), 0u);
  const std::string entry_id = applied->find("created")->as_array()[0].find("id")->as_string();
  // The id is built from the kind and the name, followed by a further part that the test leaves
  // open.
  EXPECT_TRUE(entry_id.starts_with("char-sam-cooper-")) << entry_id;
  auto entry = codex::read_codex_entry(tamsel::testing::book_folder(root), entry_id);
  ASSERT_TRUE(entry);
  // The model's body was empty, so the entry gets the summary and a list of evidence with chapter
  // titles. Sammy had no evidence and adds no line.
  EXPECT_EQ(entry->body, "A sailor.\n\n## Evidence\n- One: \"Sam spoke.\"\n- Two: \"Sam Cooper spoke.\"\n");
  EXPECT_EQ(entry->entry.aliases, (std::vector<std::string>{"Sammy", "Sam"}));
  auto p = project::read_project(root);
  EXPECT_EQ(p->structure[0].chapter().codex_refs, std::vector<std::string>{entry_id});
  EXPECT_EQ(p->structure[1].chapter().codex_refs, std::vector<std::string>{entry_id});

  // Clearing refuses a name that is not one component, then removes the draft.
  Reply bad = call("clear_codex_extract_draft",
                   "{\"projectPath\":" + json::quote(root.string()) + ",\"draftId\":\"..\"}");
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, json::quote("invalid argument: invalid name component: \"..\""));
  Reply cleared = call("clear_codex_extract_draft",
                       "{\"projectPath\":" + json::quote(root.string()) + ",\"draftId\":" + json::quote(draft_id) + "}");
  ASSERT_TRUE(cleared.ok) << cleared.value;
  EXPECT_EQ(cleared.value, "null");
  Reply none = call("read_codex_extract_draft", "{\"projectPath\":" + json::quote(root.string()) + "}");
  // After the removal, reading gives null and not an error.
  EXPECT_EQ(none.value, "null");

  // The unified estimate of two short chapters.
  Reply est = call("estimate_unified_extract_cost", args(root));
  ASSERT_TRUE(est.ok) << est.value;
  auto e = json::parse(est.value);
  // Two chapters with three calls each: digest, codex and threads.
  EXPECT_EQ(e->find("call_count")->as_uint(), 6u);
  // The low figure is a quarter of the high one: 22016 / 4 = 5504.
  EXPECT_EQ(e->find("output_tokens_low")->as_uint(), 5504u);
  EXPECT_EQ(e->find("output_tokens_high")->as_uint(), 22016u);
  Reply unknown = call("estimate_codex_extract_cost",
                       "{\"args\":{\"project_path\":" + json::quote(root.string()) + ",\"provider\":\"x\",\"model\":\"m\"}}");
  EXPECT_EQ(unknown.value, json::quote("invalid argument: unknown provider: x"));
}

// Checks the exact error texts at each stage: reading the record, finding the project, then
// choosing the provider. A record may be an array, whose length must match. Null for an optional
// field and the unknown key "x" pass, since that case gets as far as the missing project.
TEST_F(CodexBridge, ArgumentRecords) {
  // A real project is needed for the last case, because a missing one would be reported before the
  // unknown provider.
  const std::string root = book("One", 1).string();
  struct Case {
    // Owned strings, as one of the records is put together at run time from the project path.
    std::string command, args, expected;
  } cases[] = {
      {"extract_chapter_unified", R"({"args":{"project_path":"/p","provider":"groq"}})",
       "invalid args `args` for command `extract_chapter_unified`: missing field `model`"},
      {"extract_chapter_unified", R"({"args":["/p","groq","m"]})",
       "invalid args `args` for command `extract_chapter_unified`: invalid length 3, expected struct ExtractUnifiedArgs with 5 elements"},
      {"extract_chapter_unified", R"({"args":{"project_path":"/nonexistent/p","provider":"groq","model":"m","chapter_file":null,"axis":null,"x":1}})",
       "invalid argument: not a Tamsel project (missing project.json): /nonexistent/p"},
      {"consolidate_codex_candidates", R"({"args":5})",
       "invalid args `args` for command `consolidate_codex_candidates`: invalid type: integer `5`, expected struct ConsolidateCodexArgs"},
      {"apply_codex_extract_decisions", R"({"args":{"project_path":"/p","draft_id":"d","draft_id":"e"}})",
       "invalid args `args` for command `apply_codex_extract_decisions`: duplicate field `draft_id`"},
      {"estimate_unified_extract_cost", R"({"args":["/p","groq"]})",
       "invalid args `args` for command `estimate_unified_extract_cost`: invalid length 2, expected struct EstimateUnifiedArgs with 3 elements"},
      {"extract_codex_candidates", R"({"args":{"project_path":)" + json::quote(root) + R"(,"provider":"nobody","model":"m"}})",
       "invalid argument: unknown provider: nobody"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    // Errors from reading the record begin with "invalid args" and name the command; those from
    // the command itself begin with "invalid argument:".
    EXPECT_EQ(r.value, json::quote(c.expected)) << c.command;
  }
  // The failed unified calls stopped before the run began, so not even a "starting" event was
  // sent.
  EXPECT_TRUE(events("unified-extract-progress").empty());
}

}  // namespace
}  // namespace tamsel
