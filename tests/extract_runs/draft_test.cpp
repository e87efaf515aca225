// Draft building, the draft file and its readers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/time_text.h"
#include "extract_runs/extract_runs.h"
#include "support/ordinary_user.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"

namespace tamsel::extract_runs {
namespace {

namespace stdfs = std::filesystem;
using codex::CodexKind;
using extract::AiCandidate;
using extract::ChapterText;
using Texts = std::vector<std::string>;

// Local times are process-wide: the zone is fixed before any test runs.
const bool kUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The returned value carries no meaning. It lets the two calls run as the initializer of a
  // namespace constant, which happens before main starts the tests.
  return true;
}();

// Counts whole seconds from the epoch. Tests that need microseconds build their time point
// directly.
timetext::SystemTime at(long long seconds) { return timetext::SystemTime(std::chrono::seconds(seconds)); }

MergedCandidate merged(std::string id, CodexKind kind, std::string name) {
  MergedCandidate m;
  m.id = std::move(id);
  m.kind = kind;
  m.name = std::move(name);
  m.confidence = 0.6f;
  return m;
}

// Builds a candidate table by hand, bypassing the merge, so a test can choose ids and names
// freely. The index key is the raw name, not a normalized one, which is how "apple" and "APPLE"
// can stand side by side as two entries.
CandidateTable table_of(std::vector<MergedCandidate> entries) {
  CandidateTable t;
  for (auto& e : entries) {
    // The size is the position this entry is about to take, so it has to be read before the push.
    // The key and the id are likewise copied out before the entry is moved away.
    t.index[{e.kind, e.name}] = t.entries.size();
    t.ids.insert(e.id);
    t.entries.push_back(std::move(e));
  }
  return t;
}

Texts candidate_names(const CodexExtractDraft& d) {
  Texts out;
  for (const auto& c : d.candidates) out.push_back(c.name);
  return out;
}

// Gives each test its own book folder with a minimal project file and a clock that stands still.
// The drafts folder is deliberately not made here, because some tests check whether a call creates
// it.
class Drafts : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "Book";
    stdfs::create_directories(root_);
    std::ofstream(root_ / "project.json") << "{\"title\":\"Book\"}";
    timetext::set_clock([] { return at(1714557600); });  // 2024-05-01T10:00:00 UTC
  }
  // The clock is set through a free function and would outlive the fixture, so the replacement is
  // taken out again before another test runs.
  void TearDown() override { timetext::set_clock(nullptr); }
  // Places a file in the drafts folder without going through the writer, creating the folder if
  // needed. Binary mode keeps bytes such as 0xFF exactly as given.
  void put(const std::string& name, const std::string& text) {
    stdfs::create_directories(codex_drafts_dir(root_));
    std::ofstream(codex_drafts_dir(root_) / name, std::ios::binary) << text;
  }
  // Directory iteration has no defined order, hence the sort. Subfolders are listed too, and a
  // missing drafts folder makes the iterator throw, so call this only once the folder exists.
  Texts files() const {
    Texts out;
    for (const auto& e : stdfs::directory_iterator(codex_drafts_dir(root_))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs the real merges and the real builder, so ids, the fallback body and the cleaned quotes
  // are derived, not typed in. Anna has evidence but no body, Veyl has a body but no evidence, and
  // Mara supplies the one enrichment. Under the fixed clock two calls with the same id give equal
  // drafts, which several tests rely on.
  static CodexExtractDraft sample(std::string id = "codex-extract-1714557600000000") {
    CandidateTable t;
    AiCandidate anna;
    anna.kind = "character";
    anna.name = "Anna Berg";
    anna.aliases = {"Annie"};
    anna.summary = "A sailor.";
    // The tab becomes a single space in the merge while the inner quotation marks stay, so the
    // file text has to escape them both in the quote and in the body made from it.
    anna.evidence = {"Anna said \"go\"\tnow."};
    anna.confidence = 0.6f;
    AiCandidate veyl;
    veyl.kind = "place";
    veyl.name = "Veyl";
    veyl.body = "# Veyl\n\nA port.";
    veyl.confidence = 1.0f;
    merge_codex_candidates(t, {"chapters/001-one.md", "One", ""}, {anna, veyl}, {});
    EnrichmentTable e;
    merge_enrichments(e, {{"Mara", {"She sails."}, "", {"Mara waved."}, 0.75f}},
                      {{"char-mara", "Mara", "", "character"}}, {"chapters/001-one.md", "One", ""});
    return build_codex_draft(t, &e, "/books/Book", "groq", "llama-3", id, "2024-05-01T09:59:00", 3);
  }
  tamsel::testing::TempDir dir_;
  stdfs::path root_;
  // The book, opened for each call as its command opens it.
  tamsel::fs::Folder book() const { return tamsel::testing::book_folder(root_); }
};

// --- building -------------------------------------------------------------------------

TEST_F(Drafts, SortedByKindNameThenLowerCasedName) {
  auto t = table_of({merged("c1", CodexKind::Place, "Amber"), merged("c2", CodexKind::Lore, "Amber"),
                     merged("c3", CodexKind::Character, "Zed"), merged("c4", CodexKind::Character, "\u00e9clair"),
                     merged("c5", CodexKind::Character, "zebra"), merged("c6", CodexKind::Character, "Banana"),
                     merged("c7", CodexKind::Character, "apple"), merged("c8", CodexKind::Character, "APPLE")});
  auto d = build_codex_draft(t, nullptr, "p", "groq", "m", "codex-extract-1", "c", 2);
  EXPECT_EQ(candidate_names(d), (Texts{"apple", "APPLE", "Banana", "zebra", "Zed", "\u00e9clair", "Amber", "Amber"}));
  // Both entries are called "Amber", so the list of names cannot tell them apart. The kinds show
  // that lore moved ahead of the place, which was added first.
  EXPECT_EQ(d.candidates[6].kind, CodexKind::Lore);
  EXPECT_EQ(d.candidates[7].kind, CodexKind::Place);
  EXPECT_TRUE(d.enrichments.empty());
}

TEST_F(Drafts, IdentityFieldsAndFreshUpdated) {
  auto t = table_of({merged("cand-character-anna-berg", CodexKind::Character, "Anna Berg")});
  // An empty table, as opposed to the null pointer passed in the test above.
  EnrichmentTable none;
  auto first = build_codex_draft(t, &none, "/books/B", "openai", "gpt", "codex-extract-5", "2024-05-01T09:00:00", 7);
  EXPECT_EQ(first.id, "codex-extract-5");
  EXPECT_EQ(first.project_path, "/books/B");
  EXPECT_EQ(first.provider, "openai");
  EXPECT_EQ(first.model, "gpt");
  EXPECT_EQ(first.created, "2024-05-01T09:00:00");
  EXPECT_EQ(first.updated, "2024-05-01T10:00:00");
  EXPECT_EQ(first.chapter_count, 7u);
  EXPECT_EQ(first.candidates[0].id, "cand-character-anna-berg");
  // Sixty-five seconds later the same arguments must give 10:01:05 as the update time, while the
  // creation time stays the one passed in.
  timetext::set_clock([] { return at(1714557600 + 65); });
  auto second = build_codex_draft(t, &none, "/books/B", "openai", "gpt", "codex-extract-5", "2024-05-01T09:00:00", 7);
  EXPECT_EQ(second.updated, "2024-05-01T10:01:05");
  // With the one expected difference levelled, comparing whole records proves that no other field
  // depends on the time of the build.
  second.updated = first.updated;
  EXPECT_EQ(first, second);
}

TEST_F(Drafts, BodyFallback) {
  // Covers three outcomes: a body of nothing but whitespace is replaced by text made from summary
  // and evidence, an entry with neither gets an empty body, and a real body is kept with the
  // summary left out of it. The names A, B and C sort in input order, so the indexes below match.
  auto blank = merged("a", CodexKind::Character, "A");
  blank.body = " \n ";
  blank.summary = "One sentence.";
  // Seven quotes are one more than the generated body lists, so q7 must be missing from the
  // expected text.
  for (int i = 1; i <= 7; ++i) blank.evidence.push_back({"c.md", "Ch", "q" + std::to_string(i)});
  auto empty = merged("b", CodexKind::Character, "B");
  auto kept = merged("c", CodexKind::Character, "C");
  kept.body = "Own body.";
  kept.summary = "Unused.";
  auto d = build_codex_draft(table_of({blank, empty, kept}), nullptr, "p", "x", "m", "i", "c", 1);
  EXPECT_EQ(d.candidates[0].body,
            "One sentence.\n\n## Evidence\n- Ch: \"q1\"\n- Ch: \"q2\"\n- Ch: \"q3\"\n- Ch: \"q4\"\n- Ch: \"q5\"\n- Ch: \"q6\"");
  EXPECT_EQ(d.candidates[1].body, "");
  EXPECT_EQ(d.candidates[2].body, "Own body.");
}

TEST_F(Drafts, Enrichments) {
  EnrichmentTable e;
  std::vector<extract::KnownEntity> known{{"place-veyl", "Veyl", "", "place"}, {"char-zed", "zed", "", "character"},
                                          {"char-al", "Al", "", "character"}};
  // The merge order is Veyl, zed, Al, but the draft sorts by kind and then by name, giving Al,
  // zed, Veyl. Two of the three bring no fact, summary or quote and are still kept, and a summary
  // of spaces ends up empty.
  merge_enrichments(e, {{"Veyl", {"f"}, "", {}, 0.8f}, {"zed", {}, "", {}, 0.8f}, {"Al", {}, "  ", {}, 0.8f}}, known,
                    {"c.md", "C", ""});
  auto d = build_codex_draft({}, &e, "p", "x", "m", "i", "c", 1);
  ASSERT_EQ(d.enrichments.size(), 3u);
  EXPECT_EQ(d.enrichments[0].id, "enrich-char-al");
  EXPECT_EQ(d.enrichments[0].summary, "");
  EXPECT_EQ(d.enrichments[1].id, "enrich-char-zed");
  // Compares the whole record, including the id, which is "enrich-" put before the id of the entry
  // it belongs to.
  EXPECT_EQ(d.enrichments[2], (CodexEnrichment{"enrich-place-veyl", "place-veyl", CodexKind::Place, "Veyl", "", {"f"}, {},
                                               {"c.md"}, 0.8f}));
}

// --- file -----------------------------------------------------------------------------

TEST_F(Drafts, FileLayout) {
  // Pins the exact text: field order, two-space indentation, empty lists on one line and no
  // newline at the end. The float 0.6f has to appear as 0.6, not with the extra digits of its
  // double value, and 1.0 keeps its fraction.
  auto d = sample();
  EXPECT_EQ(codex_draft_file_text(d), R"({
  "id": "codex-extract-1714557600000000",
  "project_path": "/books/Book",
  "provider": "groq",
  "model": "llama-3",
  "created": "2024-05-01T09:59:00",
  "updated": "2024-05-01T10:00:00",
  "chapter_count": 3,
  "candidates": [
    {
      "id": "cand-character-anna-berg",
      "kind": "character",
      "name": "Anna Berg",
      "aliases": [
        "Annie"
      ],
      "tags": [],
      "summary": "A sailor.",
      "body": "A sailor.\n\n## Evidence\n- One: \"Anna said \"go\" now.\"",
      "evidence": [
        {
          "chapter_file": "chapters/001-one.md",
          "chapter_title": "One",
          "quote": "Anna said \"go\" now."
        }
      ],
      "chapter_files": [
        "chapters/001-one.md"
      ],
      "confidence": 0.6
    },
    {
      "id": "cand-place-veyl",
      "kind": "place",
      "name": "Veyl",
      "aliases": [],
      "tags": [],
      "summary": "",
      "body": "# Veyl\n\nA port.",
      "evidence": [],
      "chapter_files": [
        "chapters/001-one.md"
      ],
      "confidence": 1.0
    }
  ],
  "enrichments": [
    {
      "id": "enrich-char-mara",
      "entry_id": "char-mara",
      "kind": "character",
      "name": "Mara",
      "summary": "",
      "new_facts": [
        "She sails."
      ],
      "evidence": [
        {
          "chapter_file": "chapters/001-one.md",
          "chapter_title": "One",
          "quote": "Mara waved."
        }
      ],
      "chapter_files": [
        "chapters/001-one.md"
      ],
      "confidence": 0.75
    }
  ]
})");
  // The reply form is the same object, compact.
  std::string compact = json::write(serialize_draft(sample()));
  EXPECT_TRUE(compact.starts_with(R"({"id":"codex-extract-1714557600000000","project_path":"/books/Book",)")) << compact;
  // This search string spans the border between two candidates, which shows that confidence is the
  // last field and that no whitespace is written between records.
  EXPECT_NE(compact.find(R"("confidence":0.6},{"id":"cand-place-veyl")"), std::string::npos) << compact;
  EXPECT_EQ(*parse_codex_draft(compact), d);
}

