/*
 * Drives the chapter commands (read, save, create, rename, set status, reorder, delete) against
 * real files in temporary projects and compares both the reply and what is then on disk. Reads and
 * saves go through a ChapterMemory, which carries line ends and the last known text from one call
 * to the next, so the order of calls within a test matters. The structure commands take just the
 * opened folder, and their tests read the project back from disk to see the new tree. Failing
 * commands are checked twice over: for the exact error or its prefix, and for files left as they
 * were.
 */
#include <stdlib.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "fixture.h"

namespace tamsel::chapters {
namespace {

using namespace testing;

// Lists four top-level chapters in the project without making their text files, so a test that
// needs a text on disk puts it there itself. The numbers run from 001 to 004, which is why the
// next chapter created gets 005.
std::vector<StructureNode> four_chapters() {
  return {chapter("One", "chapters/001-one.md"), chapter("Two", "chapters/002-two.md"),
          chapter("Three", "chapters/003-three.md"), chapter("Four", "chapters/004-four.md")};
}

// ---------------------------------------------------------------------------------------
// read_chapter and save_chapter

struct Snapshot {
  // The folder found by walking up from the saved file, which can be a nested project and not the
  // one the command was given.
  fsys::path root;
  // The bare file name without its folders, or chapter.md when the name is not valid text.
  std::string name;
  // The text as it goes into the file, after its line ends were converted, and so not always what
  // the caller passed.
  std::string text;
};

// Gives each test its own memory and project, with a snapshot hook that records its calls instead
// of writing copies. The hook captures this, which holds because the memory that keeps it is a
// member of the same object.
class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    memory.set_snapshot_function([this](const fs::Folder& root, std::string_view name,
                                 std::string_view text)
                              -> AppResult<std::optional<fsys::path>> {
      // The call is recorded before the failure is decided, so taken counts attempts, failed ones
      // included. The two views are copied into strings because the record is read after the call
      // has returned.
      taken.push_back({root.path(), std::string(name), std::string(text)});
      if (snapshot_fails) return fail(AppError::io("disk full"));
      // An empty optional is a success without a snapshot path; a save must accept that as well as
      // a real path.
      return std::optional<fsys::path>();
    });
  }
  ChapterMemory memory;
  ProjectDir dir{four_chapters()};
  std::vector<Snapshot> taken;
  // Read when the hook runs and not when it is installed, so a test can set it at any point before
  // its save.
  bool snapshot_fails = false;
};

TEST_F(FileCommands, SaveWritesThroughATemporaryAndRepliesThePathAsReceived) {
  // The path is used as sent: the reply repeats it and the ancestors are walked from it.
  const std::string path = dir.path() + "/chapters/./001-one.md";
  // The three escaped bytes are one em dash in UTF-8. They must come through to the file and the
  // snapshot unchanged.
  auto r = save_chapter(memory, dir.folder(), path, "Hello \xe2\x80\x94 world\n");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, json::Value(path));
  EXPECT_EQ(get(dir.file("chapters/001-one.md")), "Hello \xe2\x80\x94 world\n");
  // The temporary has the chapter's own name with .tmp added, beside it in the same folder. Its
  // absence after the save shows that it was moved into place or removed, not left for the author
  // to find.
  EXPECT_FALSE(fsys::exists(dir.file("chapters/001-one.md.tmp")));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].root, dir.root());
  EXPECT_EQ(taken[0].name, "001-one.md");
  EXPECT_EQ(taken[0].text, "Hello \xe2\x80\x94 world\n");

  // Saving again replaces the text; nothing is appended.
  ASSERT_TRUE(save_chapter(memory, dir.folder(), path, "short"));
  EXPECT_EQ(get(dir.file("chapters/001-one.md")), "short");
}

// Counting starts with the folder that holds the file. For a/b/c/x.md the four are a/b/c, a/b, a
// and the project folder, so the snapshot is taken; for a/b/c/d/x.md the fourth is a, and the
// search ends one short of project.json.
TEST_F(FileCommands, SnapshotRootIsSoughtAtMostFourFoldersUp) {
  const struct {
    std::string rel;
    bool snapshot;
  } cases[] = {
      {"x.md", true},
      {"a/x.md", true},
      {"a/b/c/x.md", true},     // the project folder is the fourth one looked at
      {"a/b/c/d/x.md", false},  // the fifth is not looked at
  };
  for (const auto& c : cases) {
    taken.clear();
    auto r = save_chapter(memory, dir.folder(), dir.path() + "/" + c.rel, "text of " + c.rel);
    ASSERT_TRUE(r) << c.rel << ": " << r.error().display();
    // Missing folders inside the project are created.
    EXPECT_EQ(get(dir.file(c.rel)), "text of " + c.rel);
    // Finding no project folder is not an error: the deep save above has succeeded and its text is
    // on disk, just with no snapshot made.
    ASSERT_EQ(taken.size(), c.snapshot ? 1u : 0u) << c.rel;
    if (c.snapshot) {
      EXPECT_EQ(taken[0].root, dir.root()) << c.rel;
    }
  }
  // The nearest folder with project.json wins, even a nested one.
  put(dir.file("a/project.json"), "{}");
  taken.clear();
  // The walk looks at a/b, which has no project.json, then at a, which now has one, and stops
  // there before it reaches the outer project.
  ASSERT_TRUE(save_chapter(memory, dir.folder(), dir.path() + "/a/b/x.md", "t"));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].root, dir.file("a"));
}

