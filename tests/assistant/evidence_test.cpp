/*
 * Tests how a user's question about a book becomes an evidence packet, the text put before the
 * request, and a trace of short steps. Small books are written to a temporary folder, opened
 * afresh for each call, and questioned either through prepare_veyra_evidence, which picks the
 * route, or through one builder directly. The helper tests come first and pin name matching,
 * phrase extraction, cutting and mention search; the packet tests then rely on those rules. Whole
 * packets are compared with a fixture for the Salt Road book, and edge cases look for single lines
 * or fragments.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>

#include "assistant/evidence.h"
#include "codex/codex.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"

namespace tamsel::assistant {
namespace {

namespace stdfs = std::filesystem;
using codex::CodexEntry;
using codex::CodexKind;
using project::ChapterNode;
using project::PartNode;
using project::StructureNode;

// The filled ChapterNode converts to a StructureNode on return, so calls can be nested directly
// inside part() and the Book constructor.
StructureNode chapter(std::string title, std::string file, std::string pov = "", std::string synopsis = "") {
  ChapterNode c;
  c.title = std::move(title);
  c.file = std::move(file);
  c.pov = std::move(pov);
  c.synopsis = std::move(synopsis);
  return c;
}
StructureNode part(std::string title, std::vector<StructureNode> children) {
  PartNode p;
  p.title = std::move(title);
  p.children = std::move(children);
  return p;
}
// The kind defaults to Character, which matters to the role tests: a Place with the same tag is
// not a candidate there.
CodexEntry entry(std::string id, std::string name, std::vector<std::string> aliases = {},
                 std::vector<std::string> tags = {}, CodexKind kind = CodexKind::Character) {
  CodexEntry e;
  e.id = std::move(id);
  e.kind = kind;
  e.name = std::move(name);
  e.aliases = std::move(aliases);
  e.tags = std::move(tags);
  return e;
}
// Gives n one-letter words with single spaces between them, so the length is 2n - 1 characters:
// words(3000) has 5999, the figure the active chapter test expects. Zero gives an empty string.
std::string words(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i ? " w" : "w";
  return s;
}

// A project folder on disk that lasts as long as the object. The constructor writes only the
// project description; chapter files named in the structure have to be added with put, or they may
// count as unreadable.
class Book {
 public:
  Book(std::vector<StructureNode> structure, std::string title = "Salt Road") {
    project::Project p;
    p.title = std::move(title);
    p.structure = std::move(structure);
    auto w = project::write_project(dir_.path(), p);
    // ASSERT macros return from the function, which a constructor does not allow, so the failure
    // is only recorded and the test goes on.
    if (!w) ADD_FAILURE() << w.error().display();
  }
  // Replaces the whole file if it exists and creates missing parent folders. Binary mode writes
  // line ends exactly as given, so the counts in the tests hold on whatever platform runs them.
  void put(const std::string& rel, const std::string& text) const {
    stdfs::create_directories((dir_.path() / rel).parent_path());
    std::ofstream(dir_.path() / rel, std::ios::binary) << text;
  }
  // The file is named after the entry's id, so a second entry with the same id would overwrite the
  // first.
  void add(const CodexEntry& e, const std::string& body) const {
    put(".tamsel/codex/" + e.id + ".md", codex::render_codex_entry(e, body));
  }
  // The book, opened for each call as its command opens it.
  fs::Folder folder() const { return tamsel::testing::book_folder(dir_.path()); }
  stdfs::path root() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

// The book of the packet tests: two chapters in parts Act One and Act Two, and Mara.
struct SaltRoad {
  // The texts are tied to the fixture packets and to numbers in several tests. Chapter one has 5 +
  // 7 = 12 words, the total that remains when the storm chapter cannot be read, and "the silver
  // key" stands once in each chapter, in different case. Changing a word here means checking the
  // fixture as well.
  SaltRoad()
      : book({part("Act One", {chapter("Arrival", "chapters/001-arrival.md", "Mara", "Mara reaches the coast.")}),
              part("Act Two", {chapter("Storm", "chapters/002-storm.md")})}) {
    book.put("chapters/001-arrival.md", "Mara found the silver key.\n\nShe kept it because her mother had.\n");
    book.put("chapters/002-storm.md", "The storm broke.\nMara ran.\nThe Silver Key was gone.\n");
    book.add(entry("char-mara-000000", "Mara", {"Mar"}, {"lead", "pov"}), "Mara wants the silver key back.\n");
  }
  Book book;
};

std::vector<ChatInMessage> ask(std::string text) { return {ChatInMessage{"user", std::move(text), {}, {}}}; }

// Returns the packet without the request block that follows it, together with the trace. A failed
// preparation is recorded and gives an empty pair, so the caller's own checks then fail too
// instead of crashing.
std::pair<std::string, std::vector<std::string>> evidence(const Book& book, std::string request,
                                                          const std::optional<VeyraActiveContext>& ctx = {}) {
  auto r = prepare_veyra_evidence(book.folder(), ask(request), ctx);
  if (!r) {
    ADD_FAILURE() << r.error().display();
    return {};
  }
  const std::string& content = r->first.back().content;
  const std::string tail = "\n\n<user_request>\n" + request + "\n</user_request>";
  EXPECT_TRUE(content.ends_with(tail)) << content;
  // EXPECT_TRUE does not stop the function, so this line also runs when the tail is missing.
  // Taking the smaller size keeps the subtraction from wrapping below zero for short content; the
  // result is then an empty packet.
  return {content.substr(0, content.size() - std::min(content.size(), tail.size())), r->second};
}

// Adding a line feed on both sides lets the first and last lines match and allows whole lines
// only. Indentation counts, and "- index: 6" does not match a line reading "- index: 60".
bool has_line(const std::string& packet, const std::string& line) {
  return ("\n" + packet + "\n").find("\n" + line + "\n") != std::string::npos;
}

// --- Helpers --------------------------------------------------------------------------------

TEST(EvidenceHelpers, ResolvingTheSubject) {
  // In this pair one name begins the other, in the next one name is the first word of the other.
  // "annabel" must not resolve to Ann, and "Ann Lee" must go to the longer name although Ann is
  // also a whole word in the request.
  const std::vector<CodexEntry> anns = {entry("a", "Ann", {"Annie"}), entry("b", "Annabel")};
  const std::vector<CodexEntry> lees = {entry("a", "Ann"), entry("b", "Ann Lee")};
  struct Case {
    const std::vector<CodexEntry>* entries;
    std::string request;
    // Both are set or both are empty. The matched name may be an alias, as with Annie for the
    // entry Ann, and keeps the spelling of the codex entry and not that of the request.
    std::optional<std::string> id, matched;
  };
  const std::vector<CodexEntry> zoe = {entry("z", "Zoë")};
  // With the entry Zo, the request's "Zoë" must not match: the ë belongs to the word although it
  // lies outside ASCII, so Zo does not stand alone there.
  const std::vector<CodexEntry> zo = {entry("z", "Zo")};
  const std::vector<CodexEntry> dr = {entry("d", "Dr.")};
  // A one-letter name gives no subject, even where the letter stands alone in the request.
  const std::vector<CodexEntry> single = {entry("x", "X")};
  // Kit is the name of the first entry and an alias of the second, so both match at the same
  // length. The expected winner is the second, which pins how ties are settled.
  const std::vector<CodexEntry> tie = {entry("a", "Kit"), entry("b", "Kat", {"Kit"})};
  const std::vector<Case> cases = {
      {&anns, "What does annabel want?", "b", "Annabel"},
      {&anns, "Is Annie happy?", "a", "Annie"},
      {&lees, "Is Ann Lee her sister?", "b", "Ann Lee"},
      {&zoe, "Is Zoë's motive clear?", "z", "Zoë"},
      {&zo, "Is Zoë's motive clear?", std::nullopt, std::nullopt},
      {&dr, "Does Dr. Moss lie?", "d", "Dr."},
      {&single, "Is X the killer?", std::nullopt, std::nullopt},
      {&tie, "Where is Kit?", "b", "Kit"},
      {&anns, "Who is Tom?", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto m = resolve_subject(c.request, *c.entries);
    ASSERT_EQ(m.has_value(), c.id.has_value()) << c.request;
    // The assertion above has shown that both sides agree, so past this point c.id and c.matched
    // hold values and may be dereferenced.
    if (!m) continue;
    EXPECT_EQ(m->entry.id, *c.id) << c.request;
    EXPECT_EQ(m->matched_name, *c.matched) << c.request;
  }
  // Two-word names are substrings, also inside longer words; two letters only alone.
  EXPECT_TRUE(name_matches_request("the old annlee ann leeward", "Ann Lee"));
  EXPECT_TRUE(name_matches_request("ask jo now", "Jo"));
  EXPECT_FALSE(name_matches_request("ask john now", "Jo"));
  // A blank name matches nothing. Treated as a plain substring, it could turn up in ordinary
  // requests.
  EXPECT_FALSE(name_matches_request("ask jo now", "   "));
}

TEST(EvidenceHelpers, TermsRolesAndActs) {
  // Blank aliases are dropped, and "ANN" and "Ann" count as one term, kept in the name's spelling.
  // The longer term comes first.
  EXPECT_EQ(entity_search_terms(entry("a", "Ann", {" ", "ANN", "Annie Lee"})),
            (std::vector<std::string>{"Annie Lee", "Ann"}));
  EXPECT_EQ(entity_search_terms(entry("a", "Mara")), (std::vector<std::string>{"Mara"}));

  // The entries separate the ways to hold a role: c1 by a tag in other case, c2 by an alias and c3
  // by a name that contain the word. The place p has the tag but is left out because it is no
  // character.
  const std::vector<CodexEntry> entries = {
      entry("p", "Keep", {}, {"Protagonist"}, CodexKind::Place), entry("c1", "Vane", {}, {"Protagonist"}),
      entry("c2", "Rook", {"the antagonist"}), entry("c3", "Antagonist Prime")};
  auto ids = [](const std::vector<CodexEntry>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(role_candidates(entries, "protagonist")), (std::vector<std::string>{"c1"}));
  EXPECT_EQ(ids(role_candidates(entries, "antagonist")), (std::vector<std::string>{"c2", "c3"}));

  // One fitting title in the part path is enough, and case and doubled spaces do not matter.
  EXPECT_TRUE(names_act_one({"Book One", "Act  ONE"}));
  // "Part 10" is accepted because it begins with "Part 1"; the number is not compared as a whole.
  EXPECT_TRUE(names_act_one({"Part 10"}));
  // "One" has to follow a word such as Act or Part; in "Book One" it does not count, and the two
  // titles are not combined.
  EXPECT_FALSE(names_act_one({"Act Two", "Book One"}));
  EXPECT_FALSE(names_act_one({}));
}

TEST(EvidenceHelpers, Phrases) {
  struct Case {
    std::string text;
    std::optional<std::string> phrase;
  };
  // Ten words are the most a phrase may have; eleven give nothing. Only one scope is cut from the
  // end, so "in the book" goes and the earlier "in this chapter" stays. If cleaning leaves
  // nothing, there is no phrase, but a lone "!" survives.
  const std::vector<Case> scope = {
      {"  'the silver key in the book?'  ", "the silver key"},
      // The edges are cleaned before the scope is cut: a quote left before it stays.
      {"“the drowned bell” In The Manuscript.", "the drowned bell”"},
      {"the drowned bell In The Manuscript.", "the drowned bell"},
      {"it?", "it"},
      {"?!", "!"},
      {" ?. ", std::nullopt},
      {"one two three four five six seven eight nine ten", "one two three four five six seven eight nine ten"},
      {"one two three four five six seven eight nine ten eleven", std::nullopt},
      {"the door in this chapter in the book", "the door in this chapter"},
  };
  for (const Case& c : scope) EXPECT_EQ(strip_scope_suffix(c.text), c.phrase) << c.text;

  // Curly and straight double quotes mark a phrase, single quotes do not: otherwise the apostrophe
  // in "Mara's" could open one. The limit of ten words holds here too.
  const std::vector<Case> quoted = {
      {"Quote the passage around “the drowned bell”", "the drowned bell"},
      {"find 'x' or \"the lamp\"", "the lamp"},
      {"Where did I write \"one two three four five six seven eight nine ten eleven\"?", std::nullopt},
      {"Is Mara's motivation clear?", std::nullopt},
  };
  for (const Case& c : quoted) EXPECT_EQ(extract_quoted_phrase(c.text), c.phrase) << c.text;

  // The order matters, because triggers are tried in turn as plain substrings. With "repeat" ahead
  // of "repeats", the request "repeats the bell motif" would give "s the bell motif".
  constexpr std::array<std::string_view, 4> motif = {"overuses", "overuse", "repeats", "repeat"};
  constexpr std::array<std::string_view, 4> time = {"around", "during", "after", "before"};
  EXPECT_EQ(phrase_after_trigger("Which chapter repeats the bell motif?", motif), "the bell motif");
  EXPECT_EQ(phrase_after_trigger("Do I repeat the red door motif too much?", motif), "the red door motif too much");
  // A trigger need not be a whole word: "after" is found inside "afterwards", which leaves "wards"
  // once the question mark and "in this chapter" are cut.
  EXPECT_EQ(phrase_after_trigger("What happens afterwards in this chapter?", time), "wards");
  EXPECT_EQ(phrase_after_trigger("No marker here", time), std::nullopt);
  // "İ" lower-cases to three bytes: the cut after "overuse" falls inside "é" of the
  // request as written, so that trigger gives nothing and the next one is tried.
  constexpr std::array<std::string_view, 2> shifted = {"overuse", "motif"};
  // Each "İ" grows from two bytes to three. In the request as written "overuse" ends at byte 4 + 1
  // + 7 = 12 and "é" takes bytes 13 and 14; in lower case the end is 6 + 1 + 7 = 14, the second
  // byte of "é". Only the first trigger is passed, so nothing is left to try.
  EXPECT_EQ(phrase_after_trigger("İİ overuse é", std::span(shifted).first(1)), std::nullopt);
  EXPECT_EQ(phrase_after_trigger("motif bells İİ overuse é", shifted), "bells İİ overuse é");
}

TEST(EvidenceHelpers, CutsAndBlocks) {
  // A text of exactly the limit is kept whole and not marked as truncated.
  EXPECT_EQ(truncate_chars("abcde", 5).text, "abcde");
  EXPECT_FALSE(truncate_chars("abcde", 5).truncated);
  // The first five characters are "abcd " and the space at the cut is then trimmed, so the result
  // can be shorter than the limit.
  auto cut = truncate_chars("abcd efg", 5);
  EXPECT_EQ(cut.text, "abcd");
  EXPECT_TRUE(cut.truncated);
  // The limit counts characters and not bytes: three of these take six bytes.
  EXPECT_EQ(truncate_chars("ééééé", 3).text, "ééé");

  std::string out;
  // A carriage return and line feed end one line together, and an empty line still gets its
  // indentation. The final line end starts no further line, so three lines come out.
  write_indented_block(out, "a\r\n\r\nb\r\n", 4);
  EXPECT_EQ(out, "    a\n    \n    b\n");
  out.clear();
  write_indented_block(out, "", 4);
  EXPECT_EQ(out, "");
  // The last line gets a line feed even where the input has none, so whatever is appended next
  // starts on a fresh line. Empty input, as above, adds nothing at all.
  write_indented_block(out, "x\ny", 2);
  EXPECT_EQ(out, "  x\n  y\n");
}

TEST(EvidenceHelpers, Mentions) {
  FlatChapter c;
  c.title = "Storm";
  c.file = "chapters/storm.md";
  std::vector<MentionHit> hits;
  // The last argument limits the hits: with 1, the storm on the second line is not recorded,
  // though it still shows up as context in the first hit's excerpt.
  ASSERT_TRUE(search_mentions("The Storm came.\nA storm, then calm.", c, "storm", hits, 1));
  ASSERT_EQ(hits.size(), 1u);
  // Lines count from 1 and columns from 0: "Storm" follows the four characters of "The ". The
  // excerpt numbers the hit's line and its neighbours.
  EXPECT_EQ(hits[0], (MentionHit{"Storm", "chapters/storm.md", "The Storm came.", "1: The Storm came.\n2: A storm, then calm.", 1, 4}));

  hits.clear();
  // Mixed line ends, and spaces at line ends, show what is kept: the carriage return goes, while
  // the spaces after "a" stay inside the excerpt.
  ASSERT_TRUE(search_mentions("a  \r\nb storm\r\nc  \n", c, "STORM", hits, 10));
  ASSERT_EQ(hits.size(), 1u);
  // Only the excerpt's own end loses its white space; the final line feed starts no line.
  EXPECT_EQ(hits[0].excerpt, "1: a  \n2: b storm\n3: c");
  EXPECT_EQ(hits[0].line_text, "b storm");
  EXPECT_EQ(hits[0].line, 2u);
  EXPECT_EQ(hits[0].column, 2u);

  hits.clear();
  ASSERT_TRUE(search_mentions("one storm", c, "storm", hits, 10));
  EXPECT_EQ(hits[0].excerpt, "1: one storm");
  hits.clear();
  ASSERT_TRUE(search_mentions("x\nlast storm\n", c, "storm", hits, 10));
  EXPECT_EQ(hits[0].excerpt, "1: x\n2: last storm");

  // Meta characters are literal; a long line is cut to 240 characters in line_text only.
  hits.clear();
  // The line has 7 + 300 = 307 characters, so the cut to 240 shows in line_text while the excerpt
  // keeps the full length. Read as a pattern, the query would mean something else than this
  // literal text.
  const std::string long_line = "(a+b)? " + std::string(300, 'z');
  ASSERT_TRUE(search_mentions(long_line, c, "(A+B)?", hits, 10));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line_text.size(), 240u);
  EXPECT_EQ(hits[0].excerpt, "1: " + long_line);
  hits.clear();
  // A blank query is no error; the search succeeds and adds no hits.
  ASSERT_TRUE(search_mentions("x", c, "   ", hits, 10));
  EXPECT_TRUE(hits.empty());
  // A match after many lines keeps its line number.
  hits.clear();
  std::string many;
  // Index 41 is the 42nd line, hence the line number 42 below. The query "zoË" also requires case
  // folding beyond ASCII.
  for (int i = 0; i < 50; ++i) many += i == 41 ? "Zoë's door\n" : "line\n";
  ASSERT_TRUE(search_mentions(many, c, "zoË", hits, 10));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line, 42u);
  EXPECT_EQ(hits[0].excerpt, "41: line\n42: Zoë's door\n43: line");
}

// --- Packets --------------------------------------------------------------------------------

// The expected packets of the Salt Road book, shared with the end-to-end test.
const std::string& golden_packet(const std::string& name) {
  // The fixture is read once, at the first call, and the map then lives until the process ends, so
  // the returned references stay valid.
  static const std::map<std::string, std::string> packets = [] {
    std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/tests/fixtures/evidence/salt_road_packets.txt",
                     std::ios::binary);
    std::map<std::string, std::string> out;
    // current points into the map. Adding further packets does not move a std::map's existing
    // elements, so the pointer stays good until the next heading replaces it.
    std::string line, *current = nullptr;
    while (std::getline(in, line)) {
      // A line "## entity" opens the packet named entity. Lines before the first heading are
      // skipped, and a packet cannot itself contain a line that starts this way.
      if (line.starts_with("## "))
        current = &out[line.substr(3)];
      else if (current)
        *current += line + '\n';
    }
    // Reading added a line feed after each line, while real packets end without one, so exactly
    // one is taken off again.
    for (auto& [name, text] : out)
      if (text.ends_with('\n')) text.pop_back();
    return out;
  }();
  auto it = packets.find(name);
  if (it == packets.end()) {
    ADD_FAILURE() << "no packet " << name << " in the fixture";
    // A static empty string gives the caller something that outlives the call, since the function
    // returns a reference.
    static const std::string none;
    return none;
  }
  return it->second;
}

using Trace = std::vector<std::string>;

TEST(EvidencePackets, RoutingOnTheSampleBook) {
  SaltRoad s;
  // Mara stands on one line of the first chapter and one of the second, which gives the two
  // mentions. The same question with "by the end of act one" added, further down, leaves this
  // route for the analysis one.
  auto [entity, entity_trace] = evidence(s.book, "Is Mara's motivation clear?");
  EXPECT_EQ(entity, golden_packet("entity"));
  EXPECT_EQ(entity_trace, (Trace{"Read Mara codex entry", "Read 2 mention excerpts"}));

  // The scope "in the book" is cut from the phrase, and the search ignores case, so "The Silver
  // Key" in the second chapter is found as well.
  auto [phrase, phrase_trace] = evidence(s.book, "Where did I mention the silver key in the book?");
  EXPECT_EQ(phrase, golden_packet("phrase"));
  EXPECT_EQ(phrase_trace, (Trace{"Searched 2 chapters for \"the silver key\"", "Read 2 excerpts"}));

  auto [analysis, analysis_trace] = evidence(s.book, "Is Mara's motivation clear by the end of act one?");
  EXPECT_EQ(analysis, golden_packet("analysis"));
  EXPECT_EQ(analysis_trace, (Trace{"Planned motivation clarity check", "Scoped to Act One", "Read Mara codex entry",
                                   "Read 3 focused excerpts"}));

  // With no codex name, phrase prefix or analysis wording to go by, the request falls through to
  // the snapshot.
  auto [snapshot, snapshot_trace] = evidence(s.book, "Hello there");
  EXPECT_EQ(snapshot, golden_packet("snapshot"));
  EXPECT_EQ(snapshot_trace, (Trace{"Loaded project memory for Salt Road", "Checked 2 chapter metrics", "Listed 1 codex entry"}));

  // Where is Mara? is no phrase look-up (no prefix fits) but "where is" opens the entity
  // path; Who is Tom? names no entry and ends with the snapshot.
  EXPECT_TRUE(evidence(s.book, "Where is Mara?").first.starts_with("<tamsel_evidence>\nrequest_intent: continuity.character\n"));
  EXPECT_EQ(evidence(s.book, "Who is Tom?").first, golden_packet("snapshot"));
  auto ctx = VeyraActiveContext{};
  // A route that does not fit succeeds with an empty optional, which is different from an error;
  // value() would throw if the call had failed.
  EXPECT_EQ(answer_phrase_lookup(s.book.folder(), "Where is Mara?", ctx).value(), std::nullopt);
  EXPECT_EQ(answer_phrase_lookup(s.book.folder(), "Hello", ctx).value(), std::nullopt);
}

TEST(EvidencePackets, RewriteOfTheLastUserMessage) {
  SaltRoad s;
  // The last user message is not the last message: a tool answer follows it. Only index 2 may
  // change, and the others must come back equal, tool call and tool id included.
  std::vector<ChatInMessage> messages = {
      {"user", "first", {}, {}},
      {"assistant", "reply", {{"t1", "search_book", "{}"}}, {}},
      {"user", "[Context: currently reading chapter \"Storm\" (chapters/002-storm.md)]\n\nHello there", {}, {}},
      {"tool", "out", {}, std::string("t1")}};
  auto r = prepare_veyra_evidence(s.book.folder(), messages, std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->first.size(), 4u);
  EXPECT_EQ(r->first[0], messages[0]);
  EXPECT_EQ(r->first[1], messages[1]);
  EXPECT_EQ(r->first[3], messages[3]);
  // The bracketed context line and the blank line after it are gone from the request block,
  // leaving only what the user typed.
  EXPECT_EQ(r->first[2].content, golden_packet("snapshot") + "\n\n<user_request>\nHello there\n</user_request>");
  // An empty user message is still rewritten and gets the snapshot packet with an empty request
  // block.
  messages[2].content = "";
  auto empty = prepare_veyra_evidence(s.book.folder(), messages, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->first[2].content, golden_packet("snapshot") + "\n\n<user_request>\n\n</user_request>");

  // Without a user message there is nothing to attach a packet to, so the list comes back
  // unchanged with an empty trace.
  const std::vector<ChatInMessage> none = {{"assistant", "hi", {}, {}}};
  auto n = prepare_veyra_evidence(s.book.folder(), none, std::nullopt);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->first, none);
  EXPECT_TRUE(n->second.empty());

  // The active chapter's trace names the context's title, or "active chapter" when blank.
  VeyraActiveContext ctx;
  ctx.activeFile = "chapters/002-storm.md";
  ctx.activeTitle = "  ";
  EXPECT_EQ(evidence(s.book, "Summarize this chapter", ctx).second, (Trace{"Checked active chapter context"}));
  // The title goes into the trace untrimmed, hence the two spaces in the expected text; the
  // snapshot packet below shows it without the leading space.
  ctx.activeTitle = " Storm";
  EXPECT_EQ(evidence(s.book, "Summarize this chapter", ctx).second, (Trace{"Checked  Storm context"}));
  // A broad question takes the snapshot even with a chapter open.
  auto broad = evidence(s.book, "What is the project status?", ctx);
  EXPECT_TRUE(has_line(broad.first, "    active_chapter_title: Storm"));
  EXPECT_EQ(broad.second.back(), "Prepared broad project context");
}

TEST(EvidencePackets, ActiveChapter) {
  Book book({chapter("One", "c/1.md"), chapter("Two", "c/2.md", "Ike", "Ike waits."), chapter("Three", "c/3.md"),
             chapter("Four", "c/4.md")});
  // The chapters have 1000, 2000, 3000 and 4000 words, so the average is 10000 / 4 = 2500.
  for (int i = 1; i <= 4; ++i) book.put("c/" + std::to_string(i) + ".md", words(1000 * i));
  VeyraActiveContext ctx;
  ctx.activeFile = "c/3.md";
  // Two checks are needed before the packet may be read: the result can be an error, and a
  // successful one can hold no packet.
  auto third = build_active_chapter_evidence(book.folder(), ctx, "Why does this chapter drag?");
  ASSERT_TRUE(third && *third);
  const std::string& p = (*third)->packet;
  // The reading time is the one value not pinned, so the expected text stops before it and resumes
  // at the comparison. For the third chapter the difference is 3000 - 2500 = 500, and three of
  // four chapters are no longer than it, giving 75 percent.
  EXPECT_TRUE(p.starts_with("<tamsel_evidence>\nrequest_intent: analysis.current_chapter\nactive_chapter:\n  title: Three\n"
                            "  file: c/3.md\n  source: disk\nmetrics:\n  words: 3000\n  characters: 5999\n"
                            "  paragraphs: 1\n  estimated_reading_minutes: "))
      << p;
  EXPECT_NE(p.find("\nbook_comparison:\n  chapter_count: 4\n"
                            "  average_chapter_words: 2500\n  active_delta_from_average_words: 500\n"
                            "  active_word_percentile: 75\nneighbor_context:\n  previous:\n    title: Two\n"
                            "    file: c/2.md\n    words: 2000\n    paragraphs: 1\n    pov: Ike\n    synopsis: |\n"
                            "      Ike waits.\n  next:\n    title: Four\n"), std::string::npos)
      << p;
  EXPECT_TRUE(p.ends_with("contract:\n  Tamsel evidence is authoritative.\n  Use exact metrics from this packet when relevant.\n"
                          "  Do not say you lack access to this chapter while chapter_text is present.\n"
                          "  Diagnose the active chapter with concrete examples from chapter_text.\n"
                          "  Use book_comparison and neighbor_context for pacing/structure judgments.\n"
                          "  Separate evidence from inference and suggest specific fixes when useful.\n"
                          "  For claims outside this packet, use tools or mark them as inference.\n</tamsel_evidence>"));

  // The first chapter open from the editor, a selection of spaces, a plain request.
  ctx.activeFile = "c/1.md";
  // The trailing spaces add no word, so the chapter still counts 1000 words: 1000 - 2500 = -1500,
  // and it alone of the four is that short, giving 25 percent.
  ctx.activeText = words(1000) + "   ";
  ctx.selectionText = "   ";
  auto first = build_active_chapter_evidence(book.folder(), ctx, "Summarize this chapter");
  ASSERT_TRUE(first && *first);
  const std::string& q = (*first)->packet;
  EXPECT_TRUE(has_line(q, "request_intent: active_chapter_context"));
  EXPECT_TRUE(has_line(q, "  source: unsaved_editor_buffer"));
  EXPECT_TRUE(has_line(q, "  active_delta_from_average_words: -1500"));
  EXPECT_TRUE(has_line(q, "  active_word_percentile: 25"));
  EXPECT_TRUE(has_line(q, "  previous: null"));
  EXPECT_FALSE(has_line(q, "selection:"));
  // The diagnosing line belongs to the contract of analysis requests only. The question about
  // dragging had it; a plain summary must not.
  EXPECT_FALSE(has_line(q, "  Diagnose the active chapter with concrete examples from chapter_text."));

  // 15,000 characters are cut to 14,000 with the trailing space gone.
  ctx.activeText = std::string(13999, 'a') + " " + std::string(1000, 'b');
  // The spaces around the selection are trimmed, but that does not count as truncation.
  ctx.selectionText = " chosen ";
  auto cut = build_active_chapter_evidence(book.folder(), ctx, "Is the POV clear here?");
  ASSERT_TRUE(cut && *cut);
  EXPECT_TRUE(has_line((*cut)->packet, "request_intent: analysis.current_chapter"));
  // Having the contract follow directly shows that nothing of the second part, nor the space
  // before it, got into the text.
  EXPECT_NE((*cut)->packet.find("chapter_text:\n  truncated: true\n  text: |\n    " + std::string(13999, 'a') + "\ncontract:\n"),
            std::string::npos);
  EXPECT_NE((*cut)->packet.find("selection:\n  truncated: false\n  text: |\n    chosen\n"), std::string::npos);

  // A single chapter: count 1, delta 0, percentile 100, both neighbours null.
  Book one({chapter("Only", "only.md")});
  one.put("only.md", words(7));
  VeyraActiveContext only;
  only.activeFile = "only.md";
  auto single = build_active_chapter_evidence(one.folder(), only, "x");
  ASSERT_TRUE(single && *single);
  for (const char* l : {"  chapter_count: 1", "  average_chapter_words: 7", "  active_delta_from_average_words: 0",
                        "  active_word_percentile: 100", "  previous: null", "  next: null"})
    EXPECT_TRUE(has_line((*single)->packet, l)) << l;
  // No open chapter of the structure: nothing.
  only.activeFile = "elsewhere.md";
  EXPECT_EQ(build_active_chapter_evidence(one.folder(), only, "x").value(), std::nullopt);
}

TEST(EvidencePackets, SnapshotEdges) {
  std::vector<StructureNode> nodes;
  // One chapter more than the outline lists, so that index 60 is the last one shown and one is
  // reported as omitted.
  for (int i = 1; i <= 61; ++i) nodes.push_back(chapter("C" + std::to_string(i), "c/" + std::to_string(i) + ".md"));
  Book book(std::move(nodes));
  for (int i = 1; i <= 61; ++i) book.put("c/" + std::to_string(i) + ".md", "w\n");
  VeyraActiveContext ctx;
  // Without a file the active chapter is found by its title, ignoring case. It is the omitted
  // chapter, which shows that the look-up covers the whole book and not only the listed part.
  ctx.activeTitle = "c61";
  // Unsaved text needs a file to belong to, so the source below must be the disk.
  ctx.activeText = "not used without a file";
  ctx.selectionText = " one two three ";
  auto s = build_workspace_snapshot(book.folder(), ctx, "hi");
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_TRUE(has_line(s->packet, "    active_chapter_index: 61"));
  EXPECT_TRUE(has_line(s->packet, "    active_text_source: disk"));
  EXPECT_TRUE(has_line(s->packet, "    selection_words: 3"));
  EXPECT_TRUE(has_line(s->packet, "    - index: 60"));
  EXPECT_FALSE(has_line(s->packet, "    - index: 61"));
  EXPECT_TRUE(has_line(s->packet, "    omitted_chapters: 1"));
  EXPECT_TRUE(has_line(s->packet, "  entries: []"));
  // All 61 chapters are measured although 60 are listed, and an empty codex adds no step of its
  // own.
  EXPECT_EQ(s->trace, (Trace{"Loaded project memory for Salt Road", "Checked 61 chapter metrics"}));
  // The active chapter packet is not built from a title alone.
  EXPECT_EQ(build_active_chapter_evidence(book.folder(), ctx, "hi").value(), std::nullopt);

  // An open chapter from the editor is marked in the outline and the trace.
  SaltRoad r;
  VeyraActiveContext open;
  open.activeFile = "chapters/002-storm.md";
  // Three words against ten in the file on disk, so the expected count proves that the editor's
  // text was measured.
  open.activeText = "Fresh words here.";
  auto e = build_workspace_snapshot(r.book.folder(), open, "What is this book about?");
  ASSERT_TRUE(e);
  EXPECT_NE(e->packet.find("      words: 3\n      paragraphs: 1\n      source: unsaved_editor_buffer\n"), std::string::npos);
  // The order is part of the check: loading steps come first, then the note on unsaved text, and
  // last the step for a broad question.
  EXPECT_EQ(e->trace, (Trace{"Loaded project memory for Salt Road", "Checked 2 chapter metrics", "Listed 1 codex entry",
                             "Used unsaved editor text for the active chapter", "Prepared broad project context"}));
}

TEST(EvidencePackets, AnalysisEdges) {
  // Seven chapters without parts: the first three are the inferred act one.
  std::vector<StructureNode> nodes;
  for (int i = 1; i <= 7; ++i) nodes.push_back(chapter("C" + std::to_string(i), "c/" + std::to_string(i) + ".md"));
  Book seven(std::move(nodes));
  // "goal" is one of the search terms for motivation, so one line per chapter gives three excerpts
  // from the three chapters in scope.
  for (int i = 1; i <= 7; ++i) seven.put("c/" + std::to_string(i) + ".md", "The goal.\n");
  const VeyraActiveContext none;
  auto inferred = prepare_analysis_answer(seven.folder(), "Is the motivation clear by the end of act one?", none);
  ASSERT_TRUE(inferred && *inferred);
  EXPECT_TRUE(has_line((*inferred)->packet, "    label: first third of the book (inferred Act One)"));
  EXPECT_TRUE(has_line((*inferred)->packet, "    inferred: true"));
  EXPECT_TRUE(has_line((*inferred)->packet, "      - index: 3"));
  EXPECT_FALSE(has_line((*inferred)->packet, "      - index: 4"));
  // The codex is empty, so no subject can be resolved, yet the analysis still runs on the fixed
  // terms alone.
  EXPECT_TRUE(has_line((*inferred)->packet, "  label: null"));
  EXPECT_TRUE(has_line((*inferred)->packet, "  codex_entry: null"));
  EXPECT_EQ((*inferred)->trace, (Trace{"Planned motivation clarity check",
                                       "Scoped to first third of the book (inferred Act One)", "Read 3 focused excerpts"}));

  Book two({chapter("A", "a.md"), chapter("B", "b.md")});
  two.put("a.md", "x\n");
  two.put("b.md", "y\n");
  // Two chapters give an act one of a single chapter and seven give three, as a third rounded up
  // does: 2 / 3 becomes 1 and 7 / 3 becomes 3.
  auto small = prepare_analysis_answer(two.folder(), "Is the motivation clear by the end of act one?", none);
  ASSERT_TRUE(small && *small);
  EXPECT_TRUE(has_line((*small)->packet, "      - index: 1"));
  EXPECT_FALSE(has_line((*small)->packet, "      - index: 2"));
  // When no term is found, the last step tells what was searched instead of how many excerpts were
  // read.
  EXPECT_EQ((*small)->trace.back(), "Searched 1 chapter for focus terms");
  EXPECT_TRUE(has_line((*small)->packet, "  excerpts: []"));
  EXPECT_TRUE(has_line((*small)->packet, "  excerpts_returned: 0"));

  // Not analysis questions.
  for (const char* q : {"Why is the motivation clear?", "Why does this chapter drag?"})
    EXPECT_EQ(prepare_analysis_answer(two.folder(), q, none).value(), std::nullopt) << q;
  EXPECT_TRUE(has_line(prepare_analysis_answer(two.folder(), "What setups are unresolved?", none).value()->packet,
                       "request_intent: continuity.setup_payoff"));

  // Two antagonists: both listed, no codex entry, the ambiguity contract.
  two.add(entry("char-a", "Vane", {}, {"antagonist"}), "a");
  two.add(entry("char-b", "Rook", {}, {"Antagonist", "rival"}), "b");
  auto amb = prepare_analysis_answer(two.folder(), "Is the antagonist's motivation clear by the end?", none);
  ASSERT_TRUE(amb && *amb);
  const std::string& a = (*amb)->packet;
  EXPECT_NE(a.find("subject_resolution:\n  label: antagonist\n  matched_name: antagonist\n  ambiguity:\n"
                   "    - id: char-b\n      name: Rook\n      tags: Antagonist, rival\n"
                   "    - id: char-a\n      name: Vane\n      tags: antagonist\nevidence_gathered:\n"
                   "  search_terms: because, goal, motivation, motive, needs, wants\n"),
            std::string::npos)
      << a;
  // The request for clarification has to open the contract, ahead of the usual statement about the
  // evidence.
  EXPECT_NE(a.find("contract:\n  Ask one specific clarification naming the possible subjects.\n"
                   "  Do not proceed as if one subject was certain.\n  Tamsel evidence is authoritative.\n"),
            std::string::npos);
  // Index 2 comes after the planning step and the scope step.
  EXPECT_EQ((*amb)->trace[2], "Found 2 possible subjects");
  // One antagonist becomes the subject, matched by its role.
  Book solo({chapter("A", "a.md")});
  solo.put("a.md", "x\n");
  solo.add(entry("char-a", "Vane", {}, {"antagonist"}), "Cold.");
  auto one = prepare_analysis_answer(solo.folder(), "Is the antagonist's motivation clear by the end?", none);
  ASSERT_TRUE(one && *one);
  // The label is the entry's own name, while matched_name keeps the word from the request that led
  // to it.
  EXPECT_NE((*one)->packet.find("  label: Vane\n  matched_name: antagonist\n  codex_entry:\n    id: char-a\n"), std::string::npos);

  // Focus terms of the red door and the wedding; storm imagery in the open chapter.
  auto door = prepare_analysis_answer(two.folder(), "Do I repeat the red door motif too much?", none);
  ASSERT_TRUE(door && *door);
  EXPECT_TRUE(has_line((*door)->packet, "  search_terms: the red door motif too much"));
  auto wedding = prepare_analysis_answer(two.folder(), "Does the timeline contradict itself around the wedding in the book?", none);
  ASSERT_TRUE(wedding && *wedding);
  // The phrase found after "around", with "in the book" cut off, joins the fixed timeline terms,
  // and the list is sorted alphabetically.
  EXPECT_TRUE(has_line((*wedding)->packet, "  search_terms: date, day, morning, night, storm, the wedding"));
  VeyraActiveContext open;
  open.activeFile = "b.md";
  // The file on disk holds only "y", so the single excerpt, found through "rain", can come only
  // from the editor's text.
  open.activeText = "Rain falls.\n";
  auto storm = prepare_analysis_answer(two.folder(), "Do I overuse storm imagery in this chapter?", open);
  ASSERT_TRUE(storm && *storm);
  EXPECT_TRUE(has_line((*storm)->packet, "    label: B"));
  EXPECT_TRUE(has_line((*storm)->packet, "        source: unsaved_editor_buffer"));
  EXPECT_TRUE(has_line((*storm)->packet, "  search_terms: cloud, fog, rain, storm, thunder, weather, wind"));
  EXPECT_EQ((*storm)->trace, (Trace{"Planned motif overuse check", "Scoped to B", "Read 1 focused excerpt"}));

  // 19 matching lines give 18 excerpts.
  Book many({chapter("A", "a.md")});
  std::string lines;
  for (int i = 0; i < 19; ++i) lines += "the promise\n";
  many.put("a.md", lines);
  auto capped = prepare_analysis_answer(many.folder(), "Which promises are unresolved?", none);
  ASSERT_TRUE(capped && *capped);
  EXPECT_TRUE(has_line((*capped)->packet, "  excerpts_returned: 18"));
  EXPECT_TRUE(has_line((*capped)->packet, "    - id: excerpt_18"));
  EXPECT_EQ((*capped)->trace.back(), "Read 18 focused excerpts");
}

TEST(EvidencePackets, EntityAndPhraseEdges) {
  Book book({chapter("A", "a.md"), chapter("B", "b.md")});
  // Both the name and its alias stand on each of the 30 lines, far more than the limit of 12
  // mentions.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "Ann Lee and Ann.\n";
  book.put("a.md", thirty);
  book.put("b.md", "Ann alone.\n");
  // 4999 letters, two spaces and "yz" make 5003 characters. A cut at 5000 leaves the letters and
  // one space, which is trimmed, so the expected line holds the letters alone.
  book.add(entry("char-ann", "Ann", {"Ann Lee"}), std::string(4999, 'x') + "  yz");
  auto capped = build_entity_evidence(book.folder(), "Is Ann's arc clear?", VeyraActiveContext{});
  ASSERT_TRUE(capped && *capped);
  const std::string& c = (*capped)->packet;
  EXPECT_TRUE(has_line(c, "  hits_returned: 12"));
  EXPECT_TRUE(has_line(c, "  aliases_searched: Ann Lee, Ann"));
  EXPECT_TRUE(has_line(c, "  truncated: true"));
  EXPECT_TRUE(has_line(c, "    " + std::string(4999, 'x')));
  EXPECT_EQ(c.find("file: b.md"), std::string::npos);
  EXPECT_EQ(c.find("line: 13"), std::string::npos);

  // No mention anywhere, no aliases or tags.
  Book quiet({chapter("A", "a.md"), chapter("B", "b.md")});
  quiet.put("a.md", "x\n");
  quiet.put("b.md", "y\n");
  // The entry's kind decides the intent, here continuity.lore. With no aliases, tags or body, the
  // packet leaves out the alias and tag lines and has nothing under "body".
  quiet.add(entry("lore-salt", "Salt Oath", {}, {}, CodexKind::Lore), "");
  auto none = build_entity_evidence(quiet.folder(), "What is the Salt Oath?", VeyraActiveContext{});
  ASSERT_TRUE(none && *none);
  EXPECT_NE((*none)->packet.find("request_intent: continuity.lore\nresolved_entity:\n  id: lore-salt\n  kind: lore\n"
                                 "  name: Salt Oath\n  matched_name: Salt Oath\ncodex_entry:\n  truncated: false\n"
                                 "  body: |\nmanuscript_mentions:\n  aliases_searched: Salt Oath\n  hits_returned: 0\n"
                                 "  hits: []\ncontract:\n"),
            std::string::npos)
      << (*none)->packet;
  // Without a hit the second step reports the search itself and the number of chapters covered.
  EXPECT_EQ((*none)->trace, (Trace{"Read Salt Oath codex entry", "Searched 2 chapters for aliases"}));

  // Phrase look-up: ten hits of twelve, quotes, a look-up word with its one-word phrase.
  Book lines({chapter("A", "a.md"), chapter("B", "b.md")});
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "    the drowned bell\n";
  lines.put("a.md", twelve);
  lines.put("b.md", "drowned bell\n");
  auto ten = answer_phrase_lookup(lines.folder(), "Quote the passage around “the drowned bell”", VeyraActiveContext{});
  ASSERT_TRUE(ten && *ten);
  EXPECT_TRUE(has_line((*ten)->packet, "request_intent: quote.phrase"));
  EXPECT_TRUE(has_line((*ten)->packet, "total_hits_returned: 10"));
  // The first chapter alone supplies more hits than are returned, but both chapters are still
  // counted as checked.
  EXPECT_TRUE(has_line((*ten)->packet, "  chapters_checked: 2"));
  EXPECT_TRUE(has_line((*ten)->packet, "    column: 9"));
  EXPECT_EQ((*ten)->trace, (Trace{"Searched 2 chapters for \"the drowned bell\"", "Read 10 excerpts"}));
  auto it = answer_phrase_lookup(lines.folder(), "Can you find it?", VeyraActiveContext{});
  ASSERT_TRUE(it && *it);
  EXPECT_TRUE(has_line((*it)->packet, "search_query: it"));
  EXPECT_TRUE(has_line((*it)->packet, "hits: []"));
  // A look-up without hits still gives a packet with an empty list, and the trace has no step for
  // reading excerpts.
  EXPECT_EQ((*it)->trace, (Trace{"Searched 2 chapters for \"it\""}));
  // An 11-word quotation is dropped for the prefixes.
  auto long_quote = answer_phrase_lookup(
      lines.folder(), "Search for \"one two three four five six seven eight nine ten eleven\" and find bell",
      VeyraActiveContext{});
  ASSERT_TRUE(long_quote && *long_quote);
  EXPECT_TRUE(has_line((*long_quote)->packet, "search_query: bell"));
  // A phrase of one letter is too short to look up, so this route declines.
  EXPECT_EQ(answer_phrase_lookup(lines.folder(), "Find x", VeyraActiveContext{}).value(), std::nullopt);
}

TEST(EvidencePackets, UnreadableChapters) {
  SaltRoad s;
  // The structure still names the chapter, so it must stay in the outline with its cause instead
  // of failing the whole request.
  stdfs::remove(s.book.root() / "chapters/002-storm.md");
  auto [snapshot, trace] = evidence(s.book, "Hello there");
  // The text stops after "io: " because what follows depends on the system's own message.
  EXPECT_NE(snapshot.find("    - index: 2\n      title: Storm\n      file: chapters/002-storm.md\n      status: draft\n"
                          "      part_path: Act Two\n      words: 0\n      paragraphs: 0\n      source: unreadable\n"
                          "      read_error: io: "),
            std::string::npos)
      << snapshot;
  // Only the first chapter's 12 words count; the missing one adds zero.
  EXPECT_TRUE(has_line(snapshot, "  total_words: 12"));
  EXPECT_EQ(trace.back(), "Could not read 1 chapter file");

  auto [phrase, phrase_trace] = evidence(s.book, "Where did I mention the silver key in the book?");
  // The missing chapter is included in the number checked and named separately, so the reader can
  // tell that the search was incomplete.
  EXPECT_NE(phrase.find("  chapters_checked: 2\n  unreadable_chapters: chapters/002-storm.md\nhits:\n"), std::string::npos)
      << phrase;
  EXPECT_TRUE(has_line(phrase, "total_hits_returned: 1"));
  EXPECT_EQ(phrase_trace, (Trace{"Searched 2 chapters for \"the silver key\"", "Read 1 excerpt", "Could not read 1 chapter file"}));

  auto [entity, entity_trace] = evidence(s.book, "Is Mara's motivation clear?");
  EXPECT_NE(entity.find("  hits_returned: 1\n  unreadable_chapters: chapters/002-storm.md\n  hits:\n"), std::string::npos);
  EXPECT_EQ(entity_trace.back(), "Could not read 1 chapter file");

  // The open chapter is the unreadable one, and a neighbour of it.
  stdfs::remove(s.book.root() / "chapters/001-arrival.md");
  VeyraActiveContext ctx;
  ctx.activeFile = "chapters/002-storm.md";
  auto [active, active_trace] = evidence(s.book, "Summarize this chapter", ctx);
  EXPECT_NE(active.find("  file: chapters/002-storm.md\n  source: unreadable\n  read_error: io: "), std::string::npos) << active;
  EXPECT_NE(active.find("    words: 0\n    paragraphs: 0\n    source: unreadable\n    read_error: io: "), std::string::npos);
  // One missing file is the active chapter and the other its previous neighbour; both count in a
  // single closing step.
  EXPECT_EQ(active_trace, (Trace{"Checked active chapter context", "Could not read 2 chapter files"}));
  auto [snap2, _] = evidence(s.book, "What is the manuscript about?", ctx);
  EXPECT_NE(snap2.find("    active_text_source: unreadable\n    read_error: io: "), std::string::npos);

  // A chapter named outside the project counts as unreadable too.
  Book outside({});
  // This replaces the project.json the constructor wrote, so the path leading out of the folder
  // gets in as raw JSON without passing through write_project.
  outside.put("project.json", R"({"title":"Out","structure":[{"type":"chapter","title":"Out","file":"../out.md"}]})");
  auto o = build_workspace_snapshot(outside.folder(), VeyraActiveContext{}, "x");
  ASSERT_TRUE(o) << o.error().display();
  EXPECT_NE(o->packet.find("      source: unreadable\n      read_error: "), std::string::npos);

  // A chapter that is a link: its read error names it as the book does, never by where the
  // book lies on this machine.
  SaltRoad linked;
  // The regular file has to go first, because create_symlink fails when the name is already taken.
  stdfs::remove(linked.book.root() / "chapters/002-storm.md");
  stdfs::create_symlink("/etc/hostname", linked.book.root() / "chapters/002-storm.md");
  auto [linked_packet, linked_trace] = evidence(linked.book, "Hello there");
  EXPECT_NE(linked_packet.find("      read_error: invalid argument: path escapes project root: chapters/002-storm.md\n"),
            std::string::npos)
      << linked_packet;
  // Searches the complete packet, not just the error line, for the folder's real location.
  EXPECT_EQ(linked_packet.find(linked.book.root().string()), std::string::npos) << linked_packet;

  // A broken project.json still fails the preparation.
  s.book.put("project.json", "{broken");
  auto broken = prepare_veyra_evidence(s.book.folder(), ask("Hello"), std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().display().starts_with("json: ")) << broken.error().display();
}

}  // namespace
}  // namespace tamsel::assistant
