// Assembly of the chapter list: wikilinks, scene marks and line ends, the filters, part
// headings, and the CompileOptions argument in both of its forms.
#include <gtest/gtest.h>

#include "core/json.h"
#include "export/export.h"
#include "export/helpers.h"

namespace tamsel::exporter {
namespace {

using project::ChapterStatus;
using testing::chapter;
using testing::part;
using testing::put;
using testing::TempDir;

// The text after the first bar wins over the target and is trimmed, so "[[a|b|c]]" gives "b|c" and
// a blank label gives nothing at all. A link that is empty, spans two lines or holds a single
// closing bracket inside stays as written.
TEST(Wikilinks, ReplacedByLabelOrTarget) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"See [[Mira]] and [[Mira Vale| Mira ]].", "See Mira and Mira."},
      {"[[target|   ]]", ""},
      {"[[ a ]]", "a"},
      {"[[a|b|c]]", "b|c"},
      {"[[]]", "[[]]"},
      {"[[a]b]]", "[[a]b]]"},
      {"[[split\nline]]", "[[split\nline]]"},
      {"[[a|b\nc]]", "[[a|b\nc]]"},
      {"x [[One]][[Two|2]] y", "x One2 y"},
      {"[[[x]]]", "[x]"},
      {"no links at all", "no links at all"},
      {"Zoë [[Ça va|ça]]", "Zoë ça"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_wikilinks(c.in), c.out) << c.in;
}

// Three stars make a scene mark, spaced or not, but two or four do not. Dashes work differently:
// five in a row count, while "- - -" stays as text. A carriage return is dropped only before a
// newline. A fence closes only on a run at least as long as its opening one, so "~~~" inside
// "~~~~" leaves it open and the dashes after it are kept.
TEST(CompileText, SceneMarksLineEndsAndTrim) {
  struct Case {
    std::string stored, expected;
  } cases[] = {
      {"Scene one.\n\n***\n\nScene two.", "Scene one.\n\n* * *\n\nScene two."},
      {"a\n- - -\nb", "a\n- - -\nb"},
      {"a\n-----\nb", "a\n* * *\nb"},
      {"a\n# # #\nb", "a\n* * *\nb"},
      {"a\n###\nb", "a\n* * *\nb"},
      {"# Heading\nx", "# Heading\nx"},
      {"a\n  *  * *\t\nb", "a\n* * *\nb"},
      {"a\n**\nb", "a\n**\nb"},
      {"a\n****\nb", "a\n****\nb"},
      {"a\n--\nb", "a\n--\nb"},
      {"one\r\ntwo\r\n\r\n---\r\n\r\nthree\r\n", "one\ntwo\n\n* * *\n\nthree"},
      {"lone\rcarriage", "lone\rcarriage"},
      {"  \n\n  padded  \n\n ", "padded"},
      {"x\n\u00a0*\u2003*\u00a0*\u00a0\ny", "x\n* * *\ny"},
      // The lines of fenced code stay as written.
      {"```yaml\n---\n***\n```\n---", "```yaml\n---\n***\n```\n* * *"},
      {"~~~~\r\n---\r\n~~~\r\n---\r\n~~~~\r\n***", "~~~~\n---\n~~~\n---\n~~~~\n* * *"},
  };
  TempDir dir;
  auto book = fs::Folder::open(dir.path());
  ASSERT_TRUE(book) << book.error().display();
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the text must be read afresh from the folder each
    // time.
    put(dir.path() / "chapters/c.md", c.stored);
    auto text = read_compile_text(*book, {"C", "chapters/c.md"});
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, c.expected) << c.stored;
  }
}

TEST(CompileText, PartsMissingAndUnresolvableFilesAreEmpty) {
  TempDir dir;
  // This file really exists beside the project folder, so the empty text expected for it below
  // must come from refusing the path and not from a missing file.
  put(dir.path() / "../outside-compile.md", "outside");
  auto book = fs::Folder::open(dir.path());
  ASSERT_TRUE(book) << book.error().display();
  // An entry without a file is a part heading. None of these four cases is an error, which is why
  // the results are read directly.
  EXPECT_EQ(*read_compile_text(*book, {"Part: A", std::nullopt}), "");
  EXPECT_EQ(*read_compile_text(*book, {"C", "chapters/missing.md"}), "");
  EXPECT_EQ(*read_compile_text(*book, {"C", "../outside-compile.md"}), "");
  EXPECT_EQ(*read_compile_text(*book, {"C", ""}), "");
  // The file lies outside the temporary folder, so removing that folder would leave it behind.
  std::filesystem::remove(dir.path() / "../outside-compile.md");
}