TEST_F(FileCommands, ChapterNameWithoutValidTextIsChapterMd) {
  // The byte 0xff cannot occur in UTF-8, yet Linux allows it in a file name. The save itself must
  // work with such a name; the fallback concerns the name handed to the snapshot hook.
  ASSERT_TRUE(save_chapter(memory, dir.folder(), dir.path() + "/chapters/x\xff.md", "t"));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].name, "chapter.md");
}

TEST_F(FileCommands, FailedSnapshotStillSavesAndIsLogged) {
  snapshot_fails = true;
  const std::string path = dir.path() + "/chapters/002-two.md";
  ::testing::internal::CaptureStderr();
  // Standard error is captured around this one call, so the checks below see just what the save
  // logged.
  auto r = save_chapter(memory, dir.folder(), path, "kept");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, json::Value(path));
  EXPECT_EQ(get(dir.file("chapters/002-two.md")), "kept");
  EXPECT_EQ(err.rfind("[tamsel]", 0), 0u) << err;
  EXPECT_NE(err.find("io: disk full"), std::string::npos) << err;
  // One newline means one log line in all: a failed snapshot is reported once, with the prefix at
  // its start and the error text within it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(FileCommands, WithoutAnInstalledSnapshotFunctionSavesStillWork) {
  // An empty function takes the place of the hook from SetUp. The save has to test for that, since
  // calling an empty std::function throws.
  memory.set_snapshot_function({});
  ASSERT_TRUE(save_chapter(memory, dir.folder(), dir.path() + "/chapters/003-three.md", "t"));
  EXPECT_EQ(get(dir.file("chapters/003-three.md")), "t");
}

// The first case resolves by its dots: nope, back to chapters, back to the project, then out to
// its parent, giving out.md beside the project. It is refused although nope does not exist, and
// nope must not be made on the way.
TEST_F(FileCommands, RefusedPathsWriteNothing) {
  TempDir plain;  // a folder without project.json
  fsys::create_directories(plain.path() / "chapters");
  const std::string root = dir.path();
  const struct {
    std::string name;
    std::string project;
    std::string path;
    std::string error;
  } cases[] = {
      {"dot-dot through a new folder", root, root + "/chapters/nope/../../../out.md",
       "invalid argument: path escapes project root"},
      {"dot-dot at the end", root, root + "/chapters/..", "invalid argument: path escapes project root"},
      {"outside the project", root, dir.root().parent_path().string() + "/out.md",
       "invalid argument: path escapes project root"},
      {"relative path", root, "out.md", "invalid argument: path escapes project root"},
      {"missing project folder", root + "/missing", root + "/missing/x.md",
       "invalid argument: not a Tamsel project (missing project.json): " + root + "/missing"},
      {"not a project", plain.path().string(), plain.path().string() + "/chapters/new/x.md",
       "invalid argument: not a Tamsel project (missing project.json): " + plain.path().string()},
  };
  const std::string before = dir.bytes();
  for (const auto& c : cases) {
    // A chapter is reached only through its opened book: a folder that does not open
    // answers the opening's error.
    auto book = project::open_book(c.project);
    // The last two cases end here, since a missing folder and one without project.json do not
    // open. The other four open the book and are refused by the commands themselves, with the same
    // error for a save and a read.
    if (!book) {
      EXPECT_EQ(error_of(book), c.error) << c.name;
      continue;
    }
    EXPECT_EQ(error_of(save_chapter(memory, *book, c.path, "x")), c.error) << c.name;
    EXPECT_EQ(error_of(read_chapter(memory, *book, c.path)), c.error) << c.name;
  }
  EXPECT_FALSE(fsys::exists(dir.root().parent_path() / "out.md"));
  EXPECT_FALSE(fsys::exists(dir.file("chapters/nope")));
  EXPECT_FALSE(fsys::exists(plain.path() / "chapters/new"));
  EXPECT_FALSE(fsys::exists(root + "/missing"));
  // A relative path would land in the working directory of the test if it were used as it stands,
  // so that place is checked too.
  EXPECT_FALSE(fsys::exists("out.md"));
  EXPECT_EQ(dir.bytes(), before);
  EXPECT_TRUE(taken.empty());
}