TEST_F(Drafts, WriteReadWriteGivesTheSameBytes) {
  // The outer dereference opens the result and the value inside is an empty optional: a missing
  // folder is a successful read that found no draft, not an error.
  EXPECT_EQ(*read_latest_codex_draft(book()), std::nullopt);  // no folder yet
  // Reading must leave the book untouched, so the folder may not appear as a side effect.
  EXPECT_FALSE(stdfs::exists(root_ / ".tamsel"));
  auto d = sample();
  ASSERT_TRUE(write_codex_draft(book(), d));
  auto path = codex_draft_path(root_, d.id);
  EXPECT_EQ(path, root_ / ".tamsel" / "codex-extract-drafts" / "codex-extract-1714557600000000.json");
  auto bytes = fs::read_file(path);
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(bytes->ends_with("\n"));
  auto back = read_latest_codex_draft(book());
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, d);
  // The decimal text has to read back as the identical float. A neighbouring value could be
  // written with other digits and break the byte comparison below.
  EXPECT_EQ((*back)->candidates[0].confidence, 0.6f);
  ASSERT_TRUE(write_codex_draft(book(), **back));
  EXPECT_EQ(*fs::read_file(path), *bytes);
  EXPECT_EQ(files(), Texts{"codex-extract-1714557600000000.json"});

  // A draft without candidates or enrichments is still valid and is written with both empty lists
  // present. Its write also removes the draft stored above.
  CodexExtractDraft empty = build_codex_draft({}, nullptr, "p", "x", "m", "codex-extract-7", "c", 0);
  ASSERT_TRUE(write_codex_draft(book(), empty));
  auto text = *fs::read_text(codex_draft_path(root_, "codex-extract-7"));
  EXPECT_NE(text.find("\"candidates\": [],\n  \"enrichments\": []\n}"), std::string::npos) << text;
  EXPECT_EQ(**read_latest_codex_draft(book()), empty);
  EXPECT_EQ(files(), Texts{"codex-extract-7.json"});  // the project keeps one draft
}

