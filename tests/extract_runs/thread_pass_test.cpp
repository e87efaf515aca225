// Chapter listing and reading, the digest cache, thread names, outlines and the
// suggestion filter and store, on real project folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "codex/codex.h"
#include "core/json.h"
#include "extract_runs/thread_pass.h"
#include "support/file_bytes.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"

using namespace tamsel;
using namespace tamsel::extract_runs;
using project::StructureNode;
using tamsel::testing::TempDir;

namespace {

using tamsel::testing::get;
using tamsel::testing::put;

// The returned ChapterNode converts to a StructureNode. The defaults leave threads, synopsis and
// POV empty, so a test spells out just the fields it is about.
StructureNode chapter(std::string title, std::string file, std::vector<std::string> threads = {},
                      std::string synopsis = "", std::string pov = "") {
  project::ChapterNode c;
  c.title = std::move(title);
  c.file = std::move(file);
  c.threads = std::move(threads);
  c.synopsis = std::move(synopsis);
  c.pov = std::move(pov);
  return c;
}
StructureNode part(std::string title, std::vector<StructureNode> children) {
  project::PartNode p;
  p.title = std::move(title);
  p.children = std::move(children);
  return p;
}

// It returns void because ASSERT_TRUE needs that. A failed write ends this helper, not the calling
// test, which runs on.
void write_book(const std::filesystem::path& root, std::vector<StructureNode> structure,
                std::vector<project::ThreadDef> defs = {}) {
  project::Project p;
  p.title = "Book";
  p.structure = std::move(structure);
  p.threads = std::move(defs);
  ASSERT_TRUE(project::write_project(root, p));
}

TEST(ChapterListing, OrderAndSkips) {
  TempDir dir;
  auto root = dir.path();
  // Nine entries in reading order. The part checks that nested chapters come before the ones after
  // it, and chapters/a.md is named twice to show that repeats are kept.
  write_book(root, {part("P", {chapter("A", "chapters/a.md"), chapter("B", "chapters/b.md")}),
                    chapter("C", "chapters/c.md"), chapter("Blank", "chapters/blank.md"),
                    chapter("Missing", "chapters/missing.md"), chapter("Out", "../outside.md"),
                    chapter("Nbsp", "chapters/nbsp.md"), chapter("A again", "chapters/a.md"),
                    chapter("Fifo", "chapters/fifo.md")});
  put(root / "chapters/a.md", "  text  ");
  put(root / "chapters/b.md", "b");
  put(root / "chapters/c.md", "\n\nc\n");
  put(root / "chapters/blank.md", " \t\n\r\n\f ");
  // U+00A0 is white space in Unicode but not in ASCII. Listing and reading judge it differently:
  // the chapter stays in the list below, yet reading it fails.
  put(root / "chapters/nbsp.md", "\u00a0\u00a0");
  // This file sits beside the project folder, so the test removes it by hand further down. It has
  // text, so its absence from the list comes from its path and not from being empty.
  put(root / "../outside.md", "outside");
  // Opening a FIFO for reading blocks until a writer comes. Code that opened it without checking
  // the file type first would hang here.
  ASSERT_EQ(::mkfifo((root / "chapters/fifo.md").c_str(), 0600), 0);

  auto list = list_nonempty_chapters(tamsel::testing::book_folder(root));
  ASSERT_TRUE(list);
  std::vector<std::string> files;
  for (auto& r : *list) files.push_back(r.file);
  // Five of the nine entries remain. The blank, missing, outside and FIFO entries drop out without
  // failing the call, and chapters/a.md appears once per entry.
  EXPECT_EQ(files, (std::vector<std::string>{"chapters/a.md", "chapters/b.md", "chapters/c.md",
                                             "chapters/nbsp.md", "chapters/a.md"}));

  auto a = read_chapter_text(tamsel::testing::book_folder(root), {"chapters/a.md", "A"});
  ASSERT_TRUE(a);
  // The surrounding spaces come back untouched; white space matters for the emptiness check, not
  // for the text returned.
  EXPECT_EQ(a->text, "  text  ");
  EXPECT_FALSE(read_chapter_text(tamsel::testing::book_folder(root), {"chapters/nbsp.md", "Nbsp"}));  // Unicode white space only
  EXPECT_FALSE(read_chapter_text(tamsel::testing::book_folder(root), {"chapters/fifo.md", "Fifo"}));
  EXPECT_FALSE(read_chapter_text(tamsel::testing::book_folder(root), {"../outside.md", "Out"}));
  // The byte 0xFF never occurs in valid UTF-8, so the chapter is refused as a whole and not
  // repaired.
  put(root / "chapters/bad.md", "ok \xff");
  EXPECT_FALSE(read_chapter_text(tamsel::testing::book_folder(root), {"chapters/bad.md", "Bad"}));
  std::filesystem::remove(root / "../outside.md");

  // A project folder that does not exist is a failure, which a caller can tell apart from an empty
  // list.
  EXPECT_FALSE(tamsel::testing::in_book(root / "nope", [](const tamsel::fs::Folder& book) {
    return list_nonempty_chapters(book);
  }));
}

TEST(DigestCache, NamesHashesAndRules) {
  EXPECT_EQ(digest_file_name("chapters/001-chapter-one.md"), "chapters-001-chapter-one-md.json");
  // Different paths can share one cache name: both of these become "chapters-intro-md.json". The
  // name alone therefore does not identify a chapter.
  EXPECT_EQ(digest_file_name("chapters/Intro.md"), digest_file_name("chapters-intro.md"));
  // With no ASCII letter or digit left, the stem is empty; the separators are trimmed at both
  // ends. In the next case the same trimming turns "élan/ü" into "lan".
  EXPECT_EQ(digest_file_name("é/ü"), ".json");
  EXPECT_EQ(digest_file_name("élan/ü"), "lan.json");
  EXPECT_EQ(digest_file_name("a\\b c"), "a-b-c.json");

  TempDir dir;
  auto root = dir.path();
  extract::ChapterDigest d;
  d.file = "chapters/001-chapter-one.md";
  d.content_hash = extract::content_hash("text");
  d.synopsis = "S";
  d.entities = {"Anna"};
  d.candidate_threads = {{"heist", "n"}};
  store_chapter_digest(tamsel::testing::book_folder(root), d);
  auto path = root / ".tamsel/digests/chapters-001-chapter-one-md.json";
  std::string text = get(path);
  // The stored form is fixed byte for byte: key order, two-space indent, empty lists as [] on one
  // line, and no newline at the end.
  EXPECT_EQ(text,
            "{\n  \"file\": \"chapters/001-chapter-one.md\",\n  \"content_hash\": \"" + d.content_hash +
                "\",\n  \"synopsis\": \"S\",\n  \"entities\": [\n    \"Anna\"\n  ],\n  \"places\": [],\n"
                "  \"candidate_threads\": [\n    {\n      \"name\": \"heist\",\n      \"note\": \"n\"\n    }\n  ],\n"
                "  \"setups\": []\n}");
  auto back = load_chapter_digest(tamsel::testing::book_folder(root), d.file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);

  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // Unknown keys are ignored at both levels and "file" alone is enough. A wrong type, a repeated
  // key or text after the object makes the whole file unreadable, so no partly filled digest comes
  // out.
  for (const auto& c : std::vector<Case>{
           {"extra keys", R"({"file":"f","x":1,"candidate_threads":[{"name":"a","y":2}]})", true},
           {"missing optional", R"({"file":"f"})", true},
           {"no file", R"({"synopsis":"s"})", false},
           {"entities as text", R"({"file":"f","entities":"Anna"})", false},
           {"repeated key", R"({"file":"f","file":"g"})", false},
           {"trailing text", R"({"file":"f"} x)", false},
           {"thread as array", R"({"file":"f","candidate_threads":[["a","b"]]})", false}}) {
    EXPECT_EQ(parse_digest_file(c.text).has_value(), c.readable) << c.name;
  }
  put(path, R"({"file":"f","synopsis":"\u00e9"})");
  EXPECT_TRUE(load_chapter_digest(tamsel::testing::book_folder(root), d.file));
  put(path, "{\"file\":\"f\",\"synopsis\":\"\xff\"}");
  EXPECT_FALSE(load_chapter_digest(tamsel::testing::book_folder(root), d.file));
}

TEST(ThreadNames, UsedAndPerChapter) {
  TempDir dir;
  auto root = dir.path();
  project::ThreadDef def;
  def.name = "  the heist ";
  write_book(root, {chapter("A", "a.md", {"the heist", "Alpha", " ", "alpha"}),
                    part("P", {chapter("B", "b.md", {"beta "})}), chapter("A2", "a.md", {"other"})},
             {def});
  auto used = collect_used_thread_names(tamsel::testing::book_folder(root));
  ASSERT_TRUE(used);
  // Names are trimmed, blank ones dropped, and case kept apart, so "Alpha" and "alpha" both stay.
  // The set sorts by bytes, which puts the capital first. "other" comes from the second entry for
  // a.md.
  EXPECT_EQ(*used, (std::set<std::string>{"Alpha", "alpha", "beta", "other", "the heist"}));
  EXPECT_EQ(extract::threads_names_text(*used), "Alpha, alpha, beta, other, the heist");
  auto first = chapter_thread_names(tamsel::testing::book_folder(root), "a.md");
  ASSERT_TRUE(first);
  // Here the first entry for a.md decides, so "other" is absent. Unlike in the set of used names,
  // the blank thread stays, as an empty string.
  EXPECT_EQ(*first, (std::set<std::string>{"the heist", "Alpha", "", "alpha"}));
  EXPECT_TRUE(chapter_thread_names(tamsel::testing::book_folder(root), "zzz.md")->empty());
}

TEST(Outline, LinesAndCodexBlock) {
  std::vector<StructureNode> nodes{
      part("P", {chapter("One", "a.md", {"x", ""}, "  A   long\nsynopsis ", "  Mara "),
                 chapter("Two", "b.md", {}, "", "   ")}),
      chapter("Three", "c.md", {}, std::string(300, 's'))};
  std::vector<std::string> full, brief;
  uint64_t n = 0;
  threads_outline_lines(nodes, full, brief, n);
  EXPECT_EQ(n, 3u);
  // The empty second thread leaves "x, " with its trailing space. White space in the synopsis
  // shrinks to single spaces, and the POV is trimmed. The brief line is the same without the
  // synopsis.
  EXPECT_EQ(full[0], "Ch 01 \"One\" \u2014 POV: Mara \u2014 threads: x,  \u2014 A long synopsis");
  EXPECT_EQ(brief[0], "Ch 01 \"One\" \u2014 POV: Mara \u2014 threads: x, ");
  EXPECT_EQ(full[1], "Ch 02 \"Two\"");
  EXPECT_EQ(full[1], brief[1]);
  // Numbering runs on past the end of the part. The synopsis of 300 letters is cut to 180 here,
  // while build_outline_text below allows 220.
  EXPECT_EQ(full[2], "Ch 03 \"Three\" \u2014 " + std::string(180, 's'));

  DigestTable digests;
  extract::ChapterDigest only_arcs;
  // The thread without a name is left out although it has a note, so two arcs are listed for b.md.
  only_arcs.candidate_threads = {{"", "x"}, {"arc one", ""}, {"arc two", ""}};
  digests["b.md"] = only_arcs;
  extract::ChapterDigest empty;
  digests["a.md"] = empty;  // no digest summary: the chapter's own synopsis
  // Both lists and the counter belong to the caller, so they are emptied and set to zero before
  // the second call to number from 01 again.
  full.clear();
  brief.clear();
  n = 0;
  build_outline_text(nodes, digests, full, brief, n);
  EXPECT_EQ(full[0], "Ch 01 \"One\" \u2014 POV: Mara \u2014 threads: x,  \u2014 A long synopsis");
  EXPECT_EQ(full[1], "Ch 02 \"Two\" \u2014 [arcs: arc one, arc two]");
  EXPECT_EQ(full[2], "Ch 03 \"Three\" \u2014 " + std::string(220, 's'));

  TempDir dir;
  auto root = dir.path();
  write_book(root, {});
  EXPECT_EQ(codex_names_block(tamsel::testing::book_folder(root)), "");
  auto entry = [&](std::string id, codex::CodexKind kind, std::string name, std::vector<std::string> aliases) {
    codex::CodexEntry e;
    e.id = id;
    e.kind = kind;
    e.name = std::move(name);
    e.aliases = std::move(aliases);
    put(root / ".tamsel/codex" / (id + ".md"), codex::render_codex_entry(e, ""));
  };
  entry("note-n", codex::CodexKind::Note, "Ledger", {});
  entry("char-a", codex::CodexKind::Character, "Anna", {"Annie", "The \"A\""});
  entry("place-b", codex::CodexKind::Place, "Bay", {});
  // Groups follow the kind, not the order of creation: the note was written first and comes last.
  // Quotes inside an alias are not escaped.
  EXPECT_EQ(codex_names_block(tamsel::testing::book_folder(root)), "Characters: Anna (aka \"Annie\", \"The \"A\"\")\nPlaces: Bay\nNotes: Ledger");
  auto ctx = threads_outline(tamsel::testing::book_folder(root), 7);
  ASSERT_TRUE(ctx);
  // The structure is empty, so the 7 is the count passed in and not one taken from the project.
  EXPECT_EQ(ctx->total_chapters, 7u);
  EXPECT_EQ(ctx->outline_full, "");
}

// Confidence comes second here because the cases below mostly set just that; the braces put it
// last, where the struct has it.
extract::AiThreadItem item(std::string name, std::optional<float> c, std::string evidence = "",
                           std::string description = "") {
  return {std::move(name), std::move(evidence), std::move(description), c};
}

TEST(Suggestions, FilterOrderAndLimits) {
  std::vector<extract::AiThreadItem> items{
      item("weak", 0.549f),      item("weak", 0.55f),     item("carried", 0.9f),
      item("  ", 0.9f),          item("none", std::nullopt), item("nan", NAN),
      item("big", 1.7f, std::string(300, 'e'), std::string(250, 'd')),
      item("neg", -1.0f),        item("the   key", 0.8f), item("the key", 0.95f),
      item("The key", 0.7f),     item("fifth", 0.99f)};
  auto out = filter_thread_suggestions(items, {"carried"});
  // The threshold is 0.55, inclusive. The carried, blank, unrated, NaN and negative items drop
  // out. "fifth" would pass with 0.99 but comes after four kept items, so input order decides and
  // not confidence.
  ASSERT_EQ(out.size(), 4u);
  // The first "weak" at 0.549 was dropped, and it does not block the later one at 0.55: a name
  // counts as taken once an item with it is kept.
  EXPECT_EQ(out[0].name, "weak");
  EXPECT_EQ(out[0].confidence, 0.55f);
  EXPECT_EQ(out[1].name, "big");
  EXPECT_EQ(out[1].confidence, 1.0f);
  EXPECT_EQ(out[1].evidence.size(), 280u);
  EXPECT_EQ(out[1].description.size(), 200u);
  EXPECT_EQ(out[2].name, "the key");
  // "the   key" collapses to "the key" and is kept with 0.8. The later duplicate with 0.95 does
  // not raise it, while "The key" differs in case and stays separate.
  EXPECT_EQ(out[2].confidence, 0.8f);
  EXPECT_EQ(out[3].name, "The key");

  // The name has 84 characters. Cutting it near the space must not leave that space at the end, so
  // the 79 letters remain.
  std::string long_name = std::string(79, 'n') + " tail";
  auto cut = filter_thread_suggestions({item(long_name, 0.9f)}, {});
  EXPECT_EQ(cut[0].name, std::string(79, 'n'));
}

TEST(Suggestions, StoreReplacesFirstChapterOnly) {
  TempDir dir;
  auto root = dir.path();
  // Two entries share a.md, the first inside a part. The suggestions must land in that nested one
  // and leave the second empty.
  write_book(root, {part("P", {chapter("A", "a.md")}), chapter("A2", "a.md")});
  std::vector<project::ThreadSuggestion> s{{"heist", "e", "d", 0.7f}};
  ASSERT_TRUE(store_thread_suggestions(tamsel::testing::book_folder(root), "a.md", s));
  auto p = project::read_project(root);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->structure[0].part().children[0].chapter().thread_suggestions, s);
  EXPECT_TRUE(p->structure[1].chapter().thread_suggestions.empty());
  // The float 0.7f is widened to a double before it is written, so the file shows its nearest
  // value with 15 digits and not 0.7.
  EXPECT_NE(get(root / "project.json").find("\"confidence\": 0.699999988079071"), std::string::npos);

  std::string before = get(root / "project.json");
  auto missing = store_thread_suggestions(tamsel::testing::book_folder(root), "zzz.md", s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "chapter not found: zzz.md");
  // An unknown chapter leaves the project file unchanged to the byte.
  EXPECT_EQ(get(root / "project.json"), before);

  // Storing an empty list removes the key itself; no empty array is left behind.
  ASSERT_TRUE(store_thread_suggestions(tamsel::testing::book_folder(root), "a.md", {}));
  EXPECT_EQ(get(root / "project.json").find("thread_suggestions"), std::string::npos);
}

}  // namespace