// A path that names a folder (a trailing separator or dot, or the book folder itself) gets
// the file system's answer for it; no file is read, written or made.
TEST_F(FileCommands, PathsThatNameAFolderReadAndSaveNothing) {
  put(dir.file("chapters/001-one.md"), "# One\n");
  const std::string root = dir.path();
  // The numbers are the Linux errno values ENOTDIR (20) and EISDIR (21), here as part of the exact
  // message that callers get.
  const std::string not_dir = "io: Not a directory (os error 20)";
  const std::string is_dir = "io: Is a directory (os error 21)";
  // Reading and saving differ in one case, new.md with a trailing slash: the read finds nothing
  // there and says so, while the save refuses to make a file under a name that asks for a folder.
  const struct {
    std::string path;
    std::string read_error;
    std::string save_error;
  } cases[] = {
      {root + "/chapters/001-one.md/", not_dir, not_dir},
      {root + "/chapters/001-one.md/.", not_dir, not_dir},
      {root + "/chapters//001-one.md//", not_dir, not_dir},
      {root + "/chapters/new.md/", "io: No such file or directory (os error 2)", not_dir},
      {root + "/chapters/", is_dir, is_dir},
      {root, is_dir, is_dir},
      {root + "/", is_dir, is_dir},
      {root + "/.", is_dir, is_dir},
  };
  const std::string before = dir.bytes();
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(read_chapter(memory, dir.folder(), c.path)), c.read_error) << c.path;
    EXPECT_EQ(error_of(save_chapter(memory, dir.folder(), c.path, "x")), c.save_error) << c.path;
  }
  EXPECT_EQ(get(dir.file("chapters/001-one.md")), "# One\n");
  EXPECT_FALSE(fsys::exists(dir.file("chapters/new.md")));
  // One entry means that 001-one.md is still alone in its folder, with no new.md and no temporary
  // file left by a refused save.
  EXPECT_EQ(std::distance(fsys::directory_iterator(dir.file("chapters")), fsys::directory_iterator()), 1);
  // Saving to the project folder's own path could put a temporary beside that folder, so its
  // parent is counted too and must hold the project alone.
  EXPECT_EQ(std::distance(fsys::directory_iterator(dir.root().parent_path()), fsys::directory_iterator()), 1);
  EXPECT_EQ(dir.bytes(), before);
  EXPECT_TRUE(taken.empty());
}

TEST_F(FileCommands, ReadGivesTheTextWhole) {
  put(dir.file("chapters/001-one.md"), "# One\n\n\xc3\xa9t\xc3\xa9\n");
  auto r = read_chapter(memory, dir.folder(), dir.path() + "/chapters/001-one.md");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, json::Value("# One\n\n\xc3\xa9t\xc3\xa9\n"));

  // Text that is not UTF-8 is an error and not repaired: with replacement characters in it, a
  // later save would write the damage back over the author's file.
  put(dir.file("chapters/bad.md"), "a\xff");
  EXPECT_EQ(error_of(read_chapter(memory, dir.folder(), dir.path() + "/chapters/bad.md")),
            "io: stream did not contain valid UTF-8");
  // Just the prefix is compared, which is enough to show that a missing file is reported as a file
  // system error and not as an empty chapter.
  EXPECT_EQ(error_of(read_chapter(memory, dir.folder(), dir.path() + "/chapters/none.md")).rfind("io: ", 0), 0u);
}