TEST_F(Drafts, WriteRemovesOnlyOtherJsonFiles) {
  put("a.json", "{}");
  put("b.JSON", "{}");
  put("c.json.tmp", "{}");
  stdfs::create_directories(codex_drafts_dir(root_) / "d.json");
  std::ofstream(codex_drafts_dir(root_) / "d.json" / "inner") << "x";  // a folder that cannot be removed
  // Only a.json is removed. The extension is matched by case and at the very end of the name, so
  // b.JSON and c.json.tmp stay, and failing to remove the non-empty folder d.json does not fail
  // the write.
  ASSERT_TRUE(write_codex_draft(book(), sample("codex-extract-9")));
  EXPECT_EQ(files(), (Texts{"b.JSON", "c.json.tmp", "codex-extract-9.json", "d.json"}));
}

TEST_F(Drafts, WriteRefusesAnIdThatIsNoFileName) {
  // Covers the empty id, the parent folder, and a separator with and without a climb out of the
  // drafts folder.
  for (const char* id : {"", "..", "../escape", "a/b"}) {
    auto r = write_codex_draft(book(), sample(id));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidArgument) << id;
  }
  // This is where "../escape" would land if it were joined to the drafts folder. The next check
  // shows that the id is refused before any folder is made.
  EXPECT_FALSE(stdfs::exists(root_ / ".tamsel" / "escape.json"));
  EXPECT_FALSE(stdfs::exists(codex_drafts_dir(root_)));
}