TEST(ExportTexts, InvalidUtf8IsAnIoError) {
  TempDir dir;
  put(dir.path() / "chapters/bad.md", "ok \xff\xfe bad");
  auto book = fs::Folder::open(dir.path());
  ASSERT_TRUE(book) << book.error().display();
  // Collecting does not look at the text, so the bad bytes first matter when the files are loaded.
  auto files = collect_export_chapters(*book, {chapter("Bad", "chapters/bad.md")});
  auto r = load_export_texts(*book, files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  EXPECT_TRUE(r.error().display().starts_with("io: ")) << r.error().display();
  // The reply names the chapter that stopped the export.
  EXPECT_EQ(r.error().display(), "io: chapters/bad.md: stream did not contain valid UTF-8");
  // The compile path takes its own list of titles and files but must report the same chapter in
  // the same words.
  auto c = load_compile_texts(*book, {{"Bad", "chapters/bad.md"}});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(c.error().display(), "io: chapters/bad.md: stream did not contain valid UTF-8");
}

TEST(ExportTexts, WalksPartsAndLeavesOutPathsOutsideTheProject) {
  TempDir dir;
  put(dir.path() / "chapters/a.md", "A [[x|y]]\r\n");
  auto book = fs::Folder::open(dir.path());
  ASSERT_TRUE(book) << book.error().display();
  // Parts are walked but give no entry of their own. Of the four chapters, the two with paths
  // outside the project drop out silently, while the missing file inside it is kept and later
  // loads as empty text.
  auto files = collect_export_chapters(
      *book, {part("P", {part("Q", {chapter("A", "chapters/a.md")})}),
                   chapter("Out", "../outside.md"), chapter("Abs", "/etc/passwd"),
                   chapter("Missing", "chapters/none.md")});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].title, "A");
  EXPECT_EQ(files[1].title, "Missing");
  auto texts = load_export_texts(*book, files);
  ASSERT_TRUE(texts);
  // Links are resolved here, but the line end stays "\r\n"; turning it into "\n" belongs to the
  // compile text.
  EXPECT_EQ(*texts, (std::vector<ExportChapter>{{"A", "A y\r\n"}, {"Missing", ""}}));
  EXPECT_TRUE(collect_export_chapters(*book, {part("Empty", {}), part("E2", {part("E3", {})})}).empty());
}

std::vector<std::string> titles(const std::vector<CompileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.title);
  return out;
}

TEST(Flatten, PartsStayOnlyAboveAKeptChapter) {
  using V = std::vector<std::string>;
  // The tree covers a part within a part, an empty part, a part with mixed statuses and a part
  // without a title, which still gets the heading "Part: ".
  const std::vector<project::StructureNode> tree = {
      chapter("one", "c/1.md", ChapterStatus::Final),
      part("A", {part("B", {chapter("c", "c/c.md", ChapterStatus::Draft)})}),
      part("Empty", {}),
      part("D", {chapter("d1", "c/d1.md", ChapterStatus::Revised),
                 chapter("d2", "c/d2.md", ChapterStatus::Final)}),
      part("", {chapter("e", "c/e.md", ChapterStatus::Final)}),
  };
  using Statuses = std::optional<std::vector<ChapterStatus>>;
  // The last path belongs to no chapter in the tree and must add nothing to the result.
  std::set<std::string> coll = {"c/d1.md", "c/e.md", "c/not-a-chapter.md"};
  // A missing status list and an empty one both mean no filter on status, and a null set means no
  // filter on files. When both are given, a chapter must pass both.
  struct Case {
    const char* name;
    Statuses statuses;
    const std::set<std::string>* files;
    V expected;
  } cases[] = {
      {"no filter", std::nullopt, nullptr,
       V{"one", "Part: A", "Part: B", "c", "Part: D", "d1", "d2", "Part: ", "e"}},
      {"empty status list", Statuses{std::vector<ChapterStatus>{}}, nullptr,
       V{"one", "Part: A", "Part: B", "c", "Part: D", "d1", "d2", "Part: ", "e"}},
      {"final only", Statuses{{ChapterStatus::Final}}, nullptr, V{"one", "Part: D", "d2", "Part: ", "e"}},
      {"collection", std::nullopt, &coll, V{"Part: D", "d1", "Part: ", "e"}},
      {"both filters", Statuses{{ChapterStatus::Final}}, &coll, V{"Part: ", "e"}},
      {"nothing kept", Statuses{{ChapterStatus::Revised}}, &coll, V{"Part: D", "d1"}},
  };
  // With "final only", chapter c is a draft, so part B keeps nothing and part A above it goes too.
  // Part D stays for d2 although d1 is dropped.
  for (const auto& c : cases) EXPECT_EQ(titles(flatten_compile_entries(tree, c.statuses, c.files)), c.expected) << c.name;
  EXPECT_TRUE(flatten_compile_entries({part("A", {part("B", {})})}, std::nullopt, nullptr).empty());
  auto entries = flatten_compile_entries(tree, std::nullopt, nullptr);
  // Index 1 is the heading "Part: A", which has no file; index 3 is chapter c, after the heading
  // of part B.
  EXPECT_EQ(entries[1].file, std::nullopt);
  EXPECT_EQ(entries[3].file, "c/c.md");
  // Each entry's depth: the parts it stands in.
  std::vector<unsigned> depths;
  for (const auto& e : entries) depths.push_back(e.depth);
  // Chapter c stands in A and B and so has depth 2. A heading does not count itself: "Part: B" has
  // 1, and "Part: D" is back at 0.
  EXPECT_EQ(depths, (std::vector<unsigned>{0, 0, 1, 2, 0, 1, 1, 0, 1}));
}