// The page edits with LF; a save writes the line ends the file had when it was read, into
// the file and its snapshot alike.
TEST_F(FileCommands, ASaveKeepsTheLineEndsTheFileHad) {
  struct Case {
    const char* name;
    std::string on_disk;
    std::string read;    // what the page gets
    std::string typed;   // what the page saves
    std::string saved;   // what the file then holds
  };
  // The first line end decides for the whole file. In the mixed case it is CRLF, so the final lone
  // CR, read as LF, comes back as CRLF. Two lone CRs in a row are two line ends, giving a blank
  // line. A file without any line end gives no form to keep, so the LFs typed are written as they
  // are.
  const Case cases[] = {
      {"LF", "# One\n\nDark.\n", "# One\n\nDark.\n", "# One\n\nDark. Night.\n", "# One\n\nDark. Night.\n"},
      {"CRLF", "# One\r\n\r\nDark.\r\n", "# One\n\nDark.\n", "# One\n\nDark. Night.\n",
       "# One\r\n\r\nDark. Night.\r\n"},
      {"lone CR", "# One\r\rDark.\r", "# One\n\nDark.\n", "# One\n\nDark.\nNight.", "# One\r\rDark.\rNight."},
      {"mixed, CRLF first", "# One\r\nDark.\nNight.\r", "# One\nDark.\nNight.\n", "# One\nDark.\nNight.\n",
       "# One\r\nDark.\r\nNight.\r\n"},
      {"no line end", "# One", "# One", "# One\n\nDark.", "# One\n\nDark."},
  };
  const std::string path = dir.path() + "/chapters/001-one.md";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taken.clear();
    // Each round replaces the file behind the memory's back; the read that follows makes the
    // memory take up the new line ends in place of those from the case before.
    put(dir.file("chapters/001-one.md"), c.on_disk);
    auto r = read_chapter(memory, dir.folder(), path);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, json::Value(c.read));
    ASSERT_TRUE(save_chapter(memory, dir.folder(), path, c.typed));
    EXPECT_EQ(get(dir.file("chapters/001-one.md")), c.saved);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].text, c.saved);
    // A second save in a row keeps the form too.
    ASSERT_TRUE(save_chapter(memory, dir.folder(), path, c.typed + "\nMore."));
    // CRLF is looked for first because such a text contains CR as well; the other way round, the
    // CRLF case would be expected to end in a lone CR.
    EXPECT_EQ(get(dir.file("chapters/001-one.md")), c.saved + (c.saved.find("\r\n") != std::string::npos ? "\r\nMore."
                                                              : c.saved.find('\r') != std::string::npos ? "\rMore."
                                                                                                       : "\nMore."));
  }
}

// ---------------------------------------------------------------------------------------
// create_chapter

TEST(CreateChapter, AfterFourChaptersMakesTheFifth) {
  ProjectDir dir(four_chapters());
  auto r = create_chapter(dir.folder(), "The Storm", std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(get(dir.file("chapters/005-the-storm.md")), "# The Storm\n\n");

  ASSERT_TRUE(r->is_object());
  const auto& o = r->as_object();
  // The reply is an object with exactly two members in a fixed order, project and then file, so
  // both are checked by position.
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].first, "project");
  EXPECT_EQ(o[1].first, "file");
  EXPECT_EQ(o[1].second, json::Value("chapters/005-the-storm.md"));
  dir.expect_reply_is_disk(o[0].second);

  Project p = dir.read();
  ASSERT_EQ(p.structure.size(), 5u);
  // Only the title and the file are set here, so the comparison also proves that each other field
  // of a new chapter has its default value.
  ChapterNode expected;
  expected.title = "The Storm";
  expected.file = "chapters/005-the-storm.md";
  EXPECT_EQ(p.structure[4], StructureNode(expected));
}

TEST(CreateChapter, Placement) {
  // The part's chapter counts towards the number: with 001 and 003 at the top and 002 inside P,
  // the new file is 004 wherever it is placed. The after value is matched against chapter files,
  // so an unknown file and a part's title both put the chapter at the end of the top level.
  const struct {
    std::string name;
    std::optional<std::string> after;
    std::vector<std::string> top;    // files (or part titles) of the top level afterwards
    std::vector<std::string> inner;  // files of the part afterwards
  } cases[] = {
      {"absent", std::nullopt, {"chapters/001-a.md", "P", "chapters/003-c.md", "chapters/004-new.md"},
       {"chapters/002-b.md"}},
      {"inside a part", "chapters/002-b.md", {"chapters/001-a.md", "P", "chapters/003-c.md"},
       {"chapters/002-b.md", "chapters/004-new.md"}},
      {"top level", "chapters/001-a.md",
       {"chapters/001-a.md", "chapters/004-new.md", "P", "chapters/003-c.md"}, {"chapters/002-b.md"}},
      {"unknown", "chapters/009-z.md",
       {"chapters/001-a.md", "P", "chapters/003-c.md", "chapters/004-new.md"}, {"chapters/002-b.md"}},
      {"a part's title", "P", {"chapters/001-a.md", "P", "chapters/003-c.md", "chapters/004-new.md"},
       {"chapters/002-b.md"}},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh project, because a chapter left by the case before would change both
    // the order and the next number.
    ProjectDir dir({chapter("A", "chapters/001-a.md"), part("P", {chapter("B", "chapters/002-b.md")}),
                    chapter("C", "chapters/003-c.md")});
    auto r = create_chapter(dir.folder(), "New", c.after);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    Project p = dir.read();
    std::vector<std::string> top, inner;
    for (const auto& n : p.structure) {
      top.push_back(n.is_part() ? n.part().title : n.chapter().file);
      if (n.is_part())
        for (const auto& k : n.part().children) inner.push_back(k.chapter().file);
    }
    EXPECT_EQ(top, c.top) << c.name;
    EXPECT_EQ(inner, c.inner) << c.name;
  }
}