TEST_F(Drafts, WriteFailsWhenTheFolderCannotBeMade) {
  stdfs::create_directories(root_ / ".tamsel");
  // A regular file already holds the folder's name, so the folder cannot be created and the write
  // has to report an Io error.
  std::ofstream(root_ / ".tamsel" / "codex-extract-drafts") << "a file";
  auto r = write_codex_draft(book(), sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
}

// The new draft goes in before the older ones are looked for; a folder that then cannot
// be listed is the write's error, not a success, and the older draft is left alone.
TEST_F(Drafts, WriteFailsWhenTheFolderCannotBeListedAfterwards) {
  ASSERT_TRUE(write_codex_draft(book(), sample("codex-extract-1")));
  // The folders above the drafts must let another user pass through, otherwise the write would
  // fail on the way there and not at the listing.
  for (const auto& p : {dir_.path(), root_, root_ / ".tamsel"}) ::chmod(p.c_str(), 0755);
  const auto drafts = codex_drafts_dir(root_);
  ::chmod(drafts.c_str(), 0333);  // names can be made and taken away, but not listed
  AppResult<void> r;
  // Permission bits do not stop root, so the write runs as an ordinary user to make the listing
  // fail under any account. The outcome is stored through the captured reference; the returned
  // true is not the result of the write.
  ASSERT_TRUE(tamsel::testing::as_ordinary_user([&] {
    r = write_codex_draft(book(), sample("codex-extract-2"));
    return true;
  }));
  ::chmod(drafts.c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "io: Permission denied (os error 13)");
  // Both drafts are present: the new one was written before the failure and the old one was not
  // removed. This listing needs the read permission restored above.
  EXPECT_EQ(files(), (Texts{"codex-extract-1.json", "codex-extract-2.json"}));
}

TEST_F(Drafts, NewestByNameBytes) {
  auto text_with_id = [](const std::string& id) {
    auto d = sample(id);
    return codex_draft_file_text(d);
  };
  // Names are compared as bytes, not as numbers: "99" beats "100" because '9' is above '1'. The
  // .txt file would sort last of all but is not considered.
  put("codex-extract-100.json", text_with_id("codex-extract-100"));
  put("codex-extract-99.json", text_with_id("codex-extract-99"));
  put("codex-extract-999.txt", text_with_id("codex-extract-999"));
  EXPECT_EQ((*read_latest_codex_draft(book()))->id, "codex-extract-99");

  // Newer files that do not parse are passed over.
  const char* bad[] = {
      "{not json",
      "{\"id\":\"x\"}",
      R"({"id":"a","project_path":"p","provider":"x","model":"m","created":"c","updated":"u","chapter_count":1,)"
      R"("candidates":[{"id":"c","kind":"Character","name":"n","confidence":0.5}]})",
      R"({"id":"a","project_path":"p","provider":"x","model":"m","created":"c","updated":"u","chapter_count":1,)"
      R"("candidates":[{"id":"c","kind":"place","name":"n"}]})",
      R"({"id":"a","id":"b","project_path":"p","provider":"x","model":"m","created":"c","updated":"u","chapter_count":1})",
      R"({"id":"a","project_path":"p","provider":"x","model":"m","created":"c","updated":"u","chapter_count":1} x)",
      R"({"id":"a","project_path":"p","provider":"x","model":"m","created":"c","updated":"u","chapter_count":-1})",
  };
  int n = 0;
  // The names run from codex-extract-9900 to codex-extract-9906. Each sorts after
  // codex-extract-99.json, since '0' is above the '.' of the extension, so the reader meets all
  // seven before it reaches the good draft.
  for (const char* text : bad) put("codex-extract-990" + std::to_string(n++) + ".json", text);
  EXPECT_EQ((*read_latest_codex_draft(book()))->id, "codex-extract-99");

  // A newest file that is not UTF-8 fails the read, older drafts notwithstanding.
  put("codex-extract-9999.json", "{\"id\":\"\xff\xfe\"}");
  // The name with 9999 sorts after the other drafts and is therefore tried first. Text that does
  // not parse is skipped, but bytes that are not UTF-8 end the search with an error.
  auto r = read_latest_codex_draft(book());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("io: ")) << r.error().display();
}

