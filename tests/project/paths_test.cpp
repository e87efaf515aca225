/*
 * Tests how names given to a book become files inside it, and how names and links that lead
 * elsewhere are refused. A book root is built in a temporary folder and opened as an fs::Folder,
 * and the calls under test work from that handle. chapter_name settles the spelling of a name,
 * while symbolic links are caught later, when the file is read or written. Errors are compared as
 * whole texts, so rewording one breaks these tests.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/ordinary_user.h"

#include "project/project.h"
#include "support/temp_dir.h"

namespace tamsel::project {
namespace {

using tamsel::testing::TempDir;
namespace fsys = std::filesystem;

// Gives one string for either outcome. A success becomes "<ok>", so an expected error that does
// not occur shows as a plain text mismatch.
template <class T>
std::string error_of(const AppResult<T>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

fs::Folder open(const fsys::path& root) {
  auto f = fs::Folder::open(root);
  EXPECT_TRUE(f) << f.error().display();
  return std::move(*f);
}

TEST(ChapterName, NamesTable) {
  TempDir tmp;
  const fsys::path root = tmp.path() / "book";
  fsys::create_directories(root / "chapters");
  const fs::Folder book = open(root);
  // Dot parts, doubled slashes, backslashes and a trailing slash all fall away. The file is never
  // created, so a name can be settled before its file exists. The two absolute forms differ when
  // the temporary folder is itself reached through a link, and both must count as inside the book.
  for (const std::string& name : std::vector<std::string>{"chapters/001-chapter-one.md", "./chapters/001-chapter-one.md",
                                 "chapters//001-chapter-one.md", "chapters\\001-chapter-one.md",
                                 "chapters/./001-chapter-one.md/",
                                 (root / "chapters" / "001-chapter-one.md").string(),
                                 (fsys::canonical(root) / "chapters" / "001-chapter-one.md").string()}) {
    auto r = chapter_name(book, name);
    ASSERT_TRUE(r) << name << ": " << r.error().display();
    EXPECT_EQ(*r, "chapters/001-chapter-one.md") << name;
  }
  struct Case {
    std::string name;
    std::string expected;
  };
  // Starts with the same characters as the root, .../book, so a plain string prefix test would let
  // it in.
  const std::string outside = (tmp.path() / "bookish" / "a.md").string();
  // Leads back into the book, yet a .. part is refused even then.
  const std::string dotted = (root / ".." / "book" / "chapters" / "a.md").string();
  // Drive and server spellings count as escapes on this platform too, and the error repeats the
  // name as it was given. The length 3 in the last row keeps the NUL, at which a C string would
  // end.
  const Case refused[] = {
      {"", "invalid argument: empty or invalid path: "},
      {".", "invalid argument: empty or invalid path: ."},
      {"./", "invalid argument: empty or invalid path: ./"},
      {"../x.md", "invalid argument: path escapes project root: ../x.md"},
      {"chapters/../x.md", "invalid argument: path escapes project root: chapters/../x.md"},
      {"/x.md", "invalid argument: path escapes project root: /x.md"},
      {"\\x.md", "invalid argument: path escapes project root: \\x.md"},
      {"D:\\x.md", "invalid argument: path escapes project root: D:\\x.md"},
      {"d:x.md", "invalid argument: path escapes project root: d:x.md"},
      {"\\\\server\\share\\x.md", "invalid argument: path escapes project root: \\\\server\\share\\x.md"},
      {outside, "invalid argument: path escapes project root: " + outside},
      {dotted, "invalid argument: path escapes project root: " + dotted},
      {"project.json", "invalid argument: not a chapter file: project.json"},
      {"./project.json", "invalid argument: not a chapter file: ./project.json"},
      {".tamsel/codex/x.md", "invalid argument: not a chapter file: .tamsel/codex/x.md"},
      {(root / ".tamsel" / "chats" / "c.json").string(),
       "invalid argument: not a chapter file: " + (root / ".tamsel" / "chats" / "c.json").string()},
      {std::string("a\0b", 3), "invalid argument: path contains a NUL character"},
  };
  for (const auto& c : refused) EXPECT_EQ(error_of(chapter_name(book, c.name)), c.expected) << c.name;
}

// Every link below the book is refused where it is met, at the system call: one leading
// out, a dangling one, one to the book's own files, and one that stays inside.
TEST(ChapterName, LinksBelowTheBookAreRefusedWhenOpened) {
  TempDir tmp;
  const fsys::path root = tmp.path() / "book";
  const fsys::path outside = tmp.path() / "outside";
  fsys::create_directories(root / "chapters");
  fsys::create_directories(root / "real");
  fsys::create_directories(outside);
  std::ofstream(root / "project.json") << "{}";
  std::ofstream(root / "real" / "c.md") << "inside";
  std::ofstream(outside / "o.md") << "outside";
  fsys::create_directory_symlink(outside, root / "linked");
  fsys::create_symlink(outside / "gone.md", root / "chapters" / "dangling.md");
  fsys::create_symlink(root / "project.json", root / "chapters" / "pj.md");
  fsys::create_directory_symlink(root / "real", root / "alias");
  const fs::Folder book = open(root);
  // The error names the link met.
  const struct {
    const char* file;
    // First link on the way, relative to the root. For linked/o.md that is the folder linked,
    // because the walk stops there and does not reach o.md.
    const char* link;
  } cases[] = {{"linked/o.md", "linked"},
               {"chapters/dangling.md", "chapters/dangling.md"},
               {"chapters/pj.md", "chapters/pj.md"},
               {"alias/c.md", "alias"}};
  for (const auto& [file, link] : cases) {
    const std::string escapes = std::string("invalid argument: path escapes project root: ") + link;
    EXPECT_EQ(error_of(read_chapter_file(book, file)), escapes) << file;
    EXPECT_EQ(error_of(book.write_atomic(file, "x")), escapes) << file;
  }
  // Writing into a linked folder creates nothing there.
  EXPECT_EQ(error_of(book.write_atomic("linked/new.md", "x")),
            "invalid argument: path escapes project root: linked");
  EXPECT_FALSE(fsys::exists(outside / "new.md"));
  // This is the file alias/c.md leads to. It reads by its real path, so the refusal above is due
  // to the link alone.
  EXPECT_EQ(*read_chapter_file(book, "real/c.md"), "inside");
}

TEST(OpenBook, RequiresItsProjectFile) {
  TempDir tmp;
  const fsys::path root = tmp.path() / "book";
  fsys::create_directories(root);
  EXPECT_EQ(error_of(open_book(root)),
            "invalid argument: not a Tamsel project (missing project.json): " + root.string());
  EXPECT_EQ(error_of(open_book(tmp.path() / "missing")),
            "invalid argument: not a Tamsel project (missing project.json): " + (tmp.path() / "missing").string());
  // By the time open_book runs the link has a target holding {}, so the refusal is not for want of
  // something to read.
  fsys::create_symlink(tmp.path() / "elsewhere.json", root / "project.json");
  std::ofstream(tmp.path() / "elsewhere.json") << "{}";
  EXPECT_FALSE(open_book(root));
  // Removes the link, not its target. Without this the stream below would write through the link,
  // and project.json would still be one.
  fsys::remove(root / "project.json");
  std::ofstream(root / "project.json") << "{}";
  EXPECT_TRUE(open_book(root));
}

TEST(DataFolder, MadeBeneathTheBookAndNeverThroughALink) {
  TempDir tmp;
  const fsys::path root = tmp.path() / "book";
  const fsys::path outside = tmp.path() / "outside";
  fsys::create_directories(root);
  fsys::create_directories(outside);
  const fs::Folder book = open(root);
  // With Create::No an absent folder is a success holding nothing, and not even .tamsel is made by
  // asking.
  auto absent = data_folder(book, "snapshots", fs::Create::No);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_FALSE(fsys::exists(root / ".tamsel"));
  auto made = data_folder(book, "snapshots", fs::Create::Yes);
  ASSERT_TRUE(made && *made);
  EXPECT_TRUE(fsys::is_directory(root / ".tamsel" / "snapshots"));
  fsys::create_directory_symlink(outside, root / ".tamsel" / "chats");
  EXPECT_EQ(error_of(data_folder(book, "chats", fs::Create::Yes)),
            "invalid argument: path escapes project root: .tamsel/chats");
  EXPECT_EQ(error_of(data_folder(book, "chats", fs::Create::No)),
            "invalid argument: path escapes project root: .tamsel/chats");
}

// Run as an ordinary user (under root, on a thread with nobody's credentials).
TEST(ChapterName, UnsearchableFolderFailsClosed) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  const fsys::path root = tmp.path() / "book";
  fsys::create_directories(root / "locked" / "inner");
  ::chmod(root.c_str(), 0777);
  ::chmod((root / "locked").c_str(), 0);
  // Only locked loses its permissions; the root stays writable, so the refusal cannot come from
  // there. The callback's true says just that it ran, and the outcome comes back through this
  // variable.
  bool refused = false;
  ASSERT_TRUE(tamsel::testing::as_ordinary_user([&] {
    const fs::Folder book = open(root);
    refused = !read_chapter_file(book, "locked/inner/a.md") && !book.write_atomic("locked/inner/a.md", "x");
    return true;
  }));
  EXPECT_TRUE(refused);
  EXPECT_FALSE(fsys::exists(root / "locked" / "inner" / "a.md"));
  ::chmod((root / "locked").c_str(), 0700);
}

TEST(NearestExistingCanonical, WalksUpToAnExistingAncestor) {
  TempDir tmp;
  const fsys::path canon = fsys::canonical(tmp.path());
  // None of a, b and c.md exist, so the walk climbs three levels. An empty path has no ancestor to
  // find and gives nothing.
  EXPECT_EQ(nearest_existing_canonical(tmp.path() / "a" / "b" / "c.md"), canon);
  EXPECT_EQ(nearest_existing_canonical(tmp.path() / "." / "x"), canon);
  EXPECT_FALSE(nearest_existing_canonical(fsys::path("")));
}

}  // namespace
}  // namespace tamsel::project

#include "project/project_commands.h"

namespace tamsel::project {
namespace {

// A chapter file that no structure entry names (a killed delete, an older project.json
// come back) is listed, by its project-relative name; nothing else is.
TEST(UnnamedChapterFiles, ListsTheMarkdownFilesTheStructureDoesNotName) {
  TempDir tmp;
  const fsys::path root = tmp.path() / "book";
  // notes.txt has the wrong extension, outside-chapters.md lies beside the folder, and
  // too-deep.md, three folders down, is past the depth searched.
  for (const char* f : {"chapters/001-one.md", "chapters/002-stranded.md", "chapters/deep/003-inner.md",
                        "chapters/deep/004-named.md", "chapters/notes.txt", "chapters/a/b/c/too-deep.md",
                        "outside-chapters.md"}) {
    fsys::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "text";
  }
  // Points at the folder holding the book, so a search that followed links would come round to the
  // same chapters again.
  fsys::create_symlink(tmp.path(), root / "chapters" / "linked");
  Project p;
  p.title = "Book";
  ChapterNode one;
  one.file = "chapters/001-one.md";
  ChapterNode named;
  // Matches its file only if the leading ./ is normalised away and the search enters parts.
  named.file = "./chapters/deep/004-named.md";
  PartNode part;
  part.children.emplace_back(named);
  p.structure = {StructureNode(one), StructureNode(part)};
  auto book = fs::Folder::open(root);
  ASSERT_TRUE(book);
  EXPECT_EQ(unnamed_chapter_files(*book, p),
            (std::vector<std::string>{"chapters/002-stranded.md", "chapters/deep/003-inner.md"}));
}

}  // namespace
}  // namespace tamsel::project
