#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "project/project.h"
#include "project/temp_dir.h"

namespace tamsel::project {
namespace {

using tamsel::testing::TempDir;
namespace fsys = std::filesystem;

std::string error_of(const AppResult<fsys::path>& r) {
  return r ? std::string("<ok>") : r.error().display();
}
std::string error_of(const AppResult<void>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

TEST(ResolveProjectPath, NamesTable) {
  TempDir tmp;
  const fsys::path root = tmp.path() / "book";
  fsys::create_directories(root / "chapters");
  const fsys::path joined = root / "chapters" / "001-chapter-one.md";
  for (const char* name : {"chapters/001-chapter-one.md", "./chapters/001-chapter-one.md",
                           "chapters//001-chapter-one.md", "chapters\\001-chapter-one.md",
                           "chapters/./001-chapter-one.md/"}) {
    auto r = resolve_project_path(root, name);
    ASSERT_TRUE(r) << name << ": " << r.error().display();
    EXPECT_EQ(*r, joined) << name;
  }
  struct Case {
    std::string name;
    std::string expected;
  };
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
  };
  for (const auto& c : refused) EXPECT_EQ(error_of(resolve_project_path(root, c.name)), c.expected);
}

TEST(ResolveProjectPath, LinksOutOfTheProjectAreRefusedOnceTheyExist) {
  TempDir tmp;
  const fsys::path root = tmp.path() / "book";
  const fsys::path outside = tmp.path() / "outside";
  fsys::create_directories(root);
  fsys::create_directories(outside);
  fsys::create_directory_symlink(outside, root / "linked");
  fsys::create_directory(tmp.path() / "bookish");  // a sibling whose name extends the root's

  EXPECT_EQ(error_of(resolve_project_path(root, "linked/x.md")),
            "invalid argument: path escapes project root: linked/x.md");
  EXPECT_EQ(error_of(resolve_project_path(root, "linked")),
            "invalid argument: path escapes project root: linked");
  // Not yet existing folders are checked against the nearest existing ancestor.
  auto fresh = resolve_project_path(root, "drafts/new/x.md");
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(*fresh, root / "drafts" / "new" / "x.md");

  // A dangling link would be followed by a later create: it is refused, not skipped.
  fsys::create_symlink(outside / "not-there.md", root / "dangling.md");
  EXPECT_EQ(error_of(resolve_project_path(root, "dangling.md")),
            "invalid argument: path escapes project root: dangling.md");
  // A link inside the project that stays inside passes.
  fsys::create_directory(root / "real");
  fsys::create_directory_symlink(root / "real", root / "alias");
  EXPECT_EQ(error_of(resolve_project_path(root, "alias/x.md")), "<ok>");
}

TEST(ResolveProjectPath, MissingRootJoinsWithoutCheck) {
  TempDir tmp;
  const fsys::path root = tmp.path() / "no-such-book";
  auto r = resolve_project_path(root, "chapters/a.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, root / "chapters" / "a.md");
  EXPECT_EQ(error_of(resolve_project_path(root, "../a.md")),
            "invalid argument: path escapes project root: ../a.md");
}

TEST(CheckProjectPath, Table) {
  TempDir tmp;
  const fsys::path root = tmp.path() / "book";
  const fsys::path outside = tmp.path() / "outside";
  fsys::create_directories(root / "chapters");
  fsys::create_directories(outside);
  std::ofstream(root / "chapters" / "a.md") << "x";
  std::ofstream(outside / "secret.md") << "x";
  fsys::create_directory_symlink(outside, root / "chapters" / "out");
  fsys::create_directory(tmp.path() / "bookish");
  fsys::create_symlink(outside / "gone.md", root / "chapters" / "dangling.md");

  const std::string escapes = "invalid argument: path escapes project root";
  struct Case {
    fsys::path path;
    std::string expected;
  };
  const Case cases[] = {
      {root, "<ok>"},
      {root / "chapters" / "a.md", "<ok>"},
      {root / "chapters" / "new" / "b.md", "<ok>"},
      {outside / "secret.md", escapes},
      {tmp.path() / "bookish" / "a.md", escapes},
      {root / ".." / "outside" / "secret.md", escapes},
      // "new" does not exist: resolving from the nearest ancestor would land inside.
      {root / "chapters" / "new" / ".." / ".." / ".." / "x.md", escapes},
      {root / "chapters" / ".." / "chapters" / "a.md", escapes},
      {root / "chapters" / "out" / "secret.md", escapes},
      {root / "chapters" / "out" / "new.md", escapes},
      {root / "chapters" / "dangling.md", escapes},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(check_project_path(root, c.path)), c.expected) << c.path;

  EXPECT_EQ(error_of(check_project_path(tmp.path() / "missing", tmp.path() / "missing" / "a.md")),
            "invalid argument: project path does not exist");
}

TEST(CheckProjectPath, UnsearchableFolderFailsClosed) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir tmp;
  const fsys::path root = tmp.path() / "book";
  fsys::create_directories(root / "locked" / "inner");
  ::chmod((root / "locked").c_str(), 0);
  EXPECT_EQ(error_of(check_project_path(root, root / "locked" / "inner" / "a.md")),
            "invalid argument: path escapes project root");
  ::chmod((root / "locked").c_str(), 0700);
}

TEST(NearestExistingCanonical, WalksUpToAnExistingAncestor) {
  TempDir tmp;
  const fsys::path canon = fsys::canonical(tmp.path());
  EXPECT_EQ(nearest_existing_canonical(tmp.path() / "a" / "b" / "c.md"), canon);
  EXPECT_EQ(nearest_existing_canonical(tmp.path() / "." / "x"), canon);
  EXPECT_FALSE(nearest_existing_canonical(fsys::path("")));
}

}  // namespace
}  // namespace tamsel::project