TEST_F(Drafts, LenientPartsOfTheReader) {
  // The reader accepts an unknown key, a kind written as an object with a null value, and a whole
  // number as confidence. Absent lists come back empty, so a candidate needs only its id, kind,
  // name and confidence.
  put("codex-extract-1.json",
      R"({"id":"codex-extract-1","project_path":"p","provider":"x","model":"m","created":"c","updated":"u",)"
      R"("chapter_count":2,"extra":[1,2],"candidates":[{"id":"c","kind":{"lore":null},"name":"n","confidence":1}]})");
  auto d = read_latest_codex_draft(book());
  ASSERT_TRUE(d && *d) << (d ? "none" : d.error().display());
  EXPECT_EQ((*d)->chapter_count, 2u);
  ASSERT_EQ((*d)->candidates.size(), 1u);
  EXPECT_EQ((*d)->candidates[0].kind, CodexKind::Lore);
  EXPECT_EQ((*d)->candidates[0].confidence, 1.0f);
  EXPECT_TRUE((*d)->candidates[0].aliases.empty());
  EXPECT_TRUE((*d)->enrichments.empty());
}

TEST_F(Drafts, ReadById) {
  ASSERT_TRUE(write_codex_draft(book(), sample("codex-extract-3")));
  auto ok = read_codex_draft(book(), "codex-extract-3");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, "codex-extract-3");

  // Bad ids are refused as names, with a message different from the one for a well-formed id that
  // has no file, although both are invalid arguments.
  EXPECT_EQ(read_codex_draft(book(), "..").error().display(), "invalid argument: invalid name component: \"..\"");
  EXPECT_EQ(read_codex_draft(book(), "a/b").error().kind(), AppError::Kind::InvalidArgument);
  EXPECT_EQ(read_codex_draft(book(), "").error().kind(), AppError::Kind::InvalidArgument);
  EXPECT_EQ(read_codex_draft(book(), "codex-extract-4").error().display(),
            "invalid argument: codex extract draft not found: codex-extract-4");
  // Reading by id reports a parse failure, unlike reading the latest draft, which passes over such
  // a file.
  put("codex-extract-5.json", "{\"id\":1}");
  auto bad = read_codex_draft(book(), "codex-extract-5");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("json: invalid type: integer `1`")) << bad.error().display();
  // 0xC3 opens a two-byte UTF-8 sequence that never finishes, so this fails as io and not as json.
  put("codex-extract-6.json", "\xc3");
  EXPECT_TRUE(read_codex_draft(book(), "codex-extract-6").error().display().starts_with("io: "));
}