TEST(Collection, ChosenByTrimmedExactId) {
  project::Project p;
  p.collections = {{"abc", "Second pass", {"c/1.md"}}, {"x", "Other", {}}};
  auto with = [](std::optional<std::string> id) {
    CompileOptions o;
    o.collection_id = std::move(id);
    return std::optional<CompileOptions>(o);
  };
  // The result has two layers: the outer one says whether the lookup succeeded, the inner one
  // whether a collection was chosen. The star removes just the outer layer, so these lines expect
  // success with no collection, also for an id of blanks.
  EXPECT_FALSE(*select_compile_collection(p, std::nullopt));
  EXPECT_FALSE(*select_compile_collection(p, with(std::nullopt)));
  EXPECT_FALSE(*select_compile_collection(p, with("   ")));
  auto found = select_compile_collection(p, with(" abc "));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "Second pass");
  EXPECT_EQ((*found)->files, std::set<std::string>{"c/1.md"});
  // Case matters in an id, and the message shows it after trimming.
  auto missing = select_compile_collection(p, with(" ABC "));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "invalid argument: collection not found: ABC");
}

TEST(CompileOptionsArg, ObjectAndArrayForms) {
  using Statuses = std::optional<std::vector<ChapterStatus>>;
  // The array form fills the fields by position: statuses, collection id, preset. A shorter array
  // leaves the rest unset, and null does the same for one field. A status may be a plain string or
  // an object with a null value, as in {"revised": null}.
  struct Case {
    const char* json;
    Statuses statuses;
    std::optional<std::string> collection;
  } ok[] = {
      {R"({})", std::nullopt, std::nullopt},
      {R"({"include_statuses": ["final"], "collection_id": "c1", "preset": "standard", "other": 1})",
       Statuses{{ChapterStatus::Final}}, "c1"},
      {R"({"include_statuses": null, "collection_id": null})", std::nullopt, std::nullopt},
      {R"([["final"]])", Statuses{{ChapterStatus::Final}}, std::nullopt},
      {R"([null, "c1"])", std::nullopt, "c1"},
      {R"([])", std::nullopt, std::nullopt},
      {R"([["draft", {"revised": null}], null, "standard"])",
       Statuses{{ChapterStatus::Draft, ChapterStatus::Revised}}, std::nullopt},
  };
  for (const auto& c : ok) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    auto o = json::from_value<CompileOptions>(*v);
    ASSERT_TRUE(o) << c.json << ": " << o.error().to_string();
    EXPECT_EQ(o->include_statuses, c.statuses) << c.json;
    EXPECT_EQ(o->collection_id, c.collection) << c.json;
  }
  // Refused are an array with one element too many, a bare string where the list of statuses
  // belongs, a preset that is not text, a repeated key, an unknown status and a value that is
  // neither object nor array.
  for (const char* bad : {R"([null, null, null, null])", R"(["final"])", R"({"preset": 1})",
                          R"({"collection_id": "a", "collection_id": "b"})",
                          R"({"include_statuses": ["done"]})", R"("final")"}) {
    auto v = json::parse(bad);
    // Each text must parse as JSON, even the one with the repeated key, so that the refusal below
    // comes from the conversion.
    ASSERT_TRUE(v) << bad;
    auto o = json::from_value<CompileOptions>(*v);
    ASSERT_FALSE(o) << bad;
    // Only the array of four has its message checked; for the others it is enough that they are
    // refused.
    if (std::string_view(bad).starts_with("[null, null")) {
      EXPECT_NE(o.error().to_string().find("invalid length 4"), std::string::npos)
          << o.error().to_string();
    }
  }
}

}  // namespace
}  // namespace tamsel::exporter
