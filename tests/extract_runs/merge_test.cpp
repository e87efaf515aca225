// Candidate merge, known entities and the enrichment merge.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "codex/codex.h"
#include "core/unicode.h"
#include "extract_runs/extract_runs.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"

namespace tamsel::extract_runs {
namespace {

namespace stdfs = std::filesystem;
using extract::AiCandidate;
using extract::AiEnrichment;
using extract::ChapterText;
using extract::KnownEntity;
using Texts = std::vector<std::string>;

// The merges are expected to record the file and, with each quote, the title. The chapter text
// plays no part in the results, so it stays empty.
const ChapterText kOne{"chapters/001-one.md", "One", ""};
const ChapterText kTwo{"chapters/002-two.md", "Two", ""};
const ChapterText kThree{"chapters/003-three.md", "Three", ""};

// An absent confidence is not the same as zero: a new entry without one starts at 0.6, while an
// explicit 0 would be kept as 0.
AiCandidate item(std::string kind, std::string name, std::optional<float> confidence = std::nullopt) {
  AiCandidate c;
  c.kind = std::move(kind);
  c.name = std::move(name);
  c.confidence = confidence;
  return c;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Entries stand in the order they were first merged, so the expected lists check that order as
// well as the content.
Texts ids(const CandidateTable& t) {
  Texts out;
  for (const auto& e : t.entries) out.push_back(e.id);
  return out;
}
Texts names(const CandidateTable& t) {
  Texts out;
  for (const auto& e : t.entries) out.push_back(e.name);
  return out;
}

// --- text lists -----------------------------------------------------------------------

TEST(MergeTextList, CutsDeduplicatesAndStopsAfterTwelve) {
  Texts list;
  // "  Annie " is trimmed, "ANNIE!" repeats it once case and closing punctuation are ignored, the
  // two blank texts are dropped, and the hundred x's are cut to the limit of 80.
  merge_text_list(list, {"  Annie ", "ANNIE!", "", "   ", repeat("x", 100)}, 80);
  EXPECT_EQ(list, (Texts{"Annie", repeat("x", 80)}));

  Texts fifteen;
  // Fifteen distinct texts into an empty list: the call stops once twelve are in, so the last one
  // kept is number 11.
  for (int i = 0; i < 15; ++i) fifteen.push_back("alias " + std::to_string(i));
  Texts aliases;
  merge_text_list(aliases, fifteen, 80);
  EXPECT_EQ(aliases.size(), 12u);
  EXPECT_EQ(aliases.back(), "alias 11");
  // A full list still takes the first text of a later call when it is new, then stops;
  // a repeated first text stops the call as well.
  Texts full = aliases;
  // The limit is looked at after a text has been handled, so a list of twelve grows to thirteen
  // and "new two" is never reached.
  merge_text_list(aliases, {"new one", "new two"}, 80);
  EXPECT_EQ(aliases.size(), 13u);
  EXPECT_EQ(aliases.back(), "new one");
  // "ALIAS 0" is already in the list. It adds nothing, yet it ends the call before "new one" gets
  // its turn.
  merge_text_list(full, {"ALIAS 0", "new one"}, 80);
  EXPECT_EQ(full.size(), 12u);
  merge_text_list(full, {"  ", "new one", "new two"}, 80);  // a blank text does not count
  EXPECT_EQ(full.size(), 13u);
}

// --- candidates -----------------------------------------------------------------------

TEST(MergeCandidates, SameNameAcrossChaptersIsOneEntry) {
  CandidateTable t;
  merge_codex_candidates(t, kOne, {item("character", "Anna Berg")}, {});
  // Case, doubled spaces and the final period are ignored, so the first item joins the existing
  // entry. The hyphen is removed without leaving a space, which turns "Anna-Berg" into "annaberg",
  // a different key and so a second entry.
  merge_codex_candidates(t, kTwo, {item("character", "ANNA  BERG."), item("character", "Anna-Berg")}, {});
  ASSERT_EQ(t.size(), 2u);
  // The spelling that came first is kept, and the second chapter is only added to the entry's
  // files.
  EXPECT_EQ(t.entries[0].name, "Anna Berg");
  EXPECT_EQ(t.entries[0].chapter_files, (Texts{kOne.file, kTwo.file}));
  EXPECT_EQ(ids(t), (Texts{"cand-character-anna-berg", "cand-character-annaberg"}));
}

TEST(MergeCandidates, Kinds) {
  CandidateTable t;
  // The kind is trimmed and compared without case. "note", "person" and the empty kind are not
  // known and drop their items. The kind is part of the key, so one name gives three separate
  // entries.
  merge_codex_candidates(t, kOne,
                         {item(" Character ", "Veyl"), item("place", "Veyl"), item("note", "Veyl"),
                          item("person", "Veyl"), item("LORE", "Veyl"), item("", "Veyl")},
                         {});
  EXPECT_EQ(ids(t), (Texts{"cand-character-veyl", "cand-place-veyl", "cand-lore-veyl"}));
  EXPECT_EQ(t.entries[0].kind, codex::CodexKind::Character);
  EXPECT_EQ(t.entries[2].kind, codex::CodexKind::Lore);
}

TEST(MergeCandidates, LongNamesAreCutBeforeTheirKey) {
  CandidateTable t;
  std::string head = repeat("n", 120);
  // Both names agree in their first 120 characters, which is where names are cut. Were the key
  // taken from the uncut name, there would be two entries with the same visible name.
  merge_codex_candidates(t, kOne, {item("character", head + repeat("a", 80)), item("character", head + "b")}, {});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.entries[0].name, head);
  merge_codex_candidates(t, kOne, {item("character", "   ")}, {});
  EXPECT_EQ(t.size(), 1u);  // an empty name is dropped
}

TEST(MergeCandidates, NonAsciiNamesStayApartWithNumberedIds) {
  CandidateTable t;
  // Case is ignored beyond ASCII too, so the third item joins the first, but different accents
  // remain different names. Ids keep only the ASCII part: both accented names shorten to "zo", and
  // the second one to arrive is numbered zo-2.
  merge_codex_candidates(t, kOne,
                         {item("character", "Zo\u00eb"), item("character", "Zo\u00e9"),
                          item("character", "ZO\u00cb"), item("character", "Zo 2")},
                         {});
  // Nothing of a Cyrillic name survives in an id, so "entry" stands in and is numbered when taken.
  // The lore entry needs no number because the kind is part of its id.
  merge_codex_candidates(t, kTwo,
                         {item("character", "\u041c\u0430\u0440\u0438\u044f"),
                          item("character", "\u041f\u0451\u0442\u0440"), item("lore", "\u0421\u043e\u043b\u044c"),
                          item("character", "\u041c\u0410\u0420\u0418\u042f")},
                         {});
  EXPECT_EQ(names(t), (Texts{"Zo\u00eb", "Zo\u00e9", "Zo 2", "\u041c\u0430\u0440\u0438\u044f",
                             "\u041f\u0451\u0442\u0440", "\u0421\u043e\u043b\u044c"}));
  // "Zo 2" has the slug zo-2 of its own, taken already: it gets the next free id.
  EXPECT_EQ(ids(t), (Texts{"cand-character-zo", "cand-character-zo-2", "cand-character-zo-2-2",
                           "cand-character-entry", "cand-character-entry-2", "cand-lore-entry"}));
  EXPECT_EQ(t.entries[0].chapter_files, Texts{kOne.file});   // ZOË merged into Zoë
  EXPECT_EQ(t.entries[3].chapter_files, Texts{kTwo.file});   // МАРИЯ merged into Мария
}

TEST(MergeCandidates, ExistingNamesAndAliasesDropTheItem) {
  // The set holds normalized names, as existing_codex_names returns them. The empty string is in
  // it on purpose: an entry whose alias is mere punctuation puts it there, and it must not drop
  // unrelated items.
  std::set<std::string> existing{"anna berg", "the old port", ""};
  CandidateTable t;
  AiCandidate by_alias = item("character", "Mara");
  by_alias.aliases = {"x", "  THE OLD-PORT? "};  // raw alias key "the oldport": no match
  AiCandidate by_alias2 = item("place", "Harbour");
  // The name "Harbour" is new, but this alias normalizes to "the old port", which is enough to
  // drop the whole item.
  by_alias2.aliases = {"The   Old Port!"};
  // The name normalizes to nothing, and so does its alias. The item is still kept, with the
  // placeholder id.
  AiCandidate punct = item("lore", "\u2014?\u2014");
  punct.aliases = {"!!"};  // empty keys match nothing
  merge_codex_candidates(t, kOne, {item("character", "ANNA BERG"), by_alias, by_alias2, punct}, existing);
  EXPECT_EQ(ids(t), (Texts{"cand-character-mara", "cand-lore-entry"}));
  // Stored aliases are trimmed but keep their own case and punctuation; normalizing serves
  // comparison only.
  EXPECT_EQ(t.entries[0].aliases, (Texts{"x", "THE OLD-PORT?"}));
}

TEST(MergeCandidates, Confidence) {
  // Values are clamped to 0 to 1 and an entry keeps the highest it has seen. The default of 0.6
  // applies only when the entry is created: in the first case 0.4 stays 0.4 when the next chapter
  // gives none, and 1.7 then raises it to 1.0.
  struct Case {
    const char* name;
    std::vector<std::optional<float>> given;
    std::vector<float> expected;  // after each chapter
  };
  const Case cases[] = {
      {"raise_keep_clamp", {0.4f, std::nullopt, 1.7f}, {0.4f, 0.4f, 1.0f}},
      {"first_without", {std::nullopt, 0.3f, 0.9f}, {0.6f, 0.6f, 0.9f}},
      {"negative", {-0.2f, 0.1f}, {0.0f, 0.1f}},
      {"nan_counts_as_absent", {NAN, 0.5f, NAN}, {0.6f, 0.6f, 0.6f}},
      {"infinities_clamp", {-INFINITY, INFINITY}, {0.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    CandidateTable t;
    // The steps of one case share a table, so each merge starts from the confidence left by the
    // one before. Each case begins with a fresh table.
    for (std::size_t i = 0; i < c.given.size(); ++i) {
      merge_codex_candidates(t, kOne, {item("place", "Veyl", c.given[i])}, {});
      EXPECT_EQ(t.entries[0].confidence, c.expected[i]) << c.name << " step " << i;
    }
  }
}

TEST(MergeCandidates, EvidenceQuotes) {
  CandidateTable t;
  AiCandidate a = item("place", "Veyl");
  // The second quote repeats the first apart from case, spacing and punctuation, and the third is
  // blank. That leaves seven kept quotes, one short of the limit of eight.
  a.evidence = {"The port  of Veyl.", "the port of veyl", "  ", "Q2", "Q3", "Q4", "Q5", "Q6", "Q7"};
  merge_codex_candidates(t, kOne, {a}, {});
  AiCandidate b = item("place", "Veyl");
  // A quote counts as repeated only within the same chapter, so the first one here takes the
  // eighth and last place. The other two find the list full.
  b.evidence = {"The port of Veyl.", "Q9", repeat("z", 300)};
  merge_codex_candidates(t, kTwo, {b}, {});
  const auto& ev = t.entries[0].evidence;
  ASSERT_EQ(ev.size(), 8u);
  EXPECT_EQ(ev[0], (CodexExtractEvidence{kOne.file, "One", "The port of Veyl."}));
  EXPECT_EQ(ev[6], (CodexExtractEvidence{kOne.file, "One", "Q7"}));
  // The same quote from another chapter is kept again; the ninth is dropped.
  EXPECT_EQ(ev[7], (CodexExtractEvidence{kTwo.file, "Two", "The port of Veyl."}));

  CandidateTable cut;
  AiCandidate c = item("place", "Veyl");
  // A separate table is used because the first one has no room left. A quote is cut at 240
  // characters.
  c.evidence = {repeat("q", 300)};
  merge_codex_candidates(cut, kOne, {c}, {});
  EXPECT_EQ(cut.entries[0].evidence[0].quote, repeat("q", 240));
}

TEST(MergeCandidates, AliasesTagsSummaryAndBody) {
  CandidateTable t;
  AiCandidate first = item("character", "Anna");
  for (int i = 0; i < 15; ++i) first.aliases.push_back("A" + std::to_string(i));
  // Tags are cut at 40 characters, and "Sailor!" is the same tag as "sailor".
  first.tags = {repeat("t", 50), "sailor", "Sailor!"};
  // A summary or body made only of whitespace is stored as empty, which leaves the place open for
  // a later chapter to fill.
  first.summary = " \n\t ";
  first.body = "   ";
  merge_codex_candidates(t, kOne, {first}, {});
  EXPECT_EQ(t.entries[0].aliases.size(), 12u);
  EXPECT_EQ(t.entries[0].tags, (Texts{repeat("t", 40), "sailor"}));
  EXPECT_EQ(t.entries[0].summary, "");
  EXPECT_EQ(t.entries[0].body, "");

  AiCandidate second = item("character", "anna");
  // The alias list is already at twelve. As with any later call on a full list, B1 still gets in
  // and B2 does not.
  second.aliases = {"B1", "B2"};
  // The summary has its inner whitespace collapsed as well as being trimmed, while the body below
  // keeps its line breaks because they carry the Markdown structure.
  second.summary = "  A   sailor.\n";
  second.body = "\n# Anna\n\nBody.  \n";
  merge_codex_candidates(t, kTwo, {second}, {});
  AiCandidate third = item("character", "Anna");
  // The second chapter has already set both texts, so these must be ignored; only the chapter's
  // file is added.
  third.summary = "Other.";
  third.body = "Other body.";
  merge_codex_candidates(t, kThree, {third}, {});
  const auto& e = t.entries[0];
  EXPECT_EQ(e.aliases.size(), 13u);
  EXPECT_EQ(e.aliases.back(), "B1");
  EXPECT_EQ(e.summary, "A sailor.");
  EXPECT_EQ(e.body, "# Anna\n\nBody.");  // trimmed, not collapsed, never replaced later
  EXPECT_EQ(e.name, "Anna");
  EXPECT_EQ(e.chapter_files, (Texts{kOne.file, kTwo.file, kThree.file}));
}

TEST(EvidenceSummaryLines, Table) {
  std::vector<CodexExtractEvidence> two{{"c1", "One", "first quote"}, {"c1", "One", "second quote"}};
  EXPECT_EQ(evidence_summary_lines("  A sailor.  ", two),
            "A sailor.\n\n## Evidence\n- One: \"first quote\"\n- One: \"second quote\"");
  // A blank summary leaves no empty lines in front, so the text starts with the heading. With no
  // evidence, the heading is left out as well.
  EXPECT_EQ(evidence_summary_lines(" \n ", two), "## Evidence\n- One: \"first quote\"\n- One: \"second quote\"");
  EXPECT_EQ(evidence_summary_lines("Only.", {}), "Only.");
  EXPECT_EQ(evidence_summary_lines("", {}), "");
  std::vector<CodexExtractEvidence> seven;
  // The list of quotes stops at six, so q6 is the last to appear and q7 is missing.
  for (int i = 1; i <= 7; ++i) seven.push_back({"c", "T", "q" + std::to_string(i)});
  std::string body = evidence_summary_lines("", seven);
  EXPECT_NE(body.find("- T: \"q6\""), std::string::npos);
  EXPECT_EQ(body.find("q7"), std::string::npos);
}

// --- story bible inputs ---------------------------------------------------------------

class StoryBible : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "Book";
    stdfs::create_directories(root_);
    std::ofstream(root_ / "project.json") << "{\"title\":\"Book\"}";
  }
  // Stores a story-bible entry through the real renderer and writer. Passing a file name places
  // the entry somewhere other than its id suggests. The assertions in here end only this helper,
  // so a test goes on after a failed write.
  void entry(const std::string& id, codex::CodexKind kind, const std::string& name, Texts aliases,
             const std::string& body, const std::string& file = "") {
    codex::CodexEntry e;
    e.id = id;
    e.kind = kind;
    e.name = name;
    e.aliases = std::move(aliases);
    e.created = e.updated = "2024-05-01T10:00:00";
    // This call creates the codex folder when it is missing. A test that wants a book without one
    // has to make its check before the first entry.
    auto dir = codex::open_codex_folder(book(), fs::Create::Yes);
    ASSERT_TRUE(dir && *dir);
    ASSERT_TRUE(codex::write_markdown_atomic(**dir, file.empty() ? id + ".md" : file,
                                             codex::render_codex_entry(e, body)));
  }
  tamsel::testing::TempDir dir_;
  stdfs::path root_;
  // The book, opened for each call as its command opens it.
  tamsel::fs::Folder book() const { return tamsel::testing::book_folder(root_); }
};

TEST_F(StoryBible, ExistingNames) {
  EXPECT_TRUE(existing_codex_names(book()).empty());  // no codex folder
  entry("char-anna", codex::CodexKind::Character, "Anna Berg", {"Annie", "ANNA-BERG"}, "");
  // This name normalizes to the same text as the one above, so the set holds it once. The alias
  // "?" normalizes to nothing and puts the empty string into the set.
  entry("char-anna2", codex::CodexKind::Character, "anna  berg!", {"?"}, "");
  entry("place-veyl", codex::CodexKind::Place, "Veyl", {}, "");
  EXPECT_EQ(existing_codex_names(book()), (std::set<std::string>{"", "anna berg", "annaberg", "annie", "veyl"}));
}

TEST_F(StoryBible, KnownEntitiesByNameOrAlias) {
  extract::ChapterDigest nothing;
  // Names that normalize to nothing are no request at all, so they select no entity.
  nothing.entities = {"  ", "!!"};
  EXPECT_TRUE(select_known_entities(book(), nothing).empty());

  // The body has uneven whitespace and more than 300 characters, so the excerpt has to be
  // collapsed and cut.
  entry("char-anna", codex::CodexKind::Character, "Anna Berg", {"Annie"}, "  Anna   sails\n\nfrom Veyl. " + repeat("w", 400));
  entry("place-veyl", codex::CodexKind::Place, "Veyl", {}, "");
  entry("char-ghost", codex::CodexKind::Character, "Ghost", {}, "Unread body.", "elsewhere.md");
  // The digest does not mention this entry, so it must be missing from the result.
  entry("lore-tide", codex::CodexKind::Lore, "The Tide", {}, "Unnamed here.");
  extract::ChapterDigest d;
  // Anna is found through her alias, Ghost despite the capitals, and Veyl, from the list of
  // places, despite the period.
  d.entities = {"annie", "GHOST"};
  d.places = {"Veyl."};
  auto known = select_known_entities(book(), d);
  ASSERT_EQ(known.size(), 3u);  // in story-bible order: by lower-cased name
  EXPECT_EQ(known[0].id, "char-anna");
  EXPECT_EQ(known[0].name, "Anna Berg");
  EXPECT_EQ(known[0].kind, "character");
  EXPECT_EQ(known[0].excerpt, extract::collapse_and_cut("Anna sails from Veyl. " + repeat("w", 400), 300));
  // Counts characters, not bytes: the limit of 300 covers the whole excerpt as the cut leaves it.
  EXPECT_EQ(unicode::char_count(known[0].excerpt), 300u);
  // The entry whose file is not where its id says cannot be read singly: empty excerpt.
  EXPECT_EQ(known[1], (KnownEntity{"char-ghost", "Ghost", "", "character"}));
  EXPECT_EQ(known[2], (KnownEntity{"place-veyl", "Veyl", "", "place"}));
}

TEST_F(StoryBible, AtMostTwelveKnownEntities) {
  extract::ChapterDigest d;
  // Makes fourteen entries from "Name a" to "Name n", all named in the digest. The twelfth in name
  // order is "Name l", so m and n fall outside the limit.
  for (int i = 0; i < 14; ++i) {
    std::string name = "Name " + std::string(1, static_cast<char>('a' + i));
    entry("char-" + std::to_string(i), codex::CodexKind::Character, name, {}, "");
    d.entities.push_back(name);
  }
  auto known = select_known_entities(book(), d);
  ASSERT_EQ(known.size(), 12u);
  EXPECT_EQ(known.back().name, "Name l");

  EnrichmentTable t;
  AiEnrichment m{"Name m", {"fact"}, "", {}, 0.7f};
  AiEnrichment l{"Name l", {"fact"}, "", {}, 0.7f};
  // "Name m" has a story-bible entry but is not among the selected entities. Its enrichment is
  // dropped, since the merge knows only the list it is given.
  merge_enrichments(t, {m, l}, known, kOne);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.entries[0].name, "Name l");
}

// --- enrichments ----------------------------------------------------------------------

const std::vector<KnownEntity> kKnown{{"char-anna", "Anna Berg", "", "character"},
                                      {"place-veyl", "Veyl", "A port.", "place"}};

TEST(MergeEnrichments, MatchesTheEntityNameOnly) {
  EnrichmentTable t;
  // The empty name must not match either, even though it is no more than a blank field in the
  // reply.
  merge_enrichments(t, {{"Annie", {"f"}, "", {}, 0.5f}, {"", {"f"}, "", {}, 0.5f}}, kKnown, kOne);
  EXPECT_EQ(t.size(), 0u);  // an alias does not name the entity
  merge_enrichments(t, {{"anna berg!", {"f"}, "", {}, 0.5f}}, {}, kOne);
  EXPECT_EQ(t.size(), 0u);  // no known entities: every enrichment dropped
  // The name matches after normalizing, but the record takes id, name and kind from the known
  // entity, not the spelling of the reply. The missing confidence becomes 0.6.
  merge_enrichments(t, {{"  ANNA  BERG ", {"She sails."}, "  A sailor. ", {}, std::nullopt}}, kKnown, kOne);
  ASSERT_EQ(t.size(), 1u);
  const auto& r = t.entries[0];
  EXPECT_EQ(r.entry_id, "char-anna");
  EXPECT_EQ(r.name, "Anna Berg");
  EXPECT_EQ(r.kind, codex::CodexKind::Character);
  EXPECT_EQ(r.summary, "A sailor.");
  EXPECT_EQ(r.new_facts, Texts{"She sails."});
  EXPECT_EQ(r.confidence, 0.6f);
}

TEST(MergeEnrichments, AcrossThreeChapters) {
  EnrichmentTable t;
  // Of the four facts the second repeats the first, the third is empty and the last is cut to 300
  // characters. The second quote repeats the first within one chapter and is dropped.
  AiEnrichment a{"Veyl", {"It is old.", "  It   is OLD! ", "", repeat("f", 400)}, "", {"The bell rang.", "the bell rang"}, std::nullopt};
  merge_enrichments(t, {a}, kKnown, kOne);
  AiEnrichment b{"Veyl", {"It has a bell."}, "Later summary.", {"The bell rang."}, 0.9f};
  merge_enrichments(t, {b}, kKnown, kTwo);
  // The fact is already known and 0.3 is below the 0.9 reached in the second chapter, so this
  // chapter adds only its file and the quote E3.
  AiEnrichment c{"veyl", {"it is old"}, "", {"E3"}, 0.3f};
  merge_enrichments(t, {c}, kKnown, kThree);
  // Merging the same chapter again must change nothing: its file and its quote are each listed
  // once.
  merge_enrichments(t, {c}, kKnown, kThree);
  ASSERT_EQ(t.size(), 1u);
  const auto& r = t.entries[0];
  EXPECT_EQ(r.kind, codex::CodexKind::Place);
  EXPECT_EQ(r.summary, "Later summary.");  // the first non-empty one
  EXPECT_EQ(r.new_facts, (Texts{"It is old.", repeat("f", 300), "It has a bell."}));
  EXPECT_EQ(r.chapter_files, (Texts{kOne.file, kTwo.file, kThree.file}));
  ASSERT_EQ(r.evidence.size(), 3u);
  EXPECT_EQ(r.evidence[0], (CodexExtractEvidence{kOne.file, "One", "The bell rang."}));
  EXPECT_EQ(r.evidence[1], (CodexExtractEvidence{kTwo.file, "Two", "The bell rang."}));
  EXPECT_EQ(r.evidence[2], (CodexExtractEvidence{kThree.file, "Three", "E3"}));
  EXPECT_EQ(r.confidence, 0.9f);
}

TEST(MergeEnrichments, Confidence) {
  // Follows the same rules as for candidates: clamp to 0 to 1, keep the highest, use 0.6 only for
  // a new record. After -0.2 the value is 0, and a later absent confidence leaves it there.
  struct Case {
    const char* name;
    std::vector<std::optional<float>> given;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"default_raise_keep", {std::nullopt, 0.9f, 0.3f}, {0.6f, 0.9f, 0.9f}},
      {"over_one", {1.7f}, {1.0f}},
      {"below_zero", {-0.2f, std::nullopt}, {0.0f, 0.0f}},
      {"nan_counts_as_absent", {NAN, NAN, 0.7f}, {0.6f, 0.6f, 0.7f}},
      {"infinity", {INFINITY}, {1.0f}},
  };
  for (const auto& c : cases) {
    EnrichmentTable t;
    for (std::size_t i = 0; i < c.given.size(); ++i) {
      // An enrichment without facts, summary or quotes still creates a record, so the first entry
      // can be read after the first step.
      merge_enrichments(t, {{"Veyl", {}, "", {}, c.given[i]}}, kKnown, kOne);
      EXPECT_EQ(t.entries[0].confidence, c.expected[i]) << c.name << " step " << i;
    }
  }
}

TEST(MergeEnrichments, CapsOfFactsAndEvidence) {
  EnrichmentTable t;
  AiEnrichment a{"Veyl", {}, "", {}, 0.5f};
  // One fact and one quote more than the limits of twelve and eight. The earliest are kept and the
  // surplus at the end is dropped.
  for (int i = 1; i <= 13; ++i) a.new_facts.push_back("fact " + std::to_string(i));
  for (int i = 1; i <= 9; ++i) a.evidence.push_back("quote " + std::to_string(i));
  merge_enrichments(t, {a}, kKnown, kOne);
  EXPECT_EQ(t.entries[0].new_facts.size(), 12u);
  EXPECT_EQ(t.entries[0].new_facts.back(), "fact 12");
  EXPECT_EQ(t.entries[0].evidence.size(), 8u);
  EXPECT_EQ(t.entries[0].evidence.back().quote, "quote 8");
}

}  // namespace
}  // namespace tamsel::extract_runs