TEST(CreateChapter, AnExistingFileIsAdoptedNotOverwritten) {
  ProjectDir dir(four_chapters());
  put(dir.file("chapters/005-the-storm.md"), "already written\n");
  auto r = create_chapter(dir.folder(), "The Storm", std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(get(dir.file("chapters/005-the-storm.md")), "already written\n");
  // The node is still added although the file was there before: the author's text stays and the
  // project now lists it.
  EXPECT_EQ(dir.read().structure.back().chapter().file, "chapters/005-the-storm.md");
}

TEST(CreateChapter, TitleIsKeptAsPassed) {
  ProjectDir dir;
  auto r = create_chapter(dir.folder(), "", std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  // An empty title gives the file name part chapter, but the heading is still written as a hash
  // and a space with nothing after it.
  EXPECT_EQ(get(dir.file("chapters/001-chapter.md")), "# \n\n");
  auto r2 = create_chapter(dir.folder(), "  Dawn  ", std::nullopt);
  ASSERT_TRUE(r2);
  Project p = dir.read();
  ASSERT_EQ(p.structure.size(), 2u);
  EXPECT_EQ(p.structure[0].chapter().title, "");
  EXPECT_EQ(p.structure[1].chapter().title, "  Dawn  ");
  // The spaces around the title are dropped for the file name and kept in the project and the
  // heading, where "# " followed by "  Dawn  " gives three spaces before the word.
  EXPECT_EQ(p.structure[1].chapter().file, "chapters/002-dawn.md");
  EXPECT_EQ(get(dir.file("chapters/002-dawn.md")), "#   Dawn  \n\n");
}

TEST(CreateChapter, UnreadableProjectCreatesNothing) {
  TempDir plain;
  // Without project.json the command stops with a file system error before it makes the chapters
  // folder, so the project has to be read first and the text file written later.
  EXPECT_EQ(error_of(create_chapter(tamsel::testing::book_folder(plain.path()), "X", std::nullopt)).rfind("io: ", 0), 0u);
  EXPECT_FALSE(fsys::exists(plain.path() / "chapters"));

  ProjectDir dir;
  // Valid JSON of the wrong shape, a number where the title should be text, is refused as a json
  // error and leaves no folder behind either.
  put(dir.file("project.json"), "{\"title\": 5}");
  EXPECT_EQ(error_of(create_chapter(dir.folder(), "X", std::nullopt)).rfind("json: ", 0), 0u);
  EXPECT_FALSE(fsys::exists(dir.file("chapters")));
}

// ---------------------------------------------------------------------------------------
// rename_chapter, set_chapter_status

TEST(RenameAndStatus, ChangeTheDepthFirstNodeOnly) {
  // Two nodes share one file to show which is found. Depth first goes into P before it moves on to
  // the next top-level node, so Inner is changed and Outer keeps its title and its draft status.
  ProjectDir dir({part("P", {chapter("Inner", "a.md")}), chapter("Outer", "a.md")});
  // The heading matches Inner's title, the one the search finds, so the rename rewrites it. A
  // heading of Outer would have been left alone.
  put(dir.file("a.md"), "# Inner\n");
  auto r = rename_chapter(dir.folder(), "a.md", " New ");
  ASSERT_TRUE(r) << r.error().display();
  dir.expect_reply_is_disk(*r);
  auto s = set_chapter_status(dir.folder(), "a.md", ChapterStatus::Revised);
  ASSERT_TRUE(s) << s.error().display();
  dir.expect_reply_is_disk(*s);

  Project p = dir.read();
  EXPECT_EQ(p.structure[0].part().children[0].chapter().title, " New ");
  EXPECT_EQ(p.structure[0].part().children[0].chapter().status, ChapterStatus::Revised);
  EXPECT_EQ(p.structure[0].part().children[0].chapter().file, "a.md");
  EXPECT_EQ(p.structure[1].chapter().title, "Outer");
  EXPECT_EQ(p.structure[1].chapter().status, ChapterStatus::Draft);
  EXPECT_EQ(get(dir.file("a.md")), "#  New \n");  // the heading the program wrote follows

  ASSERT_TRUE(rename_chapter(dir.folder(), "a.md", ""));
  EXPECT_EQ(dir.read().structure[0].part().children[0].chapter().title, "");
}

// The first line follows the new title only when it is exactly "# " and the old title;
// nothing else of the text changes.
TEST(RenameAndStatus, TheHeadingTheProgramWroteFollowsTheTitle) {
  // Each pair is the text before and after renaming Old to New. The title must end with the first
  // line or with the text, so "# Old and more" stays. A CRLF after the heading is kept, a second
  // "# Old" further down is not touched, and a heading on the second line does not count.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"# Old\n\nBody, and # Old again.\n# Old\n", "# New\n\nBody, and # Old again.\n# Old\n"},
      {"# Old\r\n\r\nText\r\n", "# New\r\n\r\nText\r\n"},
      {"# Old", "# New"},
      {"# Old\n", "# New\n"},
      {"#  Old\n\nText\n", "#  Old\n\nText\n"},
      {"# old\n", "# old\n"},
      {"# Old and more\n", "# Old and more\n"},
      {"\n# Old\n", "\n# Old\n"},
      {"## Old\n", "## Old\n"},
      {"", ""},
  };
  for (const auto& [before, after] : cases) {
    ProjectDir dir({chapter("Old", "chapters/001-old.md")});
    put(dir.file("chapters/001-old.md"), before);
    auto r = rename_chapter(dir.folder(), "chapters/001-old.md", "New");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(get(dir.file("chapters/001-old.md")), after) << before;
    EXPECT_EQ(dir.read().structure[0].chapter().title, "New");
  }
  // A chapter whose file is missing is renamed all the same.
  ProjectDir gone({chapter("Old", "chapters/009-gone.md")});
  // The heading is an extra: with no file to change, the new title is still stored, and no file is
  // created for it.
  ASSERT_TRUE(rename_chapter(gone.folder(), "chapters/009-gone.md", "New"));
  EXPECT_EQ(gone.read().structure[0].chapter().title, "New");
  EXPECT_FALSE(fsys::exists(gone.file("chapters/009-gone.md")));
}

// ---------------------------------------------------------------------------------------
// Errors of the structure commands leave project.json as it was.

TEST(StructureCommandErrors, Table) {
  ProjectDir dir(four_chapters());
  // The calls in the table capture this folder by reference, so it has to outlive the loop that
  // runs them.
  const fs::Folder p = dir.folder();
  const struct {
    std::string name;
    // Kept as a function so that the command runs in the loop, after the bytes to compare with
    // were taken, and not while the table is built.
    std::function<AppResult<json::Value>()> call;
    std::string error;
  } cases[] = {
      {"rename unknown", [&] { return rename_chapter(p, "chapters/009-x.md", "T"); },
       "chapter not found: chapters/009-x.md"},
      {"rename differs in case",
       [&] { return rename_chapter(p, "Chapters/001-one.md", "T"); },
       "chapter not found: Chapters/001-one.md"},
      {"status unknown",
       [&] { return set_chapter_status(p, "chapters/009-x.md", ChapterStatus::Final); },
       "chapter not found: chapters/009-x.md"},
      {"delete unknown", [&] { return delete_chapter(p, "chapters/009-x.md"); },
       "chapter not found: chapters/009-x.md"},
      {"delete parent step", [&] { return delete_chapter(p, "../chapters/001-one.md"); },
       "invalid argument: path escapes project root: ../chapters/001-one.md"},
      {"delete absolute", [&] { return delete_chapter(p, "/etc/passwd"); },
       "invalid argument: path escapes project root: /etc/passwd"},
      {"delete empty", [&] { return delete_chapter(p, ""); },
       "invalid argument: empty or invalid path: "},
      {"patch unknown",
       [&] { return update_chapter_metadata(p, "chapters/009-x.md", ChapterMetaPatch{}); },
       "chapter not found: chapters/009-x.md"},
      {"reorder with an object",
       [&] { return reorder_structure(p, parse(R"({"type":"chapter","title":"A","file":"a.md"})")); },
       "invalid argument: invalid structure: invalid type: map, expected a sequence"},
      {"reorder with another kind",
       [&] { return reorder_structure(p, parse(R"([{"type":"scene","title":"A"}])")); },
       "invalid argument: invalid structure: unknown variant `scene`, expected `part` or `chapter`"},
      {"reorder chapter without file",
       [&] { return reorder_structure(p, parse(R"([{"type":"chapter","title":"A"}])")); },
       "invalid argument: invalid structure: missing field `file`"},
  };
  // The file exists so that a delete which wrongly followed its path would have something to
  // remove. The delete commands refuse a path by its form before looking it up: an absolute one is
  // said to escape the project, not to be an unknown chapter.
  put(dir.file("chapters/001-one.md"), "one");
  const std::string before = dir.bytes();
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.call()), c.error) << c.name;
    EXPECT_EQ(dir.bytes(), before) << c.name;
  }
  EXPECT_EQ(get(dir.file("chapters/001-one.md")), "one");
}