TEST_F(Drafts, NewIdFromTheClock) {
  // The id is the count of microseconds since the epoch, which keeps ids made within one second
  // apart.
  timetext::set_clock([] { return timetext::SystemTime(std::chrono::microseconds(1714557600123456LL)); });
  EXPECT_EQ(new_codex_draft_id(), "codex-extract-1714557600123456");
  // A clock before the epoch gives 0, so no minus sign gets into the id.
  timetext::set_clock([] { return timetext::SystemTime(std::chrono::microseconds(-5)); });
  EXPECT_EQ(new_codex_draft_id(), "codex-extract-0");
}

TEST_F(Drafts, ANaNConfidenceLeavesAReadableDraft) {
  auto reply = extract::parse_codex_reply(
      R"({"items":[{"kind":"character","name":"Anna","summary":"s","evidence":[],"confidence":"NaN"}]})");
  ASSERT_TRUE(reply);
  // The NaN has to survive the reply parser, or the rest of the test would prove nothing about the
  // merge.
  ASSERT_TRUE(std::isnan(*reply->items[0].confidence));
  CandidateTable t;
  merge_codex_candidates(t, {"c.md", "C", ""}, std::move(reply->items), {});
  ASSERT_TRUE(write_codex_draft(book(), build_codex_draft(t, nullptr, "p", "x", "m", "codex-extract-8", "c", 1)));
  auto back = read_latest_codex_draft(book());
  ASSERT_TRUE(back && *back);
  // The merge treats NaN as no confidence at all and falls back to 0.6, which JSON can hold and
  // the reader accepts.
  EXPECT_EQ((*back)->candidates[0].confidence, 0.6f);
}

}  // namespace
}  // namespace tamsel::extract_runs

namespace tamsel::extract_runs {
namespace {

// The file writer writes straight from the records; its text must be the generic writer's.
TEST_F(Drafts, FileWriterMatchesTheGenericWriter) {
  CodexExtractDraft empty = sample();
  empty.candidates.clear();
  empty.enrichments.clear();
  CodexExtractDraft odd = sample();
  // Mixes characters that JSON must escape, namely a quote, a backslash, a control byte and a tab,
  // with two beyond ASCII, so any difference in escaping between the two writers shows up.
  odd.candidates[0].name = "Quote \" back\\slash \x01 tab\t \u00e9\u2028";
  // Set directly on the record, past the merge that would have replaced it, so both writers have
  // to agree on how a NaN is written.
  odd.candidates[0].confidence = std::nanf("");
  odd.candidates[1].aliases.clear();
  odd.candidates[1].evidence.clear();
  odd.enrichments[0].confidence = 1.0f;
  // The largest unsigned 64-bit value; a writer going through a signed or floating type would
  // print something else.
  odd.chapter_count = 18446744073709551615ull;
  for (const auto* d : {&empty, &odd}) {
    const CodexExtractDraft& draft = *d;
    EXPECT_EQ(codex_draft_file_text(draft), codex_draft_generic_text(draft));
  }
  const CodexExtractDraft plain = sample();
  EXPECT_EQ(codex_draft_file_text(plain), codex_draft_generic_text(plain));
}

}  // namespace
}  // namespace tamsel::extract_runs
