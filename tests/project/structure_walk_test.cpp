/*
 * Checks the walk over a book's tree of chapters and nested parts, and the chapter lookups that go
 * with it. The tests share one small tree and record what the callbacks see, so each expected list
 * is the exact order of calls. A part callback gets a function that walks its children, and so
 * decides whether, and between which steps, they are visited.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/structure_walk.h"

namespace tamsel::project {
namespace {

// The title is copied from file before file is moved from; the other order would leave the title
// unspecified.
StructureNode ch(std::string file) {
  ChapterNode c;
  c.title = file;
  c.file = std::move(file);
  return c;
}
StructureNode pt(std::string title, std::vector<StructureNode> children) {
  return PartNode{std::move(title), std::move(children)};
}

// a, P1 { b, P2 { c }, P3 {} }, d
std::vector<StructureNode> tree() {
  return {ch("a"), pt("P1", {ch("b"), pt("P2", {ch("c")}), pt("P3", {})}), ch("d")};
}

TEST(StructureWalk, ReadingOrderWithDepthAndTheWorkAroundEachPart) {
  const auto nodes = tree();
  std::vector<std::string> seen;
  // These callbacks return nothing, which lets the walk run to its end and return true. Depth
  // counts the enclosing parts: a is at 0, b inside P1 at 1, and c inside P2 at 2.
  const bool whole = walk_structure(
      nodes, [&](const ChapterNode& c, unsigned depth) { seen.push_back(c.file + "@" + std::to_string(depth)); },
      [&](const PartNode& p, unsigned depth, const auto& below) {
        seen.push_back("<" + p.title + "@" + std::to_string(depth));
        below();
        seen.push_back(p.title + ">");
      });
  EXPECT_TRUE(whole);
  EXPECT_EQ(seen, (std::vector<std::string>{"a@0", "<P1@0", "b@1", "<P2@1", "c@2", "P2>", "<P3@1", "P3>", "P1>",
                                            "d@0"}));
}

TEST(StructureWalk, APartNotEnteredIsPassedOver) {
  const auto nodes = tree();
  std::vector<std::string> files;
  walk_structure(
      nodes, [&](const ChapterNode& c, unsigned) { files.push_back(c.file); },
      [&](const PartNode& p, unsigned, const auto& below) {
        // Not calling below skips c but does not stop the walk: d still follows.
        if (p.title != "P2") below();
      });
  EXPECT_EQ(files, (std::vector<std::string>{"a", "b", "d"}));
}

// Returning false at c must keep the walk from P3 and d. The part callback returns nothing here,
// yet the stop still passes through P2 and P1 to the caller.
TEST(StructureWalk, AFalseStopsTheWholeWalkFromInsideAPart) {
  const auto nodes = tree();
  std::vector<std::string> files;
  std::vector<std::string> after_parts;
  const bool whole = walk_structure(
      nodes,
      [&](const ChapterNode& c, unsigned) {
        files.push_back(c.file);
        return c.file != "c";
      },
      [&](const PartNode& p, unsigned, const auto& below) {
        if (!below()) after_parts.push_back(p.title);
      });
  EXPECT_FALSE(whole);
  EXPECT_EQ(files, (std::vector<std::string>{"a", "b", "c"}));
  // Each part around the chapter that stopped it hears so, innermost first.
  EXPECT_EQ(after_parts, (std::vector<std::string>{"P2", "P1"}));
}

TEST(StructureWalk, ChaptersAndTheFirstOneFoundAreChangeable) {
  auto nodes = tree();
  std::vector<std::string> files;
  for_each_chapter(nodes, [&](const ChapterNode& c) { files.push_back(c.file); });
  EXPECT_EQ(files, (std::vector<std::string>{"a", "b", "c", "d"}));

  // The pointer leads into the tree itself, so the synopsis set through it is read back by way of
  // P1 and P2. It is null when no chapter matches.
  ChapterNode* c = find_chapter(nodes, "c");
  ASSERT_NE(c, nullptr);
  c->synopsis = "found";
  EXPECT_EQ(nodes[1].part().children[1].part().children[0].chapter().synopsis, "found");
  EXPECT_EQ(find_chapter(nodes, "none"), nullptr);
  const auto& same = nodes;
  // Called on a const tree, the search gives a const pointer. In reading order, d is the first
  // file name greater than "c".
  const ChapterNode* d = find_chapter_if(same, [](const ChapterNode& n) { return n.file > "c"; });
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->file, "d");
}

}  // namespace
}  // namespace tamsel::project