// ---------------------------------------------------------------------------------------
// reorder_structure

TEST(ReorderStructure, ReplacesTheWholeTreeAsSent) {
  ProjectDir dir(four_chapters());
  Project p = dir.read();
  // Old values are stored first, so that the reset to defaults after the reorder can be seen;
  // nothing is carried over from the old node with the same file.
  p.structure[0].chapter().synopsis = "old synopsis";
  p.structure[0].chapter().tension = 4;
  dir.write(p);
  put(dir.file("chapters/002-two.md"), "two");

  // The tree sent leaves out chapters two and three and names 001-one.md twice. Both are accepted:
  // the command checks the form of the nodes, not whether each chapter is still there or listed
  // once.
  auto r = reorder_structure(dir.folder(), parse(R"([
      {"type":"part","title":"Act I","children":[
        {"type":"chapter","title":"One","file":"chapters/001-one.md"},
        {"type":"chapter","title":"One again","file":"chapters/001-one.md","status":"final"}]},
      {"type":"chapter","title":"Four","file":"chapters/004-four.md"}])"));
  ASSERT_TRUE(r) << r.error().display();
  dir.expect_reply_is_disk(*r);
  Project after = dir.read();
  ASSERT_EQ(after.structure.size(), 2u);
  const auto& one = after.structure[0].part().children[0].chapter();
  EXPECT_EQ(one.synopsis, "");  // sent without its metadata: the defaults are stored
  EXPECT_EQ(one.tension, std::nullopt);
  EXPECT_EQ(after.structure[0].part().children[1].chapter().status, ChapterStatus::Final);
  EXPECT_EQ(get(dir.file("chapters/002-two.md")), "two");  // files are not looked at

  // An empty list is a valid tree and clears the structure, while the text files stay on disk.
  auto empty = reorder_structure(dir.folder(), json::Value::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(dir.read().structure.empty());
  EXPECT_TRUE(fsys::exists(dir.file("chapters/002-two.md")));
}

// ---------------------------------------------------------------------------------------
// delete_chapter and the trash

fsys::path trash_dir() { return fsys::path(::getenv("XDG_DATA_HOME")) / "Trash"; }

TEST(DeleteChapter, MovesTheFileToTheTrashAndRemovesTheLevelOrderNode) {
  // Here the search goes level by level, unlike in a rename: Outer at the top is found before
  // Inner, although P comes first in the list. A change to either search alters which of two nodes
  // with the same file is hit.
  ProjectDir dir({part("P", {chapter("Inner", "chapters/001-trash-me.md")}),
                  chapter("Outer", "chapters/001-trash-me.md"), chapter("Two", "chapters/002-two.md")});
  put(dir.file("chapters/001-trash-me.md"), "to the bin");
  auto r = delete_chapter(dir.folder(), "chapters/001-trash-me.md");
  ASSERT_TRUE(r) << r.error().display();
  dir.expect_reply_is_disk(*r);

  EXPECT_FALSE(fsys::exists(dir.file("chapters/001-trash-me.md")));
  // The trash lies under XDG_DATA_HOME, which has to be set for the test run. The text goes to
  // files under its own name, and a record of the same name with .trashinfo added goes to info.
  EXPECT_EQ(get(trash_dir() / "files" / "001-trash-me.md"), "to the bin");
  std::string info = get(trash_dir() / "info" / "001-trash-me.md.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("001-trash-me.md"), std::string::npos) << info;

  Project p = dir.read();
  ASSERT_EQ(p.structure.size(), 2u);
  EXPECT_EQ(p.structure[0].part().children.size(), 1u);  // the inner twin stays
  EXPECT_EQ(p.structure[1].chapter().file, "chapters/002-two.md");
}

TEST(DeleteChapter, AFileAlreadyGoneStillRemovesTheNode) {
  ProjectDir dir(four_chapters());
  auto r = delete_chapter(dir.folder(), "chapters/003-three.md");
  ASSERT_TRUE(r) << r.error().display();
  Project p = dir.read();
  // With the file missing there is nothing to move, and that must not stop the delete, or the
  // author could not get rid of the node. The fourth chapter moves up to index 2.
  ASSERT_EQ(p.structure.size(), 3u);
  EXPECT_EQ(p.structure[2].chapter().file, "chapters/004-four.md");
}

TEST(DeleteChapter, AVolumeWithoutTrashKeepsFileAndNode) {
  if (!fsys::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // The project is put on the shared memory file system, a mount of its own, where the move to the
  // trash fails.
  ProjectDir dir(four_chapters(), "/dev/shm");
  put(dir.file("chapters/002-two.md"), "stay");
  const std::string before = dir.bytes();
  auto r = delete_chapter(dir.folder(), "chapters/002-two.md");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Trash);
  EXPECT_EQ(r.error().display().rfind("trash: ", 0), 0u) << r.error().display();
  EXPECT_EQ(get(dir.file("chapters/002-two.md")), "stay");
  // The file has to reach the trash before the node is taken out of the project. In the other
  // order, this failure would leave a text on disk that the book no longer lists.
  EXPECT_EQ(dir.bytes(), before);
}

}  // namespace
}  // namespace tamsel::chapters

