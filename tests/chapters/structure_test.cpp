/*
 * Pins how a tree of parts and chapters is searched, edited, copied, numbered and read from JSON.
 * The cases build a small NodeList in memory, run an operation on it and then inspect that same
 * list, because edits work in place. Chapters are looked up by file, and two search orders are in
 * play: rename, status and metadata edits go depth first, while insert and remove look at the top
 * level first.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace tamsel::chapters {
namespace {

using namespace testing;

// A part holding a.md, then a top-level a.md: the two search orders disagree on it.
NodeList twin_tree() {
  return {chapter("Intro", "intro.md"),
          part("One", {chapter("Inner", "a.md"), chapter("Other", "b.md")}),
          chapter("Outer", "a.md")};
}

// Both accessors go by position, so they hold only while the nodes ahead of them stay put. Once
// the level-order test has removed the outer a.md, index 2 is new.md and outer(t) would return
// that instead.
const ChapterNode& inner(const NodeList& t) { return t[1].part().children[0].chapter(); }
const ChapterNode& outer(const NodeList& t) { return t[2].chapter(); }

TEST(StructureOrder, DepthFirstFindsTheChapterInsideThePart) {
  NodeList t = twin_tree();
  ASSERT_TRUE(rename_chapter_node(t, "a.md", "Renamed"));
  EXPECT_EQ(inner(t).title, "Renamed");
  EXPECT_EQ(outer(t).title, "Outer");

  ASSERT_TRUE(set_chapter_node_status(t, "a.md", ChapterStatus::Final));
  EXPECT_EQ(inner(t).status, ChapterStatus::Final);
  EXPECT_EQ(outer(t).status, ChapterStatus::Draft);

  ChapterMetaPatch patch;
  patch.synopsis = "s";
  ASSERT_TRUE(apply_chapter_meta_patch(t, "a.md", patch));
  EXPECT_EQ(inner(t).synopsis, "s");
  EXPECT_EQ(outer(t).synopsis, "");
}

TEST(StructureOrder, LevelOrderFindsTheTopLevelChapter) {
  NodeList t = twin_tree();
  // The match is the outer a.md at index 2, so the new node lands at index 3. A depth-first match
  // would have left three top-level nodes and put a third child into the part.
  ASSERT_TRUE(insert_node_after(t, chapter("New", "new.md"), "a.md"));
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[3].chapter().file, "new.md");
  EXPECT_EQ(t[1].part().children.size(), 2u);

  // Takes out index 2, which moves new.md down from 3 to 2; the a.md inside the part must survive.
  ASSERT_TRUE(remove_chapter_node(t, "a.md"));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2].chapter().file, "new.md");
  EXPECT_EQ(inner(t).title, "Inner");
}

TEST(StructureOrder, MissAndPartEdges) {
  NodeList t = {part("P", {chapter("Only", "only.md")}), chapter("Top", "top.md")};
  // One copy taken up front lets a single comparison show that none of the refused calls below
  // changed the tree.
  NodeList before = t;
  EXPECT_FALSE(rename_chapter_node(t, "nope.md", "x"));
  EXPECT_FALSE(set_chapter_node_status(t, "nope.md", ChapterStatus::Final));
  EXPECT_FALSE(remove_chapter_node(t, "nope.md"));
  EXPECT_FALSE(insert_node_after(t, chapter("N", "n.md"), "nope.md"));
  // A part's title is not a chapter file; comparison is exact.
  EXPECT_FALSE(insert_node_after(t, chapter("N", "n.md"), "P"));
  EXPECT_FALSE(remove_chapter_node(t, "Only.md"));
  EXPECT_FALSE(remove_chapter_node(t, " only.md"));
  EXPECT_EQ(t, before);

  // Inserting after the last chapter of a part appends inside the part.
  ASSERT_TRUE(insert_node_after(t, chapter("N", "n.md"), "only.md"));
  ASSERT_EQ(t[0].part().children.size(), 2u);
  EXPECT_EQ(t[0].part().children[1].chapter().file, "n.md");

  // Removing every chapter of a part leaves the part, empty.
  ASSERT_TRUE(remove_chapter_node(t, "only.md"));
  ASSERT_TRUE(remove_chapter_node(t, "n.md"));
  ASSERT_EQ(t.size(), 2u);
  ASSERT_TRUE(t[0].is_part());
  EXPECT_TRUE(t[0].part().children.empty());
}

TEST(StructureOrder, CloneIsDeep) {
  StructureNode p = part("P", {chapter("A", "a.md")});
  StructureNode c = clone_structure_node(p);
  // The original is changed after cloning; if the two shared children, the copy would show the new
  // title too.
  p.part().children[0].chapter().title = "changed";
  EXPECT_EQ(c.part().children[0].chapter().title, "A");
}

// A file counts only if its name starts with digits, optionally after one plus sign, followed
// directly by a hyphen. Hence 007.md and 7a-x.md give nothing. A number too big for uint32_t is
// skipped rather than clamped, so 4294967296 next to 3 yields 3.
TEST(MaxChapterNumber, Cases) {
  struct Case {
    std::vector<std::string> files;
    uint32_t expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{"chapters/007-the-storm.md"}, 7},
      {{"chapters/intro.md", "chapters/007.md"}, 0},
      {{"chapters/12-x.md"}, 12},
      {{"chapters/+7-x.md"}, 7},
      {{"chapters/+-x.md", "chapters/-x.md", "chapters/++7-x.md", "chapters/7a-x.md"}, 0},
      {{"chapters/1000-x.md", "chapters/999-y.md"}, 1000},
      {{"chapters/4294967295-x.md"}, 4294967295u},
      {{"chapters/4294967296-x.md", "chapters/3-x.md"}, 3},
      {{"chapters/000000000000005-x.md"}, 5},
      {{"a\\b\\9-x.md"}, 9},
      {{"9-top.md"}, 9},
      {{"chapters/8-x/notes.md"}, 0},  // only the file name counts
  };
  for (const auto& c : cases) {
    NodeList t;
    for (const auto& f : c.files) t.push_back(chapter("t", f));
    EXPECT_EQ(max_chapter_number(t), c.expected) << ::testing::PrintToString(c.files);
  }
  // The highest number sits inside the part, so a scan of the top level alone would return 1
  // instead of 10.
  NodeList tree = {chapter("a", "chapters/001-a.md"),
                   part("P", {chapter("b", "chapters/010-b.md")}), chapter("n", "notes.md")};
  EXPECT_EQ(max_chapter_number(tree), 10u);
}

// The number is the highest in the tree plus one, padded to at least three digits: 41 gives 042
// and 999 gives 1000. In the slug, bytes outside ASCII letters and digits act as separators, and a
// title that leaves nothing falls back to "chapter".
TEST(NewChapterFile, NumberAndSlug) {
  struct Case {
    std::string highest;  // file of the only chapter, empty for none
    std::string title;
    std::string expected;
  };
  const Case cases[] = {
      {"", "The Storm", "chapters/001-the-storm.md"},
      {"chapters/041-x.md", "Chapter 2: Ashes!", "chapters/042-chapter-2-ashes.md"},
      {"chapters/999-x.md", "x", "chapters/1000-x.md"},
      {"chapters/1000-x.md", "x", "chapters/1001-x.md"},
      {"chapters/4294967295-x.md", "x", "chapters/000-x.md"},
      {"", "  --\xc3\x9cnder Zero", "chapters/001-nder-zero.md"},
      {"", "???", "chapters/001-chapter.md"},
      {"", "", "chapters/001-chapter.md"},
      {"", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "chapters/001-chapter.md"},
      {"", "End. ", "chapters/001-end.md"},
  };
  for (const auto& c : cases) {
    NodeList t;
    if (!c.highest.empty()) t.push_back(chapter("t", c.highest));
    EXPECT_EQ(new_chapter_file(t, c.title), c.expected) << c.title;
  }
}

// Key order is free and unknown keys such as x are ignored. The rejected inputs cover a root that
// is not an array, a missing or unknown type, a chapter without a file and a part without
// children.
TEST(ParseStructure, ReaderRules) {
  auto ok = parse_structure(parse(
      R"([{"type":"part","title":"P","children":[{"type":"chapter","title":"A","file":"a.md","x":1}]},
          {"title":"B","type":"chapter","file":"b.md","status":"final","tension":3}])"));
  ASSERT_TRUE(ok) << ok.error().to_string();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].part().children[0].chapter().file, "a.md");
  EXPECT_EQ((*ok)[1].chapter().status, ChapterStatus::Final);
  EXPECT_EQ((*ok)[1].chapter().tension, std::optional<uint8_t>(3));

  const char* bad[] = {
      R"({"type":"chapter","title":"A","file":"a.md"})",
      R"([{"title":"A","file":"a.md"}])",
      R"([{"type":"scene","title":"A","file":"a.md"}])",
      R"([{"type":"chapter","title":"A"}])",
      R"([{"type":"part","title":"P"}])",
  };
  for (const char* b : bad) EXPECT_FALSE(parse_structure(parse(b))) << b;
}

}  // namespace
}  // namespace tamsel::chapters