namespace tamsel::project {
namespace {

// The memo answers exactly as the three checks made one after another do, for files of
// every kind: plain, the project's own, escaping by name or by a link, missing, dangling,
// and behind a folder that is a link.
TEST(ChapterPaths, AnswersAsTheChecksInARow) {
  TempDir dir, out;
  const fsys::path root = dir.path() / "book";
  const fsys::path outside = out.path();
  fsys::create_directories(root / "chapters" / "deep");
  fsys::create_directories(root / ".tamsel" / "codex");
  fsys::create_directories(root / "real");
  for (const char* f : {"chapters/a.md", "chapters/deep/b.md", "project.json", ".tamsel/codex/x.md",
                        "real/c.md"})
    std::ofstream(root / f) << "text";
  std::ofstream(outside / "o.md") << "outside";
  fsys::create_symlink(outside / "o.md", root / "chapters" / "out.md");
  fsys::create_symlink(root / ".tamsel" / "codex" / "x.md", root / "chapters" / "hidden.md");
  fsys::create_symlink(root / "project.json", root / "chapters" / "pj.md");
  fsys::create_symlink(outside / "gone.md", root / "chapters" / "dangling.md");
  fsys::create_symlink(root / "chapters" / "a.md", root / "chapters" / "alias.md");
  fsys::create_directory_symlink(root / "real", root / "linked");
  fsys::create_directory_symlink(outside, root / "away");
  fsys::create_directory_symlink(root / ".tamsel", root / "secret");

  const std::vector<std::string> files = {
      "chapters/a.md",     "chapters/deep/b.md", "chapters/./a.md",    "chapters/missing.md",
      "missing/dir/x.md",  "project.json",       ".tamsel/codex/x.md", "chapters/out.md",
      "chapters/hidden.md", "chapters/pj.md",     "chapters/dangling.md", "chapters/alias.md",
      "linked/c.md",       "away/o.md",          "secret/codex/x.md",  "../book/chapters/a.md",
      "/etc/passwd",       "",                   "chapters\\a.md"};
  const ChapterPaths paths(root);
  for (int round = 0; round < 2; ++round) {  // the second round answers from the memo
    for (const auto& file : files) {
      std::string want;
      if (!is_chapter_file_name(file)) {
        want = "invalid argument: not a chapter file: " + file;
      } else if (auto p = resolve_project_path(root, file); !p) {
        want = p.error().display();
      } else if (auto c = check_chapter_file(root, *p, file); !c) {
        want = c.error().display();
      } else {
        want = p->string();
      }
      auto got = paths.chapter_path(file);
      EXPECT_EQ(got ? got->string() : got.error().display(), want) << file << " round " << round;
    }
  }
}

}  // namespace
}  // namespace tamsel::project
