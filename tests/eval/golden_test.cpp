/*
 * Checks the loading of a golden set: choosing the folder, finding the chapter files in it,
 * pairing each with its labels file and parsing those labels. The fixture tests fill a fresh
 * folder and then run the loader on it. A chapter without a labels file is skipped with a line on
 * the error stream, while a missing folder, bad labels, bad text or a set with nothing labelled
 * ends the load with an error text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "eval/eval.h"
#include "eval/temp_dir.h"

namespace tamsel::eval {
namespace {

namespace fs = std::filesystem;

class GoldenDir : public ::tamsel::eval::testing::TempDirTest {
 protected:
  // Keeps just the last path component, in the order found, so the expected lists do not depend on
  // where the temporary folder lies.
  std::vector<std::string> names() {
    auto paths = golden_chapter_files(dir_);
    EXPECT_TRUE(paths.has_value());
    std::vector<std::string> out;
    for (const auto& p : *paths) out.push_back(p.filename().native());
    return out;
  }
};

TEST(ChapterName, ExtensionIsExactlyMd) {
  // Case matters, only the last extension counts, and something must stand before it, so ".md"
  // alone is refused while "ch01.part.md" is taken.
  struct Case {
    std::string name;
    bool taken;
  } cases[] = {{"ch01.md", true},      {"ch01.part.md", true}, {"X.MD", false},
               {".md", false},         {"ch01.md.bak", false}, {"md", false},
               {"ch01.mdx", false},    {"a..md", true},        {"ch01.Md", false}};
  for (const auto& c : cases) EXPECT_EQ(is_chapter_name(c.name), c.taken) << c.name;
}

TEST_F(GoldenDir, DiscoverySortsByBytesAndTakesDirectories) {
  for (auto n : {"b.md", "a.md", "A.md", "ch10.md", "ch2.md", "X.MD", ".md", "c.md.bak", "n.txt"})
    write(n, "x");
  fs::create_directory(dir_ / "d.md");
  // Byte order puts "A.md" before "a.md", and "ch10.md" before "ch2.md" because '1' sorts below
  // '2'. The folder "d.md" is listed too, since the name alone decides at this step.
  EXPECT_EQ(names(), (std::vector<std::string>{"A.md", "a.md", "b.md", "ch10.md", "ch2.md", "d.md"}));
}

TEST_F(GoldenDir, MissingDirectoryIsFatal) {
  std::ostringstream err;
  auto r = load_golden_set(dir_ / "nope", err);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot read golden dir " + (dir_ / "nope").string() +
                           ": No such file or directory");
}

TEST_F(GoldenDir, ChaptersWithoutLabelsAreSkipped) {
  write("a.md", "Alpha");
  write("b.md", "Beta");
  write("b.labels.json", R"({"title": "Bee"})");
  std::ostringstream err;
  auto r = load_golden_set(dir_, err);
  ASSERT_TRUE(r) << r.error();
  // The skipped chapter sorts first, so this also shows that a skip does not stop the walk.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].name, "b.md");
  EXPECT_EQ((*r)[0].text, "Beta");
  EXPECT_EQ((*r)[0].labels.title, "Bee");
  EXPECT_EQ(err.str(), "skipping " + (dir_ / "a.md").string() + " \u2014 no " +
                           (dir_ / "a.labels.json").string() + "\n");
}

TEST_F(GoldenDir, NothingLabelledIsFatal) {
  std::ostringstream err;
  auto empty = load_golden_set(dir_, err);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "no labeled chapters found in " + dir_.string());
  write("a.md", "x");
  // A folder whose only chapter was skipped gives the same error as an empty one.
  auto unlabelled = load_golden_set(dir_, err);
  ASSERT_FALSE(unlabelled);
  EXPECT_EQ(unlabelled.error(), "no labeled chapters found in " + dir_.string());
}

TEST_F(GoldenDir, NonUtf8NameShownWithReplacementCharacter) {
  // The byte 0xFF cannot occur in UTF-8. Both files are still found and paired by their raw names;
  // the replacement character appears just in the name that is shown.
  write("c\xff.md", "text");
  write("c\xff.labels.json", R"(["T"])");
  std::ostringstream err;
  auto r = load_golden_set(dir_, err);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].name, "c\uFFFD.md");
}

TEST_F(GoldenDir, BadLabelsAndBadTextAreFatal) {
  write("a.md", "x");
  write("a.labels.json", "[]");
  std::ostringstream err;
  auto r = load_golden_set(dir_, err);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("bad labels in " + (dir_ / "a.labels.json").string() + ": "))
      << r.error();
  EXPECT_NE(r.error().find("struct Labels with 4 elements"), std::string::npos) << r.error();

  // With good labels in place the load gets as far as the text, so the next error must come from
  // a.md.
  write("a.labels.json", R"({"title": "T"})");
  write("a.md", "bad \xff text");
  auto bad_text = load_golden_set(dir_, err);
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error(), "stream did not contain valid UTF-8");
}

// Labels come as an object or as an array in the order title, characters, places, threads. The
// title is required, the lists default to empty, and an unknown object key such as "extra" is
// ignored.
TEST(Labels, Forms) {
  auto title_only = parse_labels(R"({"title": "T"})");
  ASSERT_TRUE(title_only);
  EXPECT_EQ(title_only->title, "T");
  EXPECT_TRUE(title_only->characters.empty() && title_only->places.empty() &&
              title_only->threads.empty());

  auto array_title = parse_labels(R"(["T"])");
  ASSERT_TRUE(array_title);
  EXPECT_EQ(array_title->title, "T");
  EXPECT_TRUE(array_title->characters.empty());

  auto full = parse_labels(
      R"({"places": [["Mill"]], "extra": 1, "title": "T", "characters": [["Sam Cooper", "Sam"]], "threads": [["Debt"]]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->characters, (std::vector<std::vector<std::string>>{{"Sam Cooper", "Sam"}}));
  EXPECT_EQ(full->places, (std::vector<std::vector<std::string>>{{"Mill"}}));

  auto array_full = parse_labels(R"(["T", [["A"]], [["P"]], [["Th"]]])");
  ASSERT_TRUE(array_full);
  EXPECT_EQ(array_full->threads, (std::vector<std::vector<std::string>>{{"Th"}}));

  // The needle is the part of the message that must survive a rewording. The cases refuse a
  // missing title, a fifth element, a repeated field, a byte order mark and a flat list where
  // lists of aliases belong.
  struct Bad {
    std::string text;
    std::string needle;
  } bad[] = {
      {"[]", "struct Labels with 4 elements"},
      {R"(["T", [], [], [], []])", "line 1"},
      {R"({"characters": []})", "title"},
      {R"({"title": "T", "places": [], "places": []})", "places"},
      {"\xEF\xBB\xBF{\"title\": \"T\"}", "line 1"},
      {R"({"title": "T", "characters": ["Sam"]})", "line 1"},
  };
  for (const auto& b : bad) {
    auto r = parse_labels(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().find(b.needle), std::string::npos) << b.text << " -> " << r.error();
  }
}

TEST(GoldenDirChoice, ArgumentOrBuildTimeDefault) {
  char prog[] = "assayer", arg[] = "/tmp/g", extra[] = "x";
  char* with[] = {prog, arg, extra};
  // The first argument after the program name is the folder, and the one after that is ignored.
  EXPECT_EQ(golden_dir(3, with), fs::path("/tmp/g"));
  char* without[] = {prog};
  EXPECT_EQ(golden_dir(1, without), fs::path(TAMSEL_SOURCE_DIR "/eval/golden"));
  EXPECT_TRUE(golden_dir(1, without).is_absolute());
}

}  // namespace
}  // namespace tamsel::eval