#include <fcntl.h>
#include <sys/stat.h>

namespace tamsel::chapters {
namespace {

// Another program's edit is noticed by its text, even one that keeps the file's size and
// modification time: the text on disk is kept before the save replaces it, and a save
// whose copy cannot be kept stops with that error and leaves the file as it was.
TEST_F(FileCommands, AnOutsideEditIsKeptEvenWhenItKeepsSizeAndTime) {
  std::vector<Snapshot> kept;
  bool keep_fails = false;
  memory.set_outside_edit_snapshot_function([&](const fs::Folder& root, std::string_view name,
                                         std::string_view text) -> AppResult<std::optional<fsys::path>> {
    // This hook fails before it records, unlike the one in SetUp, so kept holds just the copies
    // that succeeded.
    if (keep_fails) return fail(AppError::io("disk full"));
    kept.push_back({root.path(), std::string(name), std::string(text)});
    return std::optional<fsys::path>();
  });
  std::vector<std::string> told;
  memory.set_outside_change_notice([&](const OutsideChange& c) { told.push_back(c.project_path + "|" + c.path); });
  const std::string path = dir.path() + "/chapters/001-one.md";
  ASSERT_TRUE(save_chapter(memory, dir.folder(), path, "mine: aaaa"));
  // Both texts are ten bytes long. With the times from this stat put back after the outside edit,
  // size and modification time give no sign of it, and comparing the text is what remains.
  struct stat before {};
  ASSERT_EQ(::stat(dir.file("chapters/001-one.md").c_str(), &before), 0);
  put(dir.file("chapters/001-one.md"), "them: bbbb");
  // The order is fixed by utimensat: access time first, then modification time, both to the
  // nanosecond.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("chapters/001-one.md").c_str(), times, 0), 0);

  keep_fails = true;
  auto stopped = save_chapter(memory, dir.folder(), path, "mine: cccc");
  EXPECT_FALSE(stopped);
  EXPECT_EQ(get(dir.file("chapters/001-one.md")), "them: bbbb");

  keep_fails = false;
  // The stopped save must not have taken the outside text as known, or this second try would
  // overwrite it without keeping a copy.
  ASSERT_TRUE(save_chapter(memory, dir.folder(), path, "mine: cccc"));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "them: bbbb");
  EXPECT_EQ(get(dir.file("chapters/001-one.md")), "mine: cccc");
  // The next save finds the text it wrote itself: nothing more is kept.
  ASSERT_TRUE(save_chapter(memory, dir.folder(), path, "mine: dddd"));
  EXPECT_EQ(kept.size(), 1u);
  // The author is told once, when the other program's text was kept.
  EXPECT_EQ(told, (std::vector<std::string>{dir.path() + "|" + path}));
}

// What the memory held goes with clear() (a closed book) and the hooks stay: a chapter read
// before is saved as the page sent it, and another program's edit made before is not taken
// for one made since this program's last read.
TEST_F(FileCommands, ClearedMemoryForgetsLineEndsAndTextsButKeepsItsHooks) {
  std::vector<Snapshot> kept;
  memory.set_outside_edit_snapshot_function([&](const fs::Folder& root, std::string_view name,
                                                std::string_view text) -> AppResult<std::optional<fsys::path>> {
    kept.push_back({root.path(), std::string(name), std::string(text)});
    return std::optional<fsys::path>();
  });
  const std::string path = dir.path() + "/chapters/001-one.md";
  put(dir.file("chapters/001-one.md"), "a\r\nb\r\n");
  ASSERT_TRUE(read_chapter(memory, dir.folder(), path));
  // This edit falls between the read and clear(). With the read still remembered, the save below
  // would keep it as an outside change; once forgotten, there is no earlier text to compare with.
  put(dir.file("chapters/001-one.md"), "them\r\n");
  memory.clear();
  ASSERT_TRUE(save_chapter(memory, dir.folder(), path, "a\nb\nc\n"));
  // The file on disk has CRLF at this point, yet LF is written: the form comes from what the
  // memory holds since a read, not from a look at the file during the save.
  EXPECT_EQ(get(dir.file("chapters/001-one.md")), "a\nb\nc\n");
  EXPECT_TRUE(kept.empty());
  // The snapshot hook from SetUp still ran, which shows that clear() drops the remembered texts
  // and not the installed functions.
  ASSERT_EQ(taken.size(), 1u);
  // The next outside edit is noticed again: the save just made is remembered.
  put(dir.file("chapters/001-one.md"), "them again\n");
  ASSERT_TRUE(save_chapter(memory, dir.folder(), path, "mine\n"));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "them again\n");
}

}  // namespace
}  // namespace tamsel::chapters
